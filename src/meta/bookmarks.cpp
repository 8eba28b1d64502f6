/*
 * Keeps bookmarks in one database table, with the path as the key that decides whether two are the
 * same. Each operation runs a single statement through the pool. Whether a bookmark is a folder is
 * not stored but read from disk whenever the list is asked for.
 */
#include "meta/bookmarks.hpp"

#include "fs/entry.hpp"
#include "fs/sys_path.hpp"
#include "fs/task.hpp"
#include "util/time.hpp"

namespace corvila::meta {

namespace {

// A path with a NUL never reaches a system call: it names no folder.
bool is_folder_now(const std::string& path) {
    const auto sys = fs::SysPath::try_make(path);
    struct statx st {};
    // The order of the tests matters: `sys` is dereferenced only when it holds a path, and `st` is
    // looked at only after stat_path has succeeded.
    return sys && fs::stat_path(*sys, true, st) && fs::is_dir(st);
}

} // namespace

awaitable<std::vector<BookmarkEntry>> bookmark_entries(db::Pool& pool) {
    auto entries = co_await db::with_answered_errors(pool, [](db::Connection& c) {
        std::vector<BookmarkEntry> out;
        for (const auto& row : c.query("SELECT * FROM bookmarks ORDER BY created_at DESC"))
            out.push_back({row.get<std::string>("path"), row.get<std::string>("created_at")});
        return out;
    });
    // The disk is read after the database callback has returned, so slow paths do not prolong it.
    // The task changes `entries` in place, which lasts because the coroutine waits for it.
    co_await fs::run_blocking([&entries] {
        for (auto& entry : entries)
            entry.is_dir = is_folder_now(entry.path);
    });
    co_return entries;
}

awaitable<Bookmark> insert_bookmark(db::Pool& pool, std::string path) {
    // Checked before the path is moved from and before the database is asked.
    if (is_blank(path)) throw AppError::bad_request("path is required");
    Bookmark bookmark{std::move(path), util::now_rfc3339()};
    co_await db::with_answered_errors(pool, [&bookmark](db::Connection& c) {
        c.execute("INSERT INTO bookmarks (path, created_at) VALUES (?, ?) ON CONFLICT(path) DO NOTHING", bookmark.path,
                  bookmark.created_at);
    });
    co_return bookmark;
}

awaitable<bool> is_bookmarked(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(pool, [&path](db::Connection& c) {
        return c.query_optional("SELECT 1 FROM bookmarks WHERE path = ?", path).has_value();
    });
}

// Answers true when a row went; a path that was not bookmarked gives false, not an error.
awaitable<Deleted> delete_bookmark(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(pool, [&path](db::Connection& c) {
        return Deleted{c.execute("DELETE FROM bookmarks WHERE path = ?", path) > 0};
    });
}

awaitable<DeletedCount> clear_bookmarks(db::Pool& pool) {
    co_return co_await db::with_answered_errors(
        pool, [](db::Connection& c) { return DeletedCount{c.execute("DELETE FROM bookmarks")}; });
}

} // namespace corvila::meta
