// The tools built on the metadata search: matches listed in the chat, and the Analytics
// tab opened on them (or on a saved search) in the app's window.
#include "error/app_error.hpp"
#include "mcp/analytics_filters.hpp"
#include "mcp/batch_metadata.hpp"
#include "mcp/people_arg.hpp"
#include "mcp/tool_bodies.hpp"
#include "mcp/tool_frame.hpp"
#include "mcp/tool_text.hpp"
#include "mcp/window.hpp"
#include "meta/saved_searches.hpp"
#include "meta/search.hpp"
#include "state/app_state.hpp"

namespace corvila::mcp {

namespace {

// Both forms of the tool send this one event. The payload holds `savedSearch` for a stored search,
// or `title` and `filters` for filters given in the call; `view` is in either.
constexpr const char* ANALYTICS_EVENT = "mcp://open-analytics-tab";

// Without a view the payload still has the key, as JSON null.
ToolArgs view_json(const std::optional<std::string>& view) { return view ? ToolArgs(*view) : ToolArgs(nullptr); }

// The reference parameters are used across suspensions, so the caller has to keep them alive until
// this finishes; open_analytics_tab does so by awaiting it with `name` and `view` in its own
// frame.
awaitable<std::string> open_saved_search(AppState& state, const std::string& user_id, const std::string& name,
                                         const std::optional<std::string>& view) {
    co_await check_account(state, user_id);
    const std::vector<meta::SavedSearch> saved = co_await meta::fetch_saved_searches(*state.pool);
    // The first match in fetched order wins. From here on the stored spelling `it->name` is used,
    // in the payload and in the answer, not the one the caller typed.
    const auto it = std::find_if(saved.begin(), saved.end(),
                                 [&](const meta::SavedSearch& s) { return equal_ascii_case(s.name, name); });
    if (it == saved.end()) {
        // Told apart because the message below would otherwise end in an empty list of names.
        if (saved.empty()) throw AppError::not_found("there are no saved searches");
        std::vector<std::string> names;
        for (const auto& s : saved)
            names.push_back(s.name);
        throw AppError::not_found("no saved search named \"" + name + "\" - there are: " + joined(names, ", "));
    }
    // The stored filters are JSON text; parsing them nests an object in the payload instead of a
    // string. With exceptions turned off, text that does not parse comes back as a discarded
    // value, which the next line turns into `{}`, so the search still opens.
    ToolArgs filters = ToolArgs::parse(it->filters, nullptr, false);
    if (filters.is_discarded()) filters = ToolArgs::object();
    ToolArgs payload = ToolArgs::object();
    // nlohmann reads a brace list whose elements are all pairs starting with a string as an
    // object, not as an array of arrays.
    payload["savedSearch"] = {{"id", it->id}, {"name", it->name}, {"filters", std::move(filters)}};
    payload["view"] = view_json(view);
    // Compact output (-1) with non-ASCII text left unescaped. The `replace` handler puts U+FFFD
    // for invalid UTF-8, where the default handler would throw.
    emit_to_window(state, ANALYTICS_EVENT, payload.dump(-1, ' ', false, ToolArgs::error_handler_t::replace));
    co_return "Opened the saved search \"" + it->name + "\" in Corvila.";
}

// find_by_metadata's query, its arguments read in order after the people.
meta::MetadataSearchQuery metadata_query(const ToolArgs& args, const std::vector<std::string>& person_ids) {
    // Reading order decides which error a call with several bad arguments gets: a wrong
    // `people_match` is reported before a wrong date. join_list answers nothing for an empty list,
    // so a filter that was not given stays unset.
    meta::MetadataSearchQuery query;
    query.terms = text_arg(args, "terms");
    query.tags = join_list(string_list_arg(args, "tags"));
    query.groups = join_list(string_list_arg(args, "groups"));
    query.ratings = join_list(string_list_arg(args, "ratings"));
    query.min_rating = i64_arg(args, "min_rating");
    query.people = join_list(person_ids);
    // Checked even when no people were given, so a misspelt `people_match` throws either way.
    query.people_all = people_match_arg(args) == PeopleMatch::all;
    query.extensions = join_list(string_list_arg(args, "extensions"));
    query.modified_after = date_or_time_arg(args, "modified_after");
    query.modified_before = date_or_time_arg(args, "modified_before");
    return query;
}

// The first `shown` matches, labelled by full path, with their tags and ratings.
std::string matches_text(const meta::MetadataSearchResponse& found, std::size_t shown, const PathMetadata& metadata) {
    std::string text = std::to_string(found.entries.size()) + " file(s) match";
    // Either reason adds the note: the search itself was cut off, or the page is smaller than the
    // result. With 250 entries and a limit of 100 the text begins "250 file(s) match (showing 100
    // - ...".
    if (found.truncated || shown < found.entries.size())
        text += " (showing " + std::to_string(shown) + " - there are more; narrow the search)";
    text += ":\n";
    // `shown` must not exceed the number of entries; find_by_metadata takes the smaller of the two
    // before calling.
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& e = found.entries[i];
        text += "\n" + entry_line(e.path, e.is_dir, e.size, e.modified_at, e.path, metadata.tags, metadata.ratings);
    }
    return text + "\n\nTo show these in Corvila, call open_analytics_tab with these same filters - not "
                  "show_files_in_tab, whose tab can't show or save them.";
}

// Sends the filter form's event and words the count.
std::string show_filtered_tab(AppState& state, const ToolArgs& args, const std::optional<std::string>& view,
                              const AnalyticsFilters& filters, const meta::MetadataSearchResponse& found) {
    // For a truncated search the number of entries is only a lower bound, hence "more than".
    const std::string count = found.truncated ? "more than " + std::to_string(found.entries.size()) + " files match"
                                              : std::to_string(found.entries.size()) + " file(s) match";
    // A blank or non-string title counts as missing and gets the default too.
    const std::string title = text_arg(args, "title").value_or("Analytics");
    ToolArgs payload = ToolArgs::object();
    payload["title"] = title;
    payload["filters"] = payload_filters(filters);
    payload["view"] = view_json(view);
    emit_to_window(state, ANALYTICS_EVENT, payload.dump(-1, ' ', false, ToolArgs::error_handler_t::replace));
    return "Opened the Analytics tab \"" + title + "\" in Corvila - " + count +
           ". To narrow or change it, call open_analytics_tab again with the complete set of filters (these plus the "
           "new ones) - not show_files_in_tab.";
}

// The filter form of open_analytics_tab: checked, counted, then shown. g++ 12 misreads
// this coroutine frame's own operator new/delete pair and warns of a mismatch that is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
awaitable<std::string> open_filtered_tab(AppState& state, const std::string& user_id, const ToolArgs& args,
                                         const std::optional<std::string>& view) {
    // The filters are read before the account check and the search, so an argument error ends the
    // call before the search runs and before the window gets an event.
    const AnalyticsFilters filters = co_await read_analytics_filters(state, user_id, args);
    co_await check_account(state, user_id);
    const meta::MetadataSearchQuery query = analytics_search_query(filters);
    // Run for the count alone: the event carries the filters, not these matches. A failing search
    // throws before the event is sent.
    const meta::MetadataSearchResponse found = co_await meta::run_metadata_search(*state.pool, query);
    co_return show_filtered_tab(state, args, view, filters, found);
}
#pragma GCC diagnostic pop

} // namespace

