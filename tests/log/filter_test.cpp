#include "log/filter.hpp"

#include <gtest/gtest.h>

namespace corvila::log {
namespace {

struct LevelCase {
    const char* text;
    const char* target;
    Level expected;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << '"' << c.text << "\" for " << c.target; }

class FilterLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(FilterLevel, LongestMatchingTargetDecides) {
    const auto& c = GetParam();
    std::vector<std::string> notices;
    EXPECT_EQ(Filter::parse(c.text, notices).level_for(c.target), c.expected)
        << "filter \"" << c.text << "\", target " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilterLevel,
    testing::Values(
        // No valid directive: errors only.
        LevelCase{"", "qx_corvila_lib", Level::error}, LevelCase{" , ,", "qx_corvila_lib", Level::error},
        LevelCase{"x=bogus", "qx_corvila_lib::db", Level::error},
        // A bare level applies to every target.
        LevelCase{"info", "qx_corvila_lib::db", Level::info}, LevelCase{"info", "hyper", Level::info},
        LevelCase{"INFO", "hyper", Level::info}, LevelCase{",,info,,", "qx_corvila_lib", Level::info},
        LevelCase{"info,x=bogus", "qx_corvila_lib", Level::info},
        LevelCase{"debug,info", "qx_corvila_lib", Level::info},
        // Targets are plain string prefixes, so "qx" covers "qx_corvila_lib".
        LevelCase{"qx=trace,qx_corvila_lib::cloud_config=off", "qx_corvila_lib", Level::trace},
        LevelCase{"qx=trace,qx_corvila_lib::cloud_config=off", "qx_corvila_lib::cloud_config", Level::off},
        LevelCase{"qx=trace,qx_corvila_lib::cloud_config=off", "qx_corvila_lib::cloud_configs", Level::off},
        // With valid directives, a target none of them matches writes nothing.
        LevelCase{"qx=trace,qx_corvila_lib::cloud_config=off", "hyper", Level::off},
        // A word that is not a level is a target, at every level.
        LevelCase{"bogus", "bogus::inner", Level::trace}, LevelCase{"bogus", "qx_corvila_lib", Level::off},
        // The order of directives does not matter, only their length.
        LevelCase{"qx_corvila_lib::db=error,warn,qx_corvila_lib=debug", "qx_corvila_lib::db::pool", Level::error},
        LevelCase{"qx_corvila_lib::db=error,warn,qx_corvila_lib=debug", "qx_corvila_lib::http", Level::debug},
        LevelCase{"qx_corvila_lib::db=error,warn,qx_corvila_lib=debug", "other", Level::warn},
        // A more specific directive may be less verbose than the global one.
        LevelCase{"trace,qx_corvila_lib=warn", "qx_corvila_lib::db", Level::warn},
        // Blanks around entries and around '=' are ignored.
        LevelCase{" info , qx_corvila_lib::db = debug ", "qx_corvila_lib::db", Level::debug},
        LevelCase{" info , qx_corvila_lib::db = debug ", "qx_corvila_lib", Level::info}));

struct NoticeCase {
    const char* text;
    std::vector<std::string> expected;
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FilterNotices : public testing::TestWithParam<NoticeCase> {};

TEST_P(FilterNotices, NameTheDirectiveAndTheReason) {
    std::vector<std::string> notices;
    Filter::parse(GetParam().text, notices);
    EXPECT_EQ(notices, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilterNotices,
    testing::Values(NoticeCase{"", {}}, NoticeCase{"info", {}}, NoticeCase{"bogus", {}},
                    NoticeCase{"qx=trace,qx_corvila_lib::cloud_config=off", {}},
                    NoticeCase{"x=bogus", {R"(ignoring directive "x=bogus": unknown level "bogus")"}},
                    NoticeCase{"info,x=bogus", {R"(ignoring directive "x=bogus": unknown level "bogus")"}},
                    NoticeCase{"=info, a=, a=b=c",
                               {R"(ignoring directive "=info": no target before '=')",
                                R"(ignoring directive "a=": no level after '=')",
                                R"(ignoring directive "a=b=c": more than one '=')"}}));

TEST(Filter, DefaultIsErrorsOnlyAndOffIsNothing) {
    EXPECT_EQ(Filter().level_for("anything"), Level::error);
    EXPECT_EQ(Filter::off().level_for("qx_corvila_lib"), Level::off);
}

} // namespace
} // namespace corvila::log
