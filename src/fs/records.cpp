/*
 * Turns folder entries, disk roots and the home folder into JSON and back. Entry records are
 * written as raw bytes through Tail, which reserves an upper bound once and trims it afterwards;
 * FolderEntryJson does so for a whole folder and keeps the escaped folder path between entries.
 * The smaller records go through JsonWriter member by member. The readers share read_record, which
 * parses by the Describe tables and turns a rejection into a RecordError.
 */
#include "fs/records.hpp"

#include "http/readers/json_parse.hpp"
#include "http/readers/rejection.hpp"

#include <charconv>
#include <cstring>

// Members by exact name, unknown ones skipped, a known one given twice refused.
template <> struct corvila::http::Describe<corvila::fs::FsEntry> {
    using E = corvila::fs::FsEntry;
    static constexpr std::string_view name = "FsEntry";
    // These keys have to match the ones put_entry_members and put_time_members write, or a written
    // entry could not be read back.
    static constexpr auto fields = std::make_tuple(
        field("name", &E::name), field("path", &E::path), field("is_dir", &E::is_dir), field("size", &E::size),
        field("created_at", &E::created_at), field("modified_at", &E::modified_at));
};

template <> struct corvila::http::Describe<corvila::fs::DiskRoot> {
    using R = corvila::fs::DiskRoot;
    static constexpr std::string_view name = "DiskRoot";
    static constexpr auto fields =
        std::make_tuple(field("name", &R::name), field("path", &R::path), field("total_bytes", &R::total_bytes),
                        field("available_bytes", &R::available_bytes));
};

template <> struct corvila::http::Describe<corvila::fs::HomeDir> {
    using H = corvila::fs::HomeDir;
    static constexpr std::string_view name = "HomeDir";
    static constexpr auto fields = std::make_tuple(field("path", &H::path), field("os", &H::os));
};

namespace corvila::fs {

namespace {

// The end of a text written through a pointer, with one size check per record: grown
// by the most the record can take, cut back to what it took when done.
class Tail {
public:
    // Nothing checks the bound later, so `most` has to cover every byte that is put. at_ points
    // into the string's buffer, so nothing else may change the string while the Tail lives.
    Tail(std::string& out, std::size_t most) : out_(out) {
        const std::size_t start = out.size();
        out.resize(start + most);
        at_ = out.data() + start;
    }
    Tail(const Tail&) = delete;
    Tail& operator=(const Tail&) = delete;
    ~Tail() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