awaitable<std::string> find_by_metadata(AppState& state, const std::string& user_id, const ToolArgs& args) {
    // 100 when missing or not a whole number from 0 up, at most 1000, and 0 becomes 1, so a search
    // with matches lists at least one.
    const std::uint64_t limit = int_arg(args, "limit", 100, 1000);
    const std::vector<std::string> people = string_list_arg(args, "people");
    const std::vector<std::string> ids = co_await person_ids(state, user_id, people);
    co_await check_account(state, user_id);
    const meta::MetadataSearchQuery query = metadata_query(args, ids);
    const meta::MetadataSearchResponse found = co_await meta::run_metadata_search(*state.pool, query);
    if (found.entries.empty()) co_return "No files match.";

    // With the limit at 100, 30 matches give 30 and 250 give 100. This bound keeps the indexing
    // below and in matches_text within the entries.
    const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(limit, found.entries.size()));
    // Only the listed paths are looked up, so the metadata query grows with the page and not with
    // the whole result.
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < shown; ++i)
        paths.push_back(found.entries[i].path);
    // The ratings shown are the stores' of the page, like every listing's.
    const PathMetadata metadata = co_await batch_metadata(*state.pool, paths);
    co_return matches_text(found, shown, metadata);
}

awaitable<std::string> open_analytics_tab(AppState& state, const std::string& user_id, const ToolArgs& args) {
    const std::optional<std::string> view = parse_view(args);
    // With a saved search only the view is read besides it.
    if (const auto saved = text_arg(args, "saved_search"))
        co_return co_await open_saved_search(state, user_id, *saved, view);
    co_return co_await open_filtered_tab(state, user_id, args, view);
}

} // namespace corvila::mcp
