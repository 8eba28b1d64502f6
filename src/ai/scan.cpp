/*
 * Fills the scan queue with image paths, one row for each image and each enabled kind of work.
 * Both entry points first ask scan_kinds, which refuses when nothing is enabled, so no disk is
 * walked in vain. They then collect image names on the blocking pool and hand them to
 * enqueue_scan, which inserts in batches and wakes the worker. Images are recognised by extension
 * alone; their content is not read here.
 */
#include "ai/scan.hpp"

#include "ai/settings.hpp"
#include "db/grouped.hpp"
#include "error/app_error.hpp"
#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "fs/sys_path.hpp"
#include "fs/task.hpp"
#include "fs/text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace corvila::ai {

namespace {

// Statements per transaction: big enough that the syncs do not dominate, small enough
// that other writers are not kept waiting long.
constexpr std::size_t STATEMENTS_PER_COMMIT = 1000;

// Takes path and kind twice, first for the new row and then for the check. A row for the same pair
// blocks the insert unless its status is 'error', so failed work can be queued again while
// repeated scans add nothing.
constexpr const char* ENQUEUE_SQL = R"(INSERT INTO scan_queue (id, path, kind, status, enqueued_at)
                 SELECT ?, ?, ?, 'pending', ?
                 WHERE NOT EXISTS (
                     SELECT 1 FROM scan_queue WHERE path = ? AND kind = ? AND status != 'error'
                 ))";

struct Entry {
    std::string name;
    bool folder;
};

// Lets unique_ptr close the directory on each way out of list_folder, exceptions included.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of a folder in listing order with their own types (links not followed;
// an unreadable type is not a folder); none when it cannot be listed.
std::optional<std::vector<Entry>> list_folder(const std::string& folder) {
    const auto sys = fs::SysPath::try_make(folder);
    if (!sys) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(sys->c_str()));
    if (!dir) return std::nullopt;
    std::vector<Entry> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool folder_entry = entry->d_type == DT_DIR;
        // Some file systems do not report a type, so it is asked for here. Without following
        // links, a link to a folder is not a folder, which keeps the recursive walk from going
        // round in a loop.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder_entry = ::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({name, folder_entry});
    }
    return entries;
}

bool names_a_folder(const std::string& path) {
    const auto sys = fs::SysPath::try_make(path);
    struct statx st {};
    return sys && fs::stat_path(*sys, true, st) && fs::is_dir(st);
}

} // namespace

bool is_image_name(std::string_view path) {
    const auto ext = fs::extension(path);
    if (!ext || !util::is_valid_utf8(*ext)) return false;
    // The extension is lower-cased before the lookup, so "JPG" is searched as "jpg" and entries of
    // IMAGE_EXTENSIONS must be in lower case to match.
    const std::string lower = fs::unicode_lower(*ext);
    return std::find(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end(), lower) != IMAGE_EXTENSIONS.end();
}

awaitable<std::vector<std::string>> scan_kinds(db::Pool& pool) {
    const AiSettings settings = co_await read_ai_settings(pool);
    if (!settings.enabled) throw AppError::bad_request("AI features are not enabled");
    std::vector<std::string> kinds;
    if (settings.image_tagging_enabled) kinds.emplace_back(TAG_KIND);
    if (settings.face_recognition_enabled) kinds.emplace_back(FACE_KIND);
    if (kinds.empty()) throw AppError::bad_request("enable image tagging or face recognition first");
    co_return kinds;
}

// Appends to the list depth first, in listing order. A subfolder that cannot be listed throws just
// like the top one and ends the whole walk.
void collect_images(const std::string& folder, bool recursive, std::vector<std::string>& list) {
    const auto entries = list_folder(folder);
    if (!entries) throw AppError::not_found(fmt::format("path not found: {}", util::lossy_utf8(folder)));
    for (const auto& entry : *entries) {
        // Recursion needs the path's own bytes to open the folder; only the copy put in the list
        // is converted.
        const std::string path = fs::join(folder, entry.name);
        if (entry.folder) {
            if (recursive) collect_images(path, recursive, list);
        } else if (is_image_name(entry.name)) {
            list.push_back(util::lossy_utf8(path));
        }
    }
}

// Paths that are neither a folder nor an image name are skipped without an error, and a named
// image is not checked to exist. Duplicates stay in the list; the check in ENQUEUE_SQL drops the
// later ones.
std::vector<std::string> collect_scan_paths(const std::vector<std::string>& paths, bool recursive) {
    std::vector<std::string> list;
    for (const auto& path : paths) {
        if (names_a_folder(path))
            collect_images(path, recursive, list);
        else if (is_image_name(path))
            list.push_back(path);
    }
    return list;
}

awaitable<std::uint64_t> enqueue_scan(db::Pool& pool, const AiState& ai, const std::vector<std::string>& images,
                                      const std::vector<std::string>& kinds) {
    const std::string now = util::now_rfc3339();
    std::uint64_t total = 0;
    // Two kinds give 1000 / 2 = 500 images per batch, so 1200 images go in as 500, 500 and 200.
    // The inner max avoids dividing by zero, and the outer one keeps the step at 1 or more so that
    // the loop advances.
    const std::size_t images_per_commit =
        std::max<std::size_t>(1, STATEMENTS_PER_COMMIT / std::max<std::size_t>(1, kinds.size()));
    for (std::size_t first = 0; first < images.size(); first += images_per_commit) {
        const std::size_t end = std::min(images.size(), first + images_per_commit);
        auto enqueue_some = [&](db::Connection& c) {
            std::uint64_t inserted = 0;
            db::run_grouped(c, [&](db::StatementGroup& group) {
                // Starting from zero inside the group body keeps rows from being counted twice
                // should the body run again.
                inserted = 0;
                for (std::size_t i = first; i < end; ++i)
                    for (const auto& kind : kinds)
                        group.attempt([&] {
                            const std::string id = util::new_uuid_v4();
                            // A pair that is already queued inserts no row and adds 0, so the
                            // total counts new rows only.
                            inserted += c.execute(ENQUEUE_SQL, id, images[i], kind, now, images[i], kind) == 1;
                        });
            });
            return inserted;
        };
        try {
            total += co_await pool.with(enqueue_some);
        } catch (const db::Error&) {
            // No connection for this part: its pairs are skipped like failing statements.
        }
    }
    // Comes after the last batch, and also when nothing new was inserted.
    ai.worker_wakeup->notify_one();
    co_return total;
}

// The path is taken by value so that the coroutine owns it; the walk refers to it from another
// thread while this one is suspended.
awaitable<std::uint64_t> scan_folder(db::Pool& pool, const AiState& ai, std::string path, bool recursive) {
    const auto kinds = co_await scan_kinds(pool);
    auto walk = [&path, recursive] {
        std::vector<std::string> images;
        collect_images(path, recursive, images);
        return images;
    };
    const auto images = co_await fs::run_blocking(std::move(walk));
    co_return co_await enqueue_scan(pool, ai, images, kinds);
}

// Unlike scan_folder, a path that does not exist is no error here: it is skipped, or queued if its
// name looks like an image.
awaitable<std::uint64_t> scan_paths(db::Pool& pool, const AiState& ai, std::vector<std::string> paths, bool recursive) {
    const auto kinds = co_await scan_kinds(pool);
    auto walk = [&paths, recursive] { return collect_scan_paths(paths, recursive); };
    const auto images = co_await fs::run_blocking(std::move(walk));
    co_return co_await enqueue_scan(pool, ai, images, kinds);
}

} // namespace corvila::ai
