#pragma once
// The filters of open_analytics_tab, read and checked from the tool's arguments, and the
// payload's form of them.
#include "mcp/tool_args.hpp"
#include "meta/search.hpp"
#include "runtime/asio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvila {
struct AppState;
}

namespace corvila::mcp {

struct AnalyticsFilters {
    std::vector<std::string> tags;   // as given, checked against the tags in use
    std::vector<std::string> groups; // likewise
    std::vector<std::string> people; // person ids, one per requested name or id
    bool people_all = false;
    std::vector<std::int64_t> ratings;          // 1..5, first occurrences
    std::vector<std::string> types;             // kind names, first occurrences
    bool folder = false;                        // "folder" is the only type
    std::optional<std::string> modified_after;  // YYYY-MM-DD
    std::optional<std::string> modified_before; // YYYY-MM-DD
    std::optional<std::uint64_t> min_size_kb;
    std::optional<std::uint64_t> max_size_kb;
    std::optional<std::string> terms;
    std::optional<std::int64_t> min_rating;     // 1..5
    std::vector<std::string> extensions;        // the user's: no leading dots, lower case
    std::vector<std::string> search_extensions; // the types' and the user's together

    // Terms, a minimum rating or extensions: the Analytics tab's metadata form.
    bool metadata_mode() const { return terms || min_rating || !extensions.empty(); }
};

// Reads every filter argument in turn, resolving tags, groups and people against the
// database as the acting account; the first failed check throws its AppError.
awaitable<AnalyticsFilters> read_analytics_filters(AppState& state, const std::string& user_id, const ToolArgs& args);

// The search that counts the tab's files: dates as whole days in UTC, sizes in bytes,
// the types' extensions narrowed by the user's.
meta::MetadataSearchQuery analytics_search_query(const AnalyticsFilters& filters);

// The event payload's "filters" member, in the form for the filters' mode.
ToolArgs payload_filters(const AnalyticsFilters& filters);

// A kilobyte count in bytes, the largest count when it does not fit.
std::uint64_t kilobytes_to_bytes(std::uint64_t kb);

} // namespace corvila::mcp