    void put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    void put(char c) { *at_++ = c; }
    // 20 characters hold the largest 64-bit value, 18446744073709551615, so to_chars cannot run
    // out of room.
    void number(std::uint64_t value) { at_ = std::to_chars(at_, at_ + 20, value).ptr; }
    // The text goes between the quotes as it is, so it has to be escaped already; no text becomes
    // a bare null.
    void time(const std::optional<std::string_view>& text) {
        if (!text) return put("null");
        put('"');
        put(*text);
        put('"');
    }

private:
    std::string& out_;
    char* at_;
};

// The bytes of the members below beside their texts: names, punctuation, a number.
constexpr std::size_t ENTRY_MEMBERS_FIXED = 64, TIME_MEMBERS_FIXED = 40;

std::size_t entry_members_most(std::string_view name, std::string_view path_start, std::string_view path_rest) {
    // The sizes have to be those of the escaped texts. The fixed part needs 62 bytes at most: 8,
    // 10 and 24 for the keys and punctuation, counted with the longer "false", and 20 for the
    // digits.
    return ENTRY_MEMBERS_FIXED + name.size() + path_start.size() + path_rest.size();
}

std::size_t time_members_most(const std::optional<std::string_view>& created_at,
                              const std::optional<std::string_view>& modified_at) {
    // The keys with their punctuation take 13 and 15 bytes, and each value adds two quotes or the
    // four letters of null: at most 36 of the 40.
    return TIME_MEMBERS_FIXED + (created_at ? created_at->size() : 0) + (modified_at ? modified_at->size() : 0);
}

// The members name, path, is_dir and size, the texts as JSON holds them, the path in
// two pieces.
void put_entry_members(Tail& out, std::string_view name, std::string_view path_start, std::string_view path_rest,
                       bool is_dir, std::uint64_t size) {
    out.put("\"name\":\"");
    out.put(name);
    out.put("\",\"path\":\"");
    out.put(path_start);
    out.put(path_rest);
    out.put(is_dir ? "\",\"is_dir\":true,\"size\":" : "\",\"is_dir\":false,\"size\":");
    out.number(size);
}

// The members created_at and modified_at, the texts as JSON holds them.
void put_time_members(Tail& out, const std::optional<std::string_view>& created_at,
                      const std::optional<std::string_view>& modified_at) {
    out.put("\"created_at\":");
    out.time(created_at);
    out.put(",\"modified_at\":");
    out.time(modified_at);
}

std::string json_chars(std::string_view text) {
    std::string out;
    http::append_json_chars(out, text);
    return out;
}

std::optional<std::string> json_chars(const std::optional<std::string_view>& text) {
    if (!text) return std::nullopt;
    return json_chars(*text);
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The view points into the argument, so the optional passed in has to be a variable that
    // outlives it.
    return std::string_view(*text);
}

// The text of `time` in `buffer`; none without a time. Digits and signs only: JSON
// holds it as it is.
std::optional<std::string_view> time_text(SystemTimeWriter& writer, char (&buffer)[SYSTEM_TIME_MAX],
                                          const std::optional<FileTime>& time) {
    // A writer that returns 0 counts as having no time, so the member becomes null and not an
    // empty string.
    const std::size_t n = time ? writer.write(buffer, *time) : 0;
    if (n == 0) return std::nullopt;
    return std::string_view(buffer, n);
}

} // namespace

void write_entry_members(http::JsonWriter& out, std::string_view name, std::string_view path, bool is_dir,
                         std::uint64_t size) {
    // Escaping comes before the Tail because it can lengthen a text: a quote turns into two bytes,
    // and a bound taken from the raw name could be too small. The whole path goes in as the first
    // piece, with the second left empty.
    const std::string name_json = json_chars(name), path_json = json_chars(path);
    Tail tail(out.raw_members(), entry_members_most(name_json, path_json, {}));
    put_entry_members(tail, name_json, path_json, {}, is_dir, size);
}

void write_time_members(http::JsonWriter& out, const std::optional<std::string_view>& created_at,
                        const std::optional<std::string_view>& modified_at) {
    const auto created_json = json_chars(created_at), modified_json = json_chars(modified_at);
    Tail tail(out.raw_members(), time_members_most(view(created_json), view(modified_json)));
    put_time_members(tail, view(created_json), view(modified_json));
}

void write_json(http::JsonWriter& out, const FsEntryFields& entry) {
    out.begin_object();
    write_entry_members(out, entry.name, entry.path, entry.is_dir, entry.size);
    write_time_members(out, entry.created_at, entry.modified_at);
    out.end_object();
}

FolderEntryJson::FolderEntryJson(std::string_view folder) {
    // The path is the folder, a '/' and the name: the folder's escaping is the same for
    // every entry, since a cut after that ASCII byte escapes as the whole path does.
    std::string start(folder);
    // "/tmp" becomes "/tmp/" while "/" stays as it is, so the entry "a" gets "/tmp/a" or "/a". An
    // empty folder leaves the bare name as the path.
    if (!start.empty() && start.back() != '/') start += '/';
    http::append_json_chars(path_start_, start);
}

void FolderEntryJson::append(std::string& out, std::string_view name, bool plain, bool is_dir, std::uint64_t size,
                             const std::optional<FileTime>& created, const std::optional<FileTime>& modified) {
    // `plain` is the caller's word that the name needs no escaping; it is then copied unchanged,
    // and a wrong true would give broken JSON. Otherwise name moves over to name_json_, which is
    // reused from entry to entry to save allocations.
    if (!plain) {
        name_json_.clear();
        http::append_json_chars(name_json_, name);
        name = name_json_;
    }
    // The two time views point into these buffers, which therefore have to last until the Tail is
    // done.
    char created_text[SYSTEM_TIME_MAX], modified_text[SYSTEM_TIME_MAX];
    const auto created_at = time_text(created_, created_text, created);
    const auto modified_at = time_text(modified_, modified_text, modified);
    // The name counts twice, once as itself and once as the end of the path. The 3 are the two
    // braces and the comma between the member groups, which neither put function writes.
    Tail tail(out, entry_members_most(name, path_start_, name) + time_members_most(created_at, modified_at) + 3);
    tail.put('{');
    put_entry_members(tail, name, path_start_, name, is_dir, size);
    tail.put(',');
    put_time_members(tail, created_at, modified_at);
    tail.put('}');
}

void write_json(http::JsonWriter& out, const FsEntry& entry) {
    // Passing through FsEntryFields keeps one writer for both forms, so their JSON cannot drift
    // apart.
    write_json(out,
               FsEntryFields{entry.name, entry.path, entry.is_dir, entry.size, entry.created_at, entry.modified_at});
}

void write_json(http::JsonWriter& out, const DiskRoot& root) {
    out.begin_object();
    out.key("name");
    out.value(root.name);
    out.key("path");
    out.value(root.path);
    out.key("total_bytes");
    out.value(root.total_bytes);
    out.key("available_bytes");
    out.value(root.available_bytes);
    out.end_object();
}

void write_json(http::JsonWriter& out, const HomeDir& home) {
    out.begin_object();
    out.key("path");
    out.value(home.path);
    out.key("os");
    out.value(home.os);
    out.end_object();
}

namespace {

// The reader's text without its framing: "missing field `size`", not an HTTP answer.
template <typename T> T read_record(std::string_view json) {
    try {
        return http::parse_json_whole<T>(json);
    } catch (const http::Rejection& e) {
        // text only views the body of the exception, so RecordError is given a string of its own.
        // A body that starts with neither prefix is passed on whole.
        std::string_view text = e.body;
        for (std::string_view prefix : {"Failed to deserialize the JSON body into the target type: ",
                                        "Failed to parse the request body as JSON: "})
            if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
        throw RecordError(std::string(text));
    }
}

} // namespace

FsEntry read_fs_entry(std::string_view json) { return read_record<FsEntry>(json); }
std::vector<FsEntry> read_fs_entries(std::string_view json) { return read_record<std::vector<FsEntry>>(json); }
std::vector<DiskRoot> read_disk_roots(std::string_view json) { return read_record<std::vector<DiskRoot>>(json); }
HomeDir read_home_dir(std::string_view json) { return read_record<HomeDir>(json); }

} // namespace corvila::fs
