#pragma once
// Bookmarks: the installation's saved places, newest first, each with whether it is a
// folder on disk now.
#include "meta/store.hpp"

#include <string>
#include <vector>

namespace corvila::meta {

struct Bookmark {
    std::string path;
    std::string created_at;
};

struct BookmarkEntry {
    std::string path;
    std::string created_at;
    bool is_dir = false; // an existing folder now, links followed; any failure is false
};

// Every bookmark, newest first: one statement, then one blocking task that looks at
// every path in turn.
awaitable<std::vector<BookmarkEntry>> bookmark_entries(db::Pool& pool);

// Bookmarks `path` (stored untrimmed); one already there keeps its first time and place.
// Answers the path with the time of this call either way. BadRequest "path is required"
// when blank.
awaitable<Bookmark> insert_bookmark(db::Pool& pool, std::string path);

// Whether exactly `path` is bookmarked.
awaitable<bool> is_bookmarked(db::Pool& pool, std::string path);

awaitable<Deleted> delete_bookmark(db::Pool& pool, std::string path);

awaitable<DeletedCount> clear_bookmarks(db::Pool& pool);

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::Bookmark> {
    static constexpr std::string_view name = "Bookmark";
    static constexpr auto fields =
        std::make_tuple(field("path", &meta::Bookmark::path), field("created_at", &meta::Bookmark::created_at));
};
template <> struct Describe<meta::BookmarkEntry> {
    static constexpr std::string_view name = "BookmarkEntry";
    static constexpr auto fields = std::make_tuple(field("path", &meta::BookmarkEntry::path),
                                                   field("created_at", &meta::BookmarkEntry::created_at),
                                                   field("is_dir", &meta::BookmarkEntry::is_dir));
};

} // namespace corvila::http
