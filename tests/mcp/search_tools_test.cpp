// The tools on the metadata search, run over the fixture database: find_by_metadata's
// text, and open_analytics_tab's checks, counts, payloads and the query it runs.
#include "mcp/analytics_filters.hpp"
#include "mcp/tools_fixture.hpp"

#include <gtest/gtest.h>

using namespace corvila;
using namespace corvila::test;

namespace {

// The order counts here and in CODE: the expected queries are compared as text, with the
// extensions joined in this order.
const std::string IMAGES = "jpg,jpeg,png,gif,webp,bmp,svg,heic,heif,tiff,tif,ico,avif";
const std::string CODE = "js,jsx,ts,tsx,py,rb,go,rs,java,c,cpp,h,hpp,cs,php,swift,kt,json,yml,yaml,toml,html,css,scss,"
                         "sh,sql,xml,vue,lua,r,dart,scala,pl,m";
// Starts with a full stop because it is appended directly to the match count.
const std::string NEXT = ". To narrow or change it, call open_analytics_tab again with the complete set of filters "
                         "(these plus the new ones) - not show_files_in_tab.";
// Follows a list of matches; "No files match." comes without it.
const std::string SHOW = "\n\nTo show these in Corvila, call open_analytics_tab with these same filters - not "
                         "show_files_in_tab, whose tab can't show or save them.";

// The fields a query sets, as "name=value" joined with " ".
std::string described(const meta::MetadataSearchQuery& q) {
    // Writes the fields in a fixed order, whatever order the arguments had, so one string
    // comparison covers the whole query. A field that should have stayed unset shows up as extra
    // text.
    std::string out;
    const auto add = [&](const char* name, const std::optional<std::string>& value) {
        // Tests for presence, not for content: a field set to an empty string is printed as
        // "name=" and so differs from an unset one.
        if (value) out += std::string(out.empty() ? "" : " ") + name + "=" + *value;
    };
    add("terms", q.terms);
    add("tags", q.tags);
    add("groups", q.groups);
    add("ratings", q.ratings);
    if (q.min_rating) add("min_rating", std::to_string(*q.min_rating));
    add("people", q.people);
    if (q.people_all) add("people_all", "true");
    add("extensions", q.extensions);
    if (q.dirs_only) add("dirs_only", "true");
    add("modified_after", q.modified_after);
    add("modified_before", q.modified_before);
    if (q.min_size) add("min_size", std::to_string(*q.min_size));
    if (q.max_size) add("max_size", std::to_string(*q.max_size));
    return out;
}

// Builds the expected event around the inner part of the filters object. The title is put between
// quotes without escaping, so it must not contain any. The view is inserted as raw JSON: null, or
// a string that brings its own quotes.
std::string filter_form(const std::string& filters, const std::string& title = "Analytics",
                        const std::string& view = "null") {
    return R"(mcp://open-analytics-tab {"title":")" + title + R"(","filters":{)" + filters + R"(},"view":)" + view +
           "}";
}

TEST_F(ToolsTest, FindByMetadata) {
    const std::string s1023 = "- {home}/s1023.txt (1023 B, modified 2024-05-01 10:20) ★★★★ [tags: a, c]";
    const std::string s1536 = "- {home}/s1536.txt (1.5 KB, modified 2024-05-01 10:20) ★★★ [tags: b, a]";
    // The count covers all matches even when limit cuts the list, hence "2 file(s) match (showing
    // 1". People are matched as "any" by default: Bo is in no photo, yet asking for both finds
    // Ana's file. Only ASCII case is folded, so "ÁNA" finds nobody, and people_match alone is not
    // a filter. The unit is chosen before rounding: 1048575 bytes is one short of 1 MB, so it is
    // divided by 1024 and 1023.999 prints as 1024.0 KB.
    expect_cases({
        {"find_by_metadata", R"({"tags":"a"})", "2 file(s) match:\n\n" + s1023 + "\n" + s1536 + SHOW},
        {"find_by_metadata", R"({"tags":["a"],"limit":1})",
         "2 file(s) match (showing 1 - there are more; narrow the search):\n\n" + s1023 + SHOW},
        {"find_by_metadata", R"({"terms":"second","ratings":[4,5]})", "1 file(s) match:\n\n" + s1023 + SHOW},
        // A person by name in other ASCII case, or by id.
        {"find_by_metadata", R"({"people":["ana","p-bo"]})",
         "1 file(s) match:\n\n- {home}/s1048575.txt (1024.0 KB, modified 2024-05-01 10:20)" + SHOW},
        {"find_by_metadata", R"({"tags":["zzz"]})", "No files match."},
        {"find_by_metadata", R"({"people":["ÁNA"]})", "no person named \"ÁNA\" - see list_tags", true},
        {"find_by_metadata", R"({"people_match":"all"})", "at least one search filter is required", true},
        {"find_by_metadata", R"({"tags":"a","modified_after":"May"})",
         "`modified_after` must be a date (YYYY-MM-DD) or an RFC 3339 time", true},
    });
}

// Checks three results for one set of arguments: the text for the caller, the events sent to the
// window, and the search query that the filters turn into.
TEST_F(ToolsTest, OpenAnalyticsTab) {
    const auto opened = [](const std::string& title, const std::string& count) {
        return "Opened the Analytics tab \"" + title + "\" in Corvila - " + count + NEXT;
    };
    struct Case {
        std::string args;
        std::string text;
        std::string event;      // "" for a failure: nothing is sent
        // Left empty by failures and saved searches, for which no query is compared.
        std::string query = ""; // the search run, for the filter form
    };
    // The message repeats the type as it was given, though known types match in any case: "Images"
    // and "images" become one entry.
    const std::string types_error =
        "unknown type \"Pictures\" - one of: images, videos, audio, documents, folder, code, packages, executable";
    // The payload has two shapes. Terms, a minimum rating or extensions need the one marked
    // "source":"metadata", which has no place for single ratings or sizes; those go into the
    // other. A call that mixes both groups fits neither.
    const std::string combined = "`terms`, `min_rating` and `extensions` can't be combined with `ratings` or the "
                                 "sizes - use min_rating for ratings";
    // A minimum rating given as the string "2" is ignored, which leaves no filter at all. With
    // types and extensions together the search takes what both allow: jpg, png and txt within
    // images leaves jpg,png, while the payload keeps all three and ".." is dropped as empty.
    // 18014398509481984 KB is 2^54 * 2^10 = 2^64 bytes, one above the 64-bit maximum, so the query
    // holds that maximum. A time is cut to its written day: 23:30 at -05:00 stays 2024-05-01,
    // although it is already May 2 in UTC.
    const Case cases[] = {
        // Failures, in the order the checks run; none sends an event.
        {"{}", "give at least one filter (or `saved_search`)", ""},
        {R"({"view":"Grid","saved_search":"Beach days"})",
         "unknown view \"Grid\" - one of: table, thumbnail, preview, gallery", ""},
        {R"({"saved_search":"nope"})", "no saved search named \"nope\" - there are: Broken, Beach days", ""},
        {R"({"tags":["A"]})", "no tag named \"A\" - see list_tags (names are case-sensitive)", ""},
        {R"({"groups":["trips"]})", "no group named \"trips\" - see list_tags (names are case-sensitive)", ""},
        {R"({"people":["ÁNA"],"ratings":[0]})", "no person named \"ÁNA\" - see list_tags", ""},
        {R"({"ratings":[0],"types":["Pictures"]})", "ratings are 1-5 (got \"0\")", ""},
        {R"({"ratings":["five"]})", "ratings are 1-5 (got \"five\")", ""},
        {R"({"types":["Pictures"]})", types_error, ""},
        {R"({"types":["folder","images"]})", "the \"folder\" type can't be combined with other types", ""},
        {R"({"types":["images"],"modified_after":"2024-02-30"})", "`modified_after` must be a date (YYYY-MM-DD)", ""},
        {R"({"types":["images"],"people_match":"ALL"})", "people_match is \"any\" or \"all\" (got \"ALL\")", ""},
        {R"({"min_rating":6})", "min_rating is 1-5 (got 6)", ""},
        {R"({"terms":"x","ratings":[5]})", combined, ""},
        {R"({"min_rating":2,"min_size_kb":1})", combined, ""},
        {R"({"min_rating":"2"})", "give at least one filter (or `saved_search`)", ""},

        // A saved search: only the view is read besides it, and nothing is counted.
        {R"({"saved_search":" beach DAYS ","types":["Pictures"],"view":"table"})",
         "Opened the saved search \"Beach days\" in Corvila.",
         R"(mcp://open-analytics-tab {"savedSearch":{"id":"s1","name":"Beach days","filters":{"tags":["a"],)"
         R"("ratings":[4]}},"view":"table"})"},
        {R"({"saved_search":"broken"})", "Opened the saved search \"Broken\" in Corvila.",
         R"(mcp://open-analytics-tab {"savedSearch":{"id":"s2","name":"Broken","filters":{}},"view":null})"},

        // The filter form.
        {R"({"tags":["a"]})", opened("Analytics", "2 file(s) match"),
         filter_form(R"("tags":["a"],"groups":[],"people":[],"peopleAll":false,"ratings":[],"types":[],)"
                     R"("dateStart":"","dateEnd":"","sizeFrom":"","sizeTo":"")"),
         "tags=a"},
        {R"({"types":["Images","images","code"],"title":" Pics ","view":"gallery"})", opened("Pics", "0 file(s) match"),
         filter_form(R"("tags":[],"groups":[],"people":[],"peopleAll":false,"ratings":[],"types":["images","code"],)"
                     R"("dateStart":"","dateEnd":"","sizeFrom":"","sizeTo":"")",
                     "Pics", "\"gallery\""),
         "extensions=" + IMAGES + "," + CODE},
        {R"({"types":["folder","FOLDER"]})", opened("Analytics", "0 file(s) match"),
         filter_form(R"("tags":[],"groups":[],"people":[],"peopleAll":false,"ratings":[],"types":["folder"],)"
                     R"("dateStart":"","dateEnd":"","sizeFrom":"","sizeTo":"")"),
         "dirs_only=true"},
        {R"({"types":["images"],"extensions":["JPG",".png","..txt",".."]})", opened("Analytics", "0 file(s) match"),
         filter_form(R"("source":"metadata","terms":"","tags":[],"groups":[],"people":[],"peopleAll":false,)"
                     R"("minRating":0,"types":["images"],"extensions":"jpg, png, txt","modifiedAfter":null,)"
                     R"("modifiedBefore":null)"),
         "extensions=jpg,png"},
        {R"({"extensions":"TXT"})", opened("Analytics", "2 file(s) match"),
         filter_form(R"("source":"metadata","terms":"","tags":[],"groups":[],"people":[],"peopleAll":false,)"
                     R"("minRating":0,"types":[],"extensions":"txt","modifiedAfter":null,"modifiedBefore":null)"),
         "extensions=txt"},
        {R"({"min_rating":3,"terms":"first"})", opened("Analytics", "1 file(s) match"),
         filter_form(R"("source":"metadata","terms":"first","tags":[],"groups":[],"people":[],"peopleAll":false,)"
                     R"("minRating":3,"types":[],"extensions":"","modifiedAfter":null,"modifiedBefore":null)"),
         "terms=first min_rating=3"},
        // Ratings are texts first: 2.5 is skipped, "+5" and repeats are one 5; sizes in
        // bytes saturate.
        {R"({"ratings":["5",4,"+5",2.5],"min_size_kb":2,"max_size_kb":18014398509481984})",
         opened("Analytics", "0 file(s) match"),
         filter_form(R"("tags":[],"groups":[],"people":[],"peopleAll":false,"ratings":[5,4],"types":[],)"
                     R"("dateStart":"","dateEnd":"","sizeFrom":"2","sizeTo":"18014398509481984")"),
         "ratings=5,4 min_size=2048 max_size=18446744073709551615"},
        {R"({"people":["ana","p-ana"],"people_match":"all"})", opened("Analytics", "1 file(s) match"),
         filter_form(R"("tags":[],"groups":[],"people":["p-ana","p-ana"],"peopleAll":true,"ratings":[],"types":[],)"
                     R"("dateStart":"","dateEnd":"","sizeFrom":"","sizeTo":"")"),
         "people=p-ana,p-ana people_all=true"},
        {R"({"groups":["Trips"],"modified_after":"2024-05-01T23:30:00-05:00","modified_before":"2024-05-01"})",
         opened("Analytics", "1 file(s) match"),
         filter_form(R"("tags":[],"groups":["Trips"],"people":[],"peopleAll":false,"ratings":[],"types":[],)"
                     R"("dateStart":"2024-05-01","dateEnd":"2024-05-01","sizeFrom":"","sizeTo":"")"),
         "groups=Trips modified_after=2024-05-01T00:00:00Z modified_before=2024-05-01T23:59:59Z"},
    };
    for (const auto& c : cases) {
        // The window is shared by all cases, so events from the one before would otherwise be
        // counted again.
        window->log.clear();
        const mcp::ToolResult got = call("open_analytics_tab", c.args);
        // An empty event marks a failure, so the table needs no separate flag.
        const bool failure = c.event.empty();
        EXPECT_EQ(got.text, c.text) << c.args;
        EXPECT_EQ(got.is_error, failure) << c.args;
        // The order matters: the tab is sent first and the window raised after it. A failure must
        // do neither.
        const std::vector<std::string> events =
            failure ? std::vector<std::string>() : std::vector<std::string>{c.event, "raise"};
        EXPECT_EQ(window->log, events) << c.args;
        if (c.query.empty()) continue;
        const auto args = nlohmann::ordered_json::parse(c.args);
        // The call above doesn't hand out its query, so the same arguments are read again, for the
        // same user, and turned into one here. Just the successful filter cases get this far.
        const auto filters = io.run(mcp::read_analytics_filters(*state, "u1", args));
        EXPECT_EQ(described(mcp::analytics_search_query(filters)), c.query) << c.args;
    }
}

TEST_F(ToolsTest, AnalyticsCountsPastTheSearchLimitAndSavedSearchesGone) {
    with([](db::Connection& c) {
        // Adds one row more than a thousand, each with its own id and path. The paths are under
        // /gone, where the test creates no files, so the rows use up the search's limit without
        // adding to the count. The result is a lower bound, "more than 0", rather than a plain 0.
        for (int i = 0; i < 1001; ++i)
            c.execute("INSERT INTO file_tags (id, path, tag, created_at) VALUES (?, ?, 'bulk', '2026-01-01')",
                      "b" + std::to_string(i), "/gone/" + std::to_string(i));
        // With no names left to offer, the error changes from listing the saved searches to saying
        // that there are none.
        c.execute("DELETE FROM saved_searches");
    });
    expect_cases({
        {"open_analytics_tab", R"({"tags":["bulk"]})",
         "Opened the Analytics tab \"Analytics\" in Corvila - more than 0 files match" + NEXT},
        {"open_analytics_tab", R"({"saved_search":"x"})", "there are no saved searches", true},
    });
}

TEST_F(ToolsTest, SearchToolsNeedTheAccount) {
    delete_account();
    const std::string gone = "the token's account no longer exists";
    // The images case has no tag, group or person to look up and still fails, so the account check
    // doesn't depend on those lookups. "Broken" is a saved search of the fixture, so its failure
    // isn't about a missing name either.
    expect_cases({
        {"find_by_metadata", R"({"terms":"x"})", gone, true},
        {"open_analytics_tab", R"({"types":["images"]})", gone, true},
        {"open_analytics_tab", R"({"tags":["a"]})", gone, true},
        {"open_analytics_tab", R"({"saved_search":"Broken"})", gone, true},
    });
    // The log is checked once for all four calls: a refused call must not open a tab or raise the
    // window.
    EXPECT_TRUE(window->log.empty());
}

} // namespace
