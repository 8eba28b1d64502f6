/*
 * Finds a Photos library under the home folder, reads its asset rows from the SQLite database and
 * turns each row into a PhotoAsset with paths, a thumbnail if present and a readable date. The
 * listing runs as three blocking steps in order: find the library, read all rows, then build the
 * assets, which looks at the disk once per row. The status call uses the first step alone. Nothing
 * is shared between calls, so each one searches again.
 */
#include "ai/photos/photos.hpp"

#include "db/connection.hpp"
#include "error/app_error.hpp"
#include "fs/file_time.hpp"
#include "fs/names.hpp"
#include "fs/sys_path.hpp"
#include "fs/task.hpp"
#include "util/utf8.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace corvila::photos {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr std::int64_t APPLE_EPOCH = 978307200;
constexpr std::int64_t NANOS = 1'000'000'000;

// The aliases are the names read_library_rows asks for and must change together with it. The left
// join keeps assets without an attributes row, whose original_filename is then NULL. SQLite sorts
// NULL as the smallest value, so descending order puts undated assets last.
constexpr const char* LIBRARY_QUERY = R"(SELECT
  a.ZUUID AS uuid,
  a.ZDIRECTORY AS directory,
  a.ZFILENAME AS filename,
  aa.ZORIGINALFILENAME AS original_filename,
  CAST(a.ZDATECREATED AS REAL) AS date_created,
  CAST(a.ZWIDTH AS INTEGER) AS width,
  CAST(a.ZHEIGHT AS INTEGER) AS height,
  CAST(a.ZKIND AS INTEGER) AS kind
FROM ZASSET a
LEFT JOIN ZADDITIONALASSETATTRIBUTES aa ON aa.ZASSET = a.Z_PK
WHERE a.ZHIDDEN = 0 AND a.ZTRASHEDSTATE = 0
ORDER BY a.ZDATECREATED DESC)";

// A path that cannot be made into a SysPath counts as missing, and so does a link whose target is
// gone.
bool exists_following_links(const std::string& path) {
    const auto checked = fs::SysPath::try_make(path);
    struct stat st;
    return checked && ::stat(checked->c_str(), &st) == 0;
}

} // namespace

