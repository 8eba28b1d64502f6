#include "meta/search.hpp"

#include "db/answered.hpp"
#include "fs/records.hpp"
#include "fs/task.hpp"
#include "meta/search_parts.hpp"

namespace corvila::meta {

awaitable<MetadataSearchResponse> run_metadata_search(db::Pool& pool, MetadataSearchQuery query) {
    using namespace search_detail;
    const Criteria criteria = read_criteria(query);
    starts_from_universe(criteria); // the missing-filter answer before any statement
    Matches matches;
    auto find = [&criteria, &matches](db::Connection& c) { find_matches(c, criteria, matches); };
    co_await db::with_answered_errors(pool, std::move(find));
    MetadataSearchResponse response;
    response.truncated = matches.truncated;
    if (matches.paths.empty()) co_return response;
    auto check = [&criteria, &matches] { return check_files(criteria, matches); };
    response.entries = co_await fs::run_blocking(std::move(check));
    co_return response;
}

awaitable<PathSet> paths_with_any_metadata(db::Pool& pool) {
    auto read = [](db::Connection& c) { return paths_with_any_metadata(c); };
    co_return co_await db::with_answered_errors(pool, std::move(read));
}

void write_json(http::JsonWriter& out, const MetadataSearchResponse& response) {
    out.begin_object();
    out.key("entries");
    out.begin_array();
    for (const MetadataSearchEntry& e : response.entries) {
        out.begin_object();
        fs::write_entry_members(out, e.name, e.path, e.is_dir, e.size);
        const auto view = [](const std::optional<std::string>& t) {
            return t ? std::optional<std::string_view>(*t) : std::nullopt;
        };
        fs::write_time_members(out, view(e.created_at), view(e.modified_at));
        out.key("rating");
        out.value(e.rating);
        out.end_object();
    }
    out.end_array();
    out.key("truncated");
    out.value(response.truncated);
    out.end_object();
}

} // namespace corvila::meta
