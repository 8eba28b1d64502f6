#pragma once
// Groups: at most one free-text group per path; each group name filed under at most one
// category.
#include "meta/categories.hpp"
#include "meta/store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvila::meta {

struct FileGroup {
    std::string path;
    std::string group_name;
    std::string updated_at;
};

// The group of exactly `path`; none when it has none.
awaitable<std::optional<FileGroup>> group_for_path(db::Pool& pool, std::string path);

// Puts `path` (unchecked) into the group, replacing any it had; stored as sent.
// BadRequest "group_name is required" when the name is blank.
awaitable<FileGroup> set_group(db::Pool& pool, std::string path, std::string group_name);

// Whether `path` had a group; the group's filing stays.
awaitable<Deleted> remove_group(db::Pool& pool, std::string path);

// The distinct group names in use, byte order.
awaitable<std::vector<std::string>> group_names(db::Pool& pool);

// Each group name in use with its category, ordered as the tags' view.
awaitable<std::vector<NamedWithCategory>> groups_with_categories(db::Pool& pool);

// Every path's group, then every filing; counts the groups. Two statements: when the
// second fails the groups are gone already.
awaitable<DeletedCount> clear_groups(db::Pool& pool);

// Files the group name under the category, in use or not; a category that does not
// exist fails the foreign key (500).
awaitable<Updated> set_group_category(db::Pool& pool, std::string group_name, std::string category_id);

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::FileGroup> {
    static constexpr std::string_view name = "FileGroup";
    static constexpr auto fields =
        std::make_tuple(field("path", &meta::FileGroup::path), field("group_name", &meta::FileGroup::group_name),
                        field("updated_at", &meta::FileGroup::updated_at));
};

} // namespace corvila::http
