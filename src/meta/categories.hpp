#pragma once
// Categories: named folders for tag and group names. "default" holds every unfiled name
// and "ai" the AI tagger's names; both are seeded by the migrations.
#include "meta/store.hpp"

#include <string>
#include <vector>

namespace corvila::meta {

struct Category {
    std::string id;
    std::string name;
    std::string created_at;
};

// A tag or group name with the category its filing names ("default" when unfiled).
struct NamedWithCategory {
    std::string name;
    std::string category_id;
    std::string category_name;
};

// "Default" first, then by name, byte by byte.
awaitable<std::vector<Category>> list_categories(db::Pool& pool);

// Stores the trimmed name under a new id. BadRequest "name is required" when blank;
// Conflict "a category with that name already exists" when that exact name is taken.
awaitable<Category> create_category(db::Pool& pool, std::string name);

// The categorized view of the rows a statement gives as name, category_id, category_name.
std::vector<NamedWithCategory> read_categorized(db::Connection& c, std::string_view sql);

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::Category> {
    static constexpr std::string_view name = "Category";
    static constexpr auto fields =
        std::make_tuple(field("id", &meta::Category::id), field("name", &meta::Category::name),
                        field("created_at", &meta::Category::created_at));
};
template <> struct Describe<meta::NamedWithCategory> {
    static constexpr std::string_view name = "NamedWithCategory";
    static constexpr auto fields = std::make_tuple(field("name", &meta::NamedWithCategory::name),
                                                   field("category_id", &meta::NamedWithCategory::category_id),
                                                   field("category_name", &meta::NamedWithCategory::category_name));
};

} // namespace corvila::http
