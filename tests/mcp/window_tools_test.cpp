// The window tools and their events, seen by a window that records them.
#include "mcp/tools_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace corvila;
using namespace corvila::test;

namespace {

// The event log with birth times, which cannot be set, as C.
std::vector<std::string> events_seen(const RecordingWindow& window) {
    // Matches null as well as a quoted time, so the comparison also holds where the file system
    // reports no birth time.
    static const std::regex CREATED("\"created_at\":(null|\"[^\"]*\")");
    std::vector<std::string> out;
    for (const auto& e : window.log)
        out.push_back(std::regex_replace(e, CREATED, "\"created_at\":C"));
    return out;
}

// Builds a JSON list that repeats the root folder: 3 gives ["/","/","/"] and 0 gives [].
std::string many_roots(std::size_t n) {
    std::string list = "[";
    for (std::size_t i = 0; i < n; ++i)
        list += i ? ",\"/\"" : "\"/\"";
    return list + "]";
}

// The fixture's fixed modification time as it appears inside an event.
const std::string FIXED = "\"modified_at\":\"2024-05-01T10:20:30+00:00\"";

// Each case checks the reply and then the complete event log. A case with an empty event list
// therefore also proves that a failed call neither sent anything nor raised the window.
TEST_F(ToolsTest, ShowFilesInTab) {
    struct Case {
        ToolCase call;
        std::vector<std::string> events; // "{home}" for the home folder
    };
    // Events are compared as text, so the order of the keys matters here as much as their values.
    const std::string s1023 = R"({"name":"s1023.txt","path":"{home}/s1023.txt","is_dir":false,"size":1023,)"
                              R"("created_at":C,)" +
                              FIXED + "}";
    const std::string link =
        R"({"name":"link","path":"{home}/link","is_dir":true,"size":0,"created_at":C,)" + FIXED + "}";
    // In the first case the title loses its blanks and the repeated existing file becomes one
    // item, while the repeated missing path is counted and named twice. Where no path exists at
    // all, the call is an error instead of an empty tab, and one relative path fails the whole
    // call even beside a valid one.
    const Case cases[] = {
        {{"show_files_in_tab", R"({"title":" Found ","paths":["~/s1023.txt","~/s1023.txt","/nope","/nope"]})",
          "Opened \"Found\" in Corvila with 1 item(s). Skipped 2 path(s) that don't exist: /nope, /nope"},
         {R"(mcp://show-files-tab {"title":"Found","entries":[)" + s1023 + R"(],"view":null})", "raise"}},
        // One string is split at ","; links are followed.
        {{"show_files_in_tab", R"({"title":"Two","paths":"~/s1023.txt, ~/link/","view":"gallery"})",
          "Opened \"Two\" in Corvila with 2 item(s)."},
         {R"(mcp://show-files-tab {"title":"Two","entries":[)" + s1023 + "," + link + R"(],"view":"gallery"})",
          "raise"}},
        {{"show_files_in_tab", R"({"title":"T","paths":["/nope","/nope"]})", "none of the paths exist (first: /nope)",
          true},
         {}},
        {{"show_files_in_tab", R"({"title":"T","paths":["~/s1023.txt","rel/x"]})",
          "`paths` must be an absolute path (got \"rel/x\")", true},
         {}},
        {{"show_files_in_tab", R"({"title":"T","paths":[" ",""]})", "`paths` is required", true}, {}},
        {{"show_files_in_tab", R"({"paths":["/"]})", "`title` is required", true}, {}},
        {{"show_files_in_tab", R"({"title":"T","view":"Grid","paths":[]})",
          "unknown view \"Grid\" - one of: table, thumbnail, preview, gallery", true},
         {}},
        {{"set_tab_view", R"({"view":" gallery "})", "Switched the tab in front in Corvila to the gallery view."},
         {R"(mcp://set-tab-view {"view":"gallery"})", "raise"}},
        {{"set_tab_view", R"({"view":5})", "`view` is required", true}, {}},
        {{"set_tab_view", R"({"view":"Table"})", "unknown view \"Table\" - one of: table, thumbnail, preview, gallery",
          true},
         {}},
    };
    for (const auto& c : cases) {
        // One window serves the whole loop, so events of the previous case have to go first.
        window->log.clear();
        expect_cases({c.call});
        std::vector<std::string> expected;
        for (const auto& e : c.events)
            expected.push_back(at_home(e));
        EXPECT_EQ(events_seen(*window), expected) << c.call.args;
    }
}

TEST_F(ToolsTest, TheRootIsAFolderNamedSlash) {
    expect_cases(
        {{"show_files_in_tab", R"({"title":"Root","paths":["/"]})", "Opened \"Root\" in Corvila with 1 item(s)."}});
    // One call leaves two log entries, the event and the raise after it.
    ASSERT_EQ(window->log.size(), 2u);
    // Only the beginning is compared, because the times of "/" belong to the machine and not to
    // the fixture.
    EXPECT_TRUE(window->log[0].starts_with(
        R"(mcp://show-files-tab {"title":"Root","entries":[{"name":"/","path":"/","is_dir":true,"size":0,)"));
}

// The same root is repeated, so 1001 paths would shrink to a single item if repeats were dropped
// before counting. They are refused, while 1000 pass and do become one item.
TEST_F(ToolsTest, PathsAreCountedBeforeTheyAreResolved) {
    expect_cases({
        {"show_files_in_tab", R"({"title":"T","paths":)" + many_roots(1001) + "}", "at most 1000 paths", true},
        {"show_files_in_tab", R"({"title":"T","paths":)" + many_roots(1000) + "}",
         "Opened \"T\" in Corvila with 1 item(s)."},
    });
    // Both entries come from the accepted call; the refused one left none.
    EXPECT_EQ(window->log.size(), 2u);
}

TEST_F(ToolsTest, WithoutAWindowOrWhenItRefuses) {
    // From here on emit throws this text, and the tool must turn the exception into an error reply
    // that ends with it.
    window->refusal = "invalid event name x";
    expect_cases({{"set_tab_view", R"({"view":"table"})",
                   "server error: couldn't reach the Corvila window: invalid event name x", true}});
    EXPECT_TRUE(window->log.empty()); // refused: not raised either

    // Builds a new state without a window. The arguments below are valid, so the missing window is
    // the one reason for these errors.
    use_window(nullptr);
    expect_cases({
        {"set_tab_view", R"({"view":"table"})", "server error: the Corvila window isn't available", true},
        {"show_files_in_tab", R"({"title":"T","paths":["/"]})", "server error: the Corvila window isn't available",
         true},
    });
}

} // namespace
