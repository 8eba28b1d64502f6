/*
 * Tests the reader that turns a raw query string into a described record. parse_query splits the
 * text into pairs, decodes keys and values as form data, converts each value to its member's type
 * and throws a Rejection at the first misfit. Missing required fields are looked for only after
 * all pairs have been walked. One table lists refusals, another decoded text, and the remaining
 * tests cover integer limits and absent values.
 */
#include "http/readers/path_query.hpp"
#include "http/readers/query_parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvila::http {
namespace {

// Only path is required. dirs_only falls back to false, and the optionals stay empty when their
// key is absent.
struct Probe {
    std::string path;
    bool dirs_only = false;
    std::optional<std::string> query;
    std::optional<bool> recursive;
    std::optional<std::uint64_t> min_size;
    std::optional<std::int64_t> limit;
    std::optional<std::uint8_t> level;
};

// Two required members, so that the tests can tell which one is named when both are missing.
struct TwoRequired {
    std::string a;
    std::string b;
};

} // namespace

template <> struct Describe<Probe> {
    static constexpr auto fields = std::make_tuple(
        field("path", &Probe::path), field("dirs_only", &Probe::dirs_only).or_default(), field("query", &Probe::query),
        field("recursive", &Probe::recursive), field("min_size", &Probe::min_size), field("limit", &Probe::limit),
        field("level", &Probe::level));
};

template <> struct Describe<TwoRequired> {
    static constexpr auto fields = std::make_tuple(field("a", &TwoRequired::a), field("b", &TwoRequired::b));
};

namespace {

// The status is checked here, so the case tables need to hold only the message.
template <typename R> std::string rejection_of(std::string_view query) {
    try {
        parse_query<R>(query);
    } catch (const Rejection& rejection) {
        EXPECT_EQ(rejection.status, 400u);
        return rejection.body;
    }
    return "(accepted)";
}

struct RejectedCase {
    std::string_view query;
    std::string_view reason;
};

// The order of checks decides the reason. For "level=99999999999999999999x" the value passes 255
// at the third digit, so it is too large before the x is seen. In "limit=1&limit=x" the repeated
// key is refused before its value is converted. A sign without digits is an invalid digit, while
// an empty value has its own message.
const RejectedCase REJECTED[] = {
    {"", "missing field `path`"},
    {"other=1", "missing field `path`"},
    {"path=a&path=b", "duplicate field `path`"},
    {"pa%74h=a&path=b", "duplicate field `path`"}, // keys compare decoded
    {"path=a&dirs_only=1", "provided string was not `true` or `false`"},
    {"path=a&dirs_only=True", "provided string was not `true` or `false`"},
    {"path=a&dirs_only=yes", "provided string was not `true` or `false`"},
    {"path=a&dirs_only=", "provided string was not `true` or `false`"},
    {"path=a&recursive", "provided string was not `true` or `false`"}, // optional, but given
    {"path=a&limit=", "cannot parse integer from empty string"},
    {"path=a&limit=x1", "invalid digit found in string"},
    {"path=a&limit=1x", "invalid digit found in string"},
    {"path=a&limit=%2B", "invalid digit found in string"},
    {"path=a&limit=-", "invalid digit found in string"},
    {"path=a&limit=%2B-5", "invalid digit found in string"},
    {"path=a&limit=+5", "invalid digit found in string"}, // "+" is a space in a query
    {"path=a&limit=1.0", "invalid digit found in string"},
    {"path=a&min_size=-1", "invalid digit found in string"},
    {"path=a&min_size=18446744073709551616", "number too large to fit in target type"},
    {"path=a&limit=9223372036854775808", "number too large to fit in target type"},
    {"path=a&limit=-9223372036854775809", "number too small to fit in target type"},
    {"path=a&level=256", "number too large to fit in target type"},
    {"path=a&level=99999999999999999999x", "number too large to fit in target type"},
    // The pairs are walked in order; missing fields come after the walk.
    {"limit=x&path=a&path=b", "invalid digit found in string"},
    {"limit=1&limit=x", "duplicate field `limit`"},
    {"dirs_only=no", "provided string was not `true` or `false`"},
};

TEST(QueryReader, RejectsWithTheReasonOfTheFirstMisfit) {
    for (const auto& c : REJECTED)
        EXPECT_EQ(rejection_of<Probe>(c.query), "Failed to deserialize query string: " + std::string(c.reason))
            << c.query;
}

TEST(QueryReader, MissingFieldsAreReportedInDeclarationOrder) {
    // The first and last queries lack a field that comes first in the description. With "x=1" both
    // are missing, and only a is named.
    EXPECT_EQ(rejection_of<TwoRequired>("b=1"), "Failed to deserialize query string: missing field `a`");
    EXPECT_EQ(rejection_of<TwoRequired>("a=1"), "Failed to deserialize query string: missing field `b`");
    EXPECT_EQ(rejection_of<TwoRequired>("x=1"), "Failed to deserialize query string: missing field `a`");
}

struct TextCase {
    std::string_view query;
    std::string_view path;
};

// A pair is split at its first "=", so "path=a=b" keeps the second one in the value. Empty pairs
// between "&" signs are skipped, and a pair with an empty key counts as unknown.
const TextCase TEXTS[] = {
    {"path=%2Fx+y&other=1", "/x y"},
    {"path", ""},
    {"path=", ""},
    {"&&path=a&&", "a"},
    {"path=a=b", "a=b"},
    {"path=%zz%4", "%zz%4"},           // broken escapes stay as they are
    {"path=%2B%26%3D", "+&="},         // escaped separators are text
    {"path=%FF%FEa", "\uFFFD\uFFFDa"}, // bad UTF-8 becomes U+FFFD
    {"path=%E2%82", "\uFFFD"},         // one for a cut-off sequence
    {"path=caf%C3%A9", "café"},
    {"=x&path=a&unknown=%FF&x", "a"},
};

TEST(QueryReader, DecodesTextAsFormData) {
    for (const auto& c : TEXTS)
        EXPECT_EQ(parse_query<PathQuery>(c.query).path, c.path) << c.query;
}

TEST(QueryReader, ConvertsFlagsAndIntegers) {
    // "%2B5" decodes to "+5", and a leading plus is accepted, giving 5. min_size and level sit at
    // the largest value of their types.
    auto probe =
        parse_query<Probe>("path=a&dirs_only=true&recursive=false&min_size=18446744073709551615&limit=%2B5&level=255");
    EXPECT_TRUE(probe.dirs_only);
    EXPECT_EQ(probe.recursive, false);
    EXPECT_EQ(probe.min_size, UINT64_MAX);
    EXPECT_EQ(probe.limit, 5);
    EXPECT_EQ(probe.level, 255);
    // The magnitude of this number is one more than INT64_MAX, so reading the digits as a positive
    // i64 and negating afterwards would overflow.
    EXPECT_EQ(parse_query<Probe>("path=a&limit=-9223372036854775808").limit, INT64_MIN);
}

TEST(QueryReader, AbsentOptionalsStayAbsentAndEmptyTextIsText) {
    auto bare = parse_query<Probe>("path=a");
    EXPECT_FALSE(bare.dirs_only);
    EXPECT_EQ(bare.query, std::nullopt);
    EXPECT_EQ(bare.recursive, std::nullopt);
    EXPECT_EQ(bare.min_size, std::nullopt);
    // A key given with an empty value is present: the optional holds an empty string, unlike the
    // absent key above.
    EXPECT_EQ(parse_query<Probe>("path=a&query=").query, "");
}

} // namespace
} // namespace corvila::http