std::optional<std::string> find_photos_library() {
    const char* home = std::getenv("HOME");
    if (!home || !util::is_valid_utf8(home)) return std::nullopt;
    const std::string pictures = fs::join(home, "Pictures");
    DIR* dir = ::opendir(pictures.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (fs::extension(entry->d_name) == "photoslibrary") {
            // The path is built before closedir, because the entry belongs to the open directory
            // stream.
            found = fs::join(pictures, entry->d_name);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::vector<LibraryRow> read_library_rows(const std::string& library) {
    const std::string path = fs::join(fs::join(library, "database"), "Photos.sqlite");
    // The optional lets the connection be made inside the try and used after it, so only a failure
    // to open gets the message below; query errors pass through as they are.
    std::optional<db::Connection> connection;
    try {
        connection.emplace(path, db::Connection::ReadOnly{});
    } catch (const db::Error& e) {
        throw AppError::internal(std::string("couldn't open the Photos library database: ") + e.what());
    }
    std::vector<LibraryRow> rows;
    for (const auto& row : connection->query(LIBRARY_QUERY)) {
        rows.push_back({
            .uuid = row.get<std::optional<std::string>>("uuid").value_or(""),
            .directory = row.get<std::optional<std::string>>("directory").value_or(""),
            .filename = row.get<std::optional<std::string>>("filename").value_or(""),
            .original_filename = row.get<std::optional<std::string>>("original_filename"),
            .date_created = row.get<std::optional<double>>("date_created"),
            .width = row.get<std::optional<std::int64_t>>("width").value_or(0),
            .height = row.get<std::optional<std::int64_t>>("height").value_or(0),
            .kind = row.get<std::optional<std::int64_t>>("kind").value_or(0),
        });
    }
    return rows;
}

std::optional<std::string> photo_date(std::optional<double> date_created) {
    if (!date_created || !std::isfinite(*date_created)) return std::nullopt;
    const double whole = std::trunc(*date_created);
    // Past the 64-bit seconds of a file time there is no day to name.
    if (!(std::fabs(whole) < 9.2e18)) return std::nullopt;
    // The bound above leaves room for this sum: 9.2e18 plus 978307200 is still below 2^63, about
    // 9.223e18.
    const std::int64_t seconds = static_cast<std::int64_t>(whole) + APPLE_EPOCH;
    std::int64_t nanos = std::llround(std::fabs(*date_created - whole) * 1e9);
    if (nanos >= 2 * NANOS) return std::nullopt;
    // Rounding can lift the fraction to a full second. For 59.9999999999 the whole part is 59 and
    // the fraction rounds to 1000000000 nanoseconds, so seconds is 978307259, the second of the
    // minute is 59, and the result is second 60 with 0 nanoseconds. At another second, such as
    // 30.9999999999, there is no date.
    const bool leap = nanos >= NANOS;
    if (leap) {
        // Adding 60 before the second remainder keeps the result in 0 to 59 for times before 1970
        // too: -1 gives 59.
        if ((seconds % 60 + 60) % 60 != 59) return std::nullopt;
        nanos -= NANOS;
    }
    char text[fs::SYSTEM_TIME_MAX];
    const std::size_t length = fs::write_system_time(text, {seconds, nanos});
    if (length == 0) return std::nullopt;
    if (leap) {
        // "…T23:59:59…" becomes "…T23:59:60…".
        char* t = static_cast<char*>(std::memchr(text, 'T', length));
        // Seven characters on from the T, past "T23:59:", are the two digits of the seconds. The
        // replacement has the same width, so length stays right.
        std::memcpy(t + 7, "60", 2);
    }
    return std::string(text, length);
}

// The original's path is built without checking that the file is there; only the thumbnail is
// looked up. For directory "A" and uuid "X" that is resources/derivatives/A/X_1_105_c.jpeg inside
// the library.
PhotoAsset photo_asset_from_row(const std::string& library, const LibraryRow& row) {
    const std::string original = fs::join(fs::join(fs::join(library, "originals"), row.directory), row.filename);
    const std::string thumbnail = fs::join(
        fs::join(fs::join(fs::join(library, "resources"), "derivatives"), row.directory), row.uuid + "_1_105_c.jpeg");
    std::optional<std::string> thumbnail_path;
    // The check uses the path's own bytes; the conversion for output comes after it, as it may
    // change bytes that are not UTF-8.
    if (exists_following_links(thumbnail)) thumbnail_path = util::lossy_utf8(thumbnail);
    return {
        .uuid = row.uuid,
        .name = row.original_filename.value_or(row.filename),
        .path = util::lossy_utf8(original),
        .thumbnail_path = std::move(thumbnail_path),
        .is_video = row.kind == 1,
        .width = row.width,
        .height = row.height,
        .date = photo_date(row.date_created),
    };
}

awaitable<bool> photos_status() {
    co_return (co_await fs::run_blocking([] { return find_photos_library(); })).has_value();
}

awaitable<std::vector<PhotoAsset>> list_photo_assets() {
    const auto library = co_await fs::run_blocking([] { return find_photos_library(); });
    if (!library) throw AppError::not_found("no Photos Library found under ~/Pictures");
    // The lambdas here may hold references to library and rows because both live in the coroutine
    // frame, which waits for each step to finish.
    const auto rows = co_await fs::run_blocking([&] { return read_library_rows(*library); });
    co_return co_await fs::run_blocking([&] {
        std::vector<PhotoAsset> assets;
        assets.reserve(rows.size());
        for (const auto& row : rows)
            assets.push_back(photo_asset_from_row(*library, row));
        return assets;
    });
}

void write_json(http::JsonWriter& out, const PhotoAsset& asset) {
    out.begin_object();
    out.key("uuid");
    out.value(asset.uuid);
    out.key("name");
    out.value(asset.name);
    out.key("path");
    out.value(asset.path);
    out.key("thumbnail_path");
    out.value(asset.thumbnail_path);
    out.key("is_video");
    out.value(asset.is_video);
    out.key("width");
    out.value(asset.width);
    out.key("height");
    out.value(asset.height);
    out.key("date");
    out.value(asset.date);
    out.end_object();
}

} // namespace corvila::photos
