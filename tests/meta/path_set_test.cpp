// The path sets the search and the statistics build from database rows.
#include "meta/path_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using corvila::meta::PathViews;
using corvila::meta::SortedPaths;
using corvila::meta::SortedUnion;
using corvila::meta::TextArena;

// Each text once, whatever the repeats; the stored copy outlives the text it came from;
// iteration gives every member once through many growths.
TEST(PathViews, HoldsEachTextOnceAndCopiesOnlyWhatIsNew) {
    TextArena arena;
    PathViews set;
    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 5000; ++i) {
            std::string text = "/p/" + std::to_string(i * 7919 % 5000);
            if (round == 0) expected.push_back(text);
            add_path(set, arena, text);
            text.assign(text.size(), '#'); // the set keeps its own copy
        }
    add_path(set, arena, "");
    expected.push_back("");
    EXPECT_EQ(set.size(), 5001u);
    std::vector<std::string> members(set.begin(), set.end());
    std::sort(members.begin(), members.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(members, expected);
    EXPECT_TRUE(set.contains("/p/4999"));
    EXPECT_TRUE(set.contains(""));
    EXPECT_FALSE(set.contains("/p/5000"));
    EXPECT_FALSE(set.contains("/p/"));
    const std::string_view* held = set.find(std::string("/p/12"));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, "/p/12");
}

// Streams united one after another give every text once, in byte order (bytes above
// 0x7f after ASCII), whether a stream is in order, repeats itself, or is not in order.
TEST(SortedUnion, GivesEachTextOnceInByteOrder) {
    const std::vector<std::vector<std::string>> streams = {
        {"/a/b", "/a/c", "/z"},
        {},
        {"/a", "/a/c", "/a/c", "/m", "/\xc3\xa9"},
        {"/b", "/a/b", "/zz", "/a"}, // out of order
        {"", "/a/c"},
    };
    SortedPaths universe;
    std::vector<std::size_t> sizes;
    for (const auto& stream : streams) {
        SortedUnion add(universe);
        for (std::string text : stream) {
            add.add(text);
            text.assign(text.size(), '#'); // the union keeps its own copy
        }
        add.finish();
        sizes.push_back(universe.size());
    }
    const std::vector<std::string> expected = {"", "/a", "/a/b", "/a/c", "/b", "/m", "/z", "/zz", "/\xc3\xa9"};
    EXPECT_EQ(std::vector<std::string>(universe.paths.begin(), universe.paths.end()), expected);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 6, 8, 9}));
}
