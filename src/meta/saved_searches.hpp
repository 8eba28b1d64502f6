#pragma once
// Saved searches: named filter sets of the web UI, shared by every account; the filters
// are kept as JSON text and never read here.
#include "meta/store.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace corvila::meta {

struct SavedSearch {
    std::string id;
    std::string name;
    std::string filters; // compact JSON text, members in the order received
    std::string created_at;
};

// Every saved search, newest first.
awaitable<std::vector<SavedSearch>> fetch_saved_searches(db::Pool& pool);

// BadRequest "name is required" when blank; the name is stored untrimmed and need not
// be unique. `filters` may be any JSON value, null included.
awaitable<SavedSearch> create_saved_search(db::Pool& pool, std::string name, nlohmann::ordered_json filters);

// BadRequest "name is required" (before the id is looked at); NotFound "saved search not
// found".
awaitable<Renamed> rename_saved_search(db::Pool& pool, std::string id, std::string name);

// NotFound "saved search not found".
awaitable<Deleted> delete_saved_search(db::Pool& pool, std::string id);

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::SavedSearch> {
    static constexpr std::string_view name = "SavedSearch";
    static constexpr auto fields = std::make_tuple(
        field("id", &meta::SavedSearch::id), field("name", &meta::SavedSearch::name),
        field("filters", &meta::SavedSearch::filters), field("created_at", &meta::SavedSearch::created_at));
};

} // namespace corvila::http
