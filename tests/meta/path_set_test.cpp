// The path sets the search and the statistics build from database rows.
#include "meta/path_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using corvila::meta::PathSet;

// Each text once, whatever the repeats; the stored copy outlives the text it came from;
// iteration gives every member once through many growths.
TEST(PathSet, HoldsEachTextOnceAndCopiesOnlyWhatIsNew) {
    PathSet set;
    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 5000; ++i) {
            std::string text = "/p/" + std::to_string(i * 7919 % 5000);
            if (round == 0) expected.push_back(text);
            set.insert(text);
            text.assign(text.size(), '#'); // the set keeps its own copy
        }
    set.insert("");
    expected.push_back("");
    EXPECT_EQ(set.size(), 5001u);
    std::vector<std::string> members(set.paths.begin(), set.paths.end());
    std::sort(members.begin(), members.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(members, expected);
    EXPECT_TRUE(set.contains("/p/4999"));
    EXPECT_TRUE(set.contains(""));
    EXPECT_FALSE(set.contains("/p/5000"));
    EXPECT_FALSE(set.contains("/p/"));
    const std::string_view* held = set.paths.find(std::string("/p/12"));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, "/p/12");
}
