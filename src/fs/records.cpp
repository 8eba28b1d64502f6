#include "fs/records.hpp"

#include "http/readers/json_parse.hpp"
#include "http/readers/rejection.hpp"

// Members by exact name, unknown ones skipped, a known one given twice refused.
template <> struct corvila::http::Describe<corvila::fs::FsEntry> {
    using E = corvila::fs::FsEntry;
    static constexpr std::string_view name = "FsEntry";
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

void write_entry_members(http::JsonWriter& out, std::string_view name, std::string_view path, bool is_dir,
                         std::uint64_t size) {
    out.key("name");
    out.value(name);
    out.key("path");
    out.value(path);
    out.key("is_dir");
    out.value(is_dir);
    out.key("size");
    out.value(size);
}

void write_time_members(http::JsonWriter& out, const std::optional<std::string_view>& created_at,
                        const std::optional<std::string_view>& modified_at) {
    out.key("created_at");
    out.value(created_at);
    out.key("modified_at");
    out.value(modified_at);
}

void write_json(http::JsonWriter& out, const FsEntryFields& entry) {
    out.begin_object();
    write_entry_members(out, entry.name, entry.path, entry.is_dir, entry.size);
    write_time_members(out, entry.created_at, entry.modified_at);
    out.end_object();
}

void write_json(http::JsonWriter& out, const FsEntry& entry) {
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
