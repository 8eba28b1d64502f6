#pragma once
// Browsing: the listing of one folder, the name search below a folder and the details
// of one entry. Paths are the caller's bytes, used as sent.
#include "fs/file_time.hpp"
#include "fs/records.hpp"
#include "fs/sys_path.hpp"
#include "http/json_stream.hpp"
#include "http/readers/describe.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvila::fs {

struct ChildrenQuery {
    std::string path;
    bool dirs_only = false;
};

struct FileSearchQuery {
    std::string path{};
    std::optional<std::string> query{};
    std::optional<bool> recursive{}; // absent: true
    std::optional<std::string> extensions{};
    std::optional<std::uint64_t> min_size{};
    std::optional<std::uint64_t> max_size{};
    std::optional<std::string> modified_after{};
    std::optional<std::string> modified_before{};
    bool dirs_only = false;
};

struct SearchResponse {
    std::vector<FsEntry> entries; // in walk order
    bool truncated = false;
};

struct EntryInfo {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> item_count; // folders only
    std::optional<std::string> created_at;
    std::optional<std::string> modified_at;
    std::string permissions; // octal, no leading zeros: "755", "44", "0"

    friend bool operator==(const EntryInfo&, const EntryInfo&) = default;
};

inline constexpr std::size_t SEARCH_HIT_LIMIT = 1000;

// --- Listing ---

// The entries of the folder `path` (links followed for the path itself, never for its
// entries), folders first, then by lower-cased name; equal names keep the read order.
// NotFound "path not found: <path>", BadRequest "not a directory: <path>", or the
// system's error of opening or reading the folder.
std::vector<FsEntry> read_dir_entries(std::string_view path, bool dirs_only);

struct ListedFolder;

// A folder's entries in read_dir_entries' order, known from the folder's own names and
// types (a statx only where the folder gives no type), so that a caller showing one
// page of a big folder sorts and describes that page only.
class FolderOrder {
public:
    // Reads the folder; throws as read_dir_entries.
    explicit FolderOrder(std::string_view path);
    FolderOrder(FolderOrder&&) noexcept;
    FolderOrder& operator=(FolderOrder&&) noexcept;
    ~FolderOrder();

    std::size_t size() const;
    // How many names (their bytes as read) `holds` holds to, and how many are folders.
    std::size_t count_names(bool (*holds)(std::string_view name)) const;
    std::size_t count_folders() const;

    // Leaves out the entries whose name `drop` holds to; how many went.
    std::size_t drop_names(bool (*drop)(std::string_view name));

    // The records of entries [from, to) in the listing's order, as read_dir_entries
    // gives them; an entry gone since the folder was read is left out. `alongside`, when
    // given, is called with the paths of [from, to), in order and as the records give
    // them, while the entries are described: work on the page that needs no status.
    std::vector<FsEntry> entries(std::size_t from, std::size_t to,
                                 const std::function<void(const std::vector<std::string>& paths)>& alongside = {});

private:
    std::unique_ptr<ListedFolder> listing_;
};

// read_dir_entries written as its JSON array, piece by piece as the answer goes out:
// big listings go straight from the folder to JSON, by several threads at once, and
// never stand in memory as one text.
class ListingJson {
public:
    // Reads and sorts the folder; throws as read_dir_entries.
    ListingJson(std::string_view path, bool dirs_only);
    ListingJson(ListingJson&&) noexcept;
    ListingJson& operator=(ListingJson&&) noexcept;
    ~ListingJson();

    // Appends the next piece of the array (a few MB at most) to `out`; false once the
    // array is complete.
    bool write_next(std::string& out);

private:
    std::unique_ptr<ListedFolder> listing_;
    std::size_t next_ = 0; // entries written
};

// --- Name search ---

// What a search looks for, derived once from its query.
struct SearchCriteria {
    std::optional<std::string> name_part;               // lower-cased; none for no or an empty query
    std::optional<std::vector<std::string>> extensions; // lower-cased, trimmed, no empty ones
    std::optional<std::uint64_t> min_size;
    std::optional<std::uint64_t> max_size;
    std::optional<FileTime> earliest;
    std::optional<FileTime> latest;
    bool recursive = true;
    bool dirs_only = false;

    static SearchCriteria from(const FileSearchQuery& query);
};

// An RFC 3339 date and time as UTC seconds and nanoseconds; none when the text does
// not read so (a bare date included).
std::optional<FileTime> parse_rfc3339(std::string_view text);

// The hits below `path`, at most SEARCH_HIT_LIMIT. Folders that cannot be opened add
// nothing. NotFound / BadRequest as read_dir_entries for the start folder itself.
SearchResponse search_folder(const FileSearchQuery& query);

// Adds the hits of the folder `path` (and below it, when recursive) to `hits`; true when
// the hit limit was reached and the search must stop.
bool search_walk(const SysPath& path, const SearchCriteria& criteria, std::vector<FsEntry>& hits);

void write_json(http::JsonWriter& out, const SearchResponse& response);

// --- Entry information ---

// The details of `path` (links followed), with the totals of everything below it for a
// folder. NotFound "path not found: <path>", or the system's error of opening the folder.
EntryInfo entry_info(std::string_view path);

// Bytes of all non-folders and number of all entries below the folder `path`, walked by
// several threads. Links are never followed inside. Throws the error of opening `path`
// itself; folders below that cannot be opened count as one entry of 0 bytes.
std::pair<std::uint64_t, std::uint64_t> dir_size_and_count(const SysPath& path);

void write_json(http::JsonWriter& out, const EntryInfo& info);

} // namespace corvila::fs

namespace corvila::http {

template <> struct Describe<fs::ChildrenQuery> {
    static constexpr std::string_view name = "ChildrenQuery";
    static constexpr auto fields = std::make_tuple(field("path", &fs::ChildrenQuery::path),
                                                   field("dirs_only", &fs::ChildrenQuery::dirs_only).or_default());
};

template <> struct Describe<fs::FileSearchQuery> {
    using Q = fs::FileSearchQuery;
    static constexpr std::string_view name = "FileSearchQuery";
    static constexpr auto fields =
        std::make_tuple(field("path", &Q::path), field("query", &Q::query), field("recursive", &Q::recursive),
                        field("extensions", &Q::extensions), field("min_size", &Q::min_size),
                        field("max_size", &Q::max_size), field("modified_after", &Q::modified_after),
                        field("modified_before", &Q::modified_before), field("dirs_only", &Q::dirs_only).or_default());
};

} // namespace corvila::http
