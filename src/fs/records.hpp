#pragma once
// The records the file routes answer, and another installation answers when this one
// browses it. Members in this order, all always written; absent values as null.
#include "fs/file_time.hpp"
#include "http/json_stream.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::fs {

struct FsEntry {
    std::string name; // as text: invalid UTF-8 replaced
    std::string path; // as text
    bool is_dir = false;
    std::uint64_t size = 0; // 0 for a folder
    std::optional<std::string> created_at;
    std::optional<std::string> modified_at;

    friend bool operator==(const FsEntry&, const FsEntry&) = default;
};

struct DiskRoot {
    std::string name;
    std::string path;
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;

    friend bool operator==(const DiskRoot&, const DiskRoot&) = default;
};

struct HomeDir {
    std::string path;
    std::string os;
};

// The members of an FsEntry as views, for writers that have them without building the
// record; texts that are not UTF-8 are written lossily, as records hold them.
struct FsEntryFields {
    std::string_view name;
    std::string_view path;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::optional<std::string_view> created_at;
    std::optional<std::string_view> modified_at;
};

void write_json(http::JsonWriter& out, const FsEntryFields& entry);

// The entries of one folder as JSON objects, appended to a text one after another, the
// same bytes as write_json of their records: the writer of big listings, where a
// JsonWriter's bookkeeping per member costs more than the entry itself.
class FolderEntryJson {
public:
    explicit FolderEntryJson(std::string_view folder); // as the caller gave it

    // `plain`: the name is known to need no escaping (printable ASCII, neither a quote
    // nor a backslash).
    void append(std::string& out, std::string_view name, bool plain, bool is_dir, std::uint64_t size,
                const std::optional<FileTime>& created, const std::optional<FileTime>& modified);

private:
    std::string path_start_; // the folder and its '/', as a JSON string holds them
    std::string name_json_;  // the last name that needed escaping, escaped
    SystemTimeWriter created_, modified_;
};
void write_json(http::JsonWriter& out, const FsEntry& entry);
void write_json(http::JsonWriter& out, const DiskRoot& root);
void write_json(http::JsonWriter& out, const HomeDir& home);

// An FsEntry's members in two runs, for records that put their own members between
// them (the entry information): name, path, is_dir, size; then created_at, modified_at.
void write_entry_members(http::JsonWriter& out, std::string_view name, std::string_view path, bool is_dir,
                         std::uint64_t size);
void write_time_members(http::JsonWriter& out, const std::optional<std::string_view>& created_at,
                        const std::optional<std::string_view>& modified_at);

// A record received from another installation that does not read as one; the text
// names the member: "missing field `size`", "duplicate field `name`".
struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One FsEntry from JSON text, or a JSON array of them. Members by exact name, unknown
// ones ignored; a member given twice is refused (nlohmann alone would keep the last).
FsEntry read_fs_entry(std::string_view json);
std::vector<FsEntry> read_fs_entries(std::string_view json);
// A JSON array of DiskRoots and a HomeDir, by the same rules; every member required.
std::vector<DiskRoot> read_disk_roots(std::string_view json);
HomeDir read_home_dir(std::string_view json);

} // namespace corvila::fs
