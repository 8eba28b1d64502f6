#pragma once
// The macOS Photos library in ~/Pictures, shown read only: found afresh, its database
// opened read only for each listing, nothing of it kept or written.
#include "http/json_stream.hpp"
#include "runtime/asio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvila::photos {

// One row of the library query, with the NULL rules applied: NULL text reads as "", a
// NULL integer as 0; only the import name and the date keep their NULLs.
struct LibraryRow {
    std::string uuid;
    std::string directory;
    std::string filename;
    std::optional<std::string> original_filename;
    std::optional<double> date_created; // seconds since 2001-01-01T00:00:00 UTC
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t kind = 0; // 1: a video
};

struct PhotoAsset {
    std::string uuid;
    std::string name;
    std::string path;
    std::optional<std::string> thumbnail_path; // only when something is there now
    bool is_video = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<std::string> date;
};

// The first entry of $HOME/Pictures, in the order the folder lists them, whose extension
// is exactly "photoslibrary"; not checked to be a folder. None when HOME is unset or not
// UTF-8 or Pictures cannot be listed. Blocks.
std::optional<std::string> find_photos_library();

// The visible assets of the library at `library`, in the database's order (newest first,
// undated last). Internal "couldn't open the Photos library database: ..." when the
// database is missing or cannot be opened; db::Error when the query or a value fails.
// Blocks.
std::vector<LibraryRow> read_library_rows(const std::string& library);

// A stored date as RFC 3339 UTC; none when absent or not representable. At second 59 a
// fraction that rounds up to a whole second is a leap second, written as second 60.
std::optional<std::string> photo_date(std::optional<double> date_created);

// Looks once for the thumbnail on disk. Blocks.
PhotoAsset photo_asset_from_row(const std::string& library, const LibraryRow& row);

// {"available": a library was found}.
awaitable<bool> photos_status();
// The whole listing. NotFound "no Photos Library found under ~/Pictures" without a library.
awaitable<std::vector<PhotoAsset>> list_photo_assets();

void write_json(http::JsonWriter& out, const PhotoAsset& asset);

} // namespace corvila::photos
