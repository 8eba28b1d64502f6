#pragma once
// Tags: any number of free words per path, each tag name filed under at most one
// category. Paths and tags are stored exactly as sent.
#include "meta/categories.hpp"
#include "meta/path_maps.hpp"
#include "meta/store.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace corvila::meta {

struct FileTag {
    std::string id;
    std::string path;
    std::string tag;
    std::string created_at;
};

// A new tag of `path` (source "manual"), answered from the values written. BadRequest
// "tag is required", then "path is required", for blank texts; Conflict "this file
// already has that tag" when the path has it already, ASCII case aside. The check and
// the insert are one statement, so identical adds at once store one row.
awaitable<FileTag> insert_tag(db::Pool& pool, std::string path, std::string tag);

// The tags of exactly `path`, oldest first.
awaitable<std::vector<FileTag>> tags_for_path(db::Pool& pool, std::string path);

// NotFound "tag not found" when no tag has that id.
awaitable<Deleted> delete_tag_by_id(db::Pool& pool, std::string id);

// Each distinct tag name with its category: unfiled names first, then by category name,
// then by name.
awaitable<std::vector<NamedWithCategory>> tags_with_categories(db::Pool& pool);

// The distinct tagged paths below `folder` (not the folder itself), in no set order, as
// a JSON array written straight from the rows: folders can hold many thousands.
awaitable<std::string> tagged_paths_under_json(db::Pool& pool, std::string folder);

// The distinct tag names in use, byte order.
awaitable<std::vector<std::string>> tag_names(db::Pool& pool);

// Adds the tags of the paths (texts; one statement, one placeholder per path) to `out`,
// each path's oldest first; db::Error on failure.
void read_tags_of_paths(db::Connection& c, std::span<const db::Param> paths, TagMap& out);

// How many rows each tag text has, by exact text.
awaitable<std::map<std::string, std::uint64_t, std::less<>>> tag_counts(db::Pool& pool);

// Every tag, then every filing; counts the tags. Two statements: when the second fails
// the tags are gone already.
awaitable<DeletedCount> clear_tags(db::Pool& pool);

// Files the tag name under the category, in use or not; a category that does not exist
// fails the foreign key (500).
awaitable<Updated> set_tag_category(db::Pool& pool, std::string tag, std::string category_id);

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::FileTag> {
    static constexpr std::string_view name = "FileTag";
    static constexpr auto fields =
        std::make_tuple(field("id", &meta::FileTag::id), field("path", &meta::FileTag::path),
                        field("tag", &meta::FileTag::tag), field("created_at", &meta::FileTag::created_at));
};

} // namespace corvila::http
