/*
 * Pins down how parse_json turns a request body into a described record, and the exact text of its
 * refusals. Describe specializations tie JSON keys to struct members, parse_json walks the text by
 * them, and a Rejection carries the status and message. Broken syntax gives 400 and well-formed
 * JSON of the wrong shape gives 422, each with the member path where known and the line and
 * column. The last tests cover the nesting limit, which must hold for typed, free-form and skipped
 * values alike.
 */
#include "http/readers/json_parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvila::http {
namespace {

// Both members are required: neither is optional nor marked or_default.
struct Tagged {
    std::string path;
    std::string tag;
};

struct Inner {
    std::string name;
    std::vector<std::int64_t> values;
};

// Covers the ways a field may be left out. An optional accepts a missing key or null; flag and
// items are marked or_default, so they may be missing, but a null flag is refused; path must be
// given.
struct Body {
    std::string path;
    std::optional<std::int64_t> count;
    std::optional<std::uint8_t> level;
    bool flag = false;
    std::optional<double> ratio;
    std::vector<Inner> items;
    std::optional<nlohmann::ordered_json> meta;
};

} // namespace

// The name appears in messages such as "expected struct Tagged". Specializations have to stand in
// the namespace of the primary template and before the first use, which is why the unnamed
// namespace closes above and opens again below.
template <> struct Describe<Tagged> {
    static constexpr std::string_view name = "Tagged";
    static constexpr auto fields = std::make_tuple(field("path", &Tagged::path), field("tag", &Tagged::tag));
};

template <> struct Describe<Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = std::make_tuple(field("name", &Inner::name), field("values", &Inner::values));
};

template <> struct Describe<Body> {
    static constexpr auto fields =
        std::make_tuple(field("path", &Body::path), field("count", &Body::count), field("level", &Body::level),
                        field("flag", &Body::flag).or_default(), field("ratio", &Body::ratio),
                        field("items", &Body::items).or_default(), field("meta", &Body::meta));
};

namespace {

constexpr std::string_view SYNTAX = "Failed to parse the request body as JSON: ";
constexpr std::string_view MISFIT = "Failed to deserialize the JSON body into the target type: ";

// Joins status and body into one string so that a single comparison checks both. Accepted input
// gives a text no expected rejection can equal, and any other exception passes through and fails
// the test.
template <typename T> std::string rejection_of(std::string_view body) {
    try {
        parse_json<T>(body);
    } catch (const Rejection& rejection) {
        return std::to_string(rejection.status) + " " + rejection.body;
    }
    return "(accepted)";
}

// The status is tied to the prefix here: a syntax error is 400, a misfit is 422.
std::string syntax(std::string_view reason) { return "400 " + std::string(SYNTAX) + std::string(reason); }
std::string misfit(std::string_view reason) { return "422 " + std::string(MISFIT) + std::string(reason); }

struct Case {
    std::string_view body;
    std::string expected;
};

TEST(JsonReader, RejectsBodiesThatAreNotJson) {
    // Columns count bytes on the current line up to the point of failure, and a newline starts
    // again at 0. In the third case the text is 22 bytes long and ends too soon, hence column 22.
    // The member path is put in front once the colon after a key is read, so a missing comma
    // between members has no prefix, while one inside the array of "x" has. Unknown members such
    // as "x" are still checked for syntax.
    const Case cases[] = {
        {"", syntax("EOF while parsing a value at line 1 column 0")},
        {"  \n ", syntax("EOF while parsing a value at line 2 column 1")},
        {"{\"path\":\"/a\",\"tag\":\"x\"", syntax("EOF while parsing an object at line 1 column 22")},
        {"{\"path\":", syntax("path: EOF while parsing a value at line 1 column 8")},
        {"{\"path\":\"/a", syntax("path: EOF while parsing a string at line 1 column 11")},
        {"{\"path\":\"/a\" \"tag\":\"x\"}", syntax("expected `,` or `}` at line 1 column 14")},
        {"{\"path\":\"/a\",}", syntax("trailing comma at line 1 column 14")},
        {"{\"path\" \"/a\"}", syntax("expected `:` at line 1 column 9")},
        {"{path:1}", syntax("key must be a string at line 1 column 2")},
        {"{\"path\":x}", syntax("path: expected value at line 1 column 9")},
        {"{\"path\":\"a\x01\"}",
         syntax("path: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11")},
        {"{\"path\":\"\\q\"}", syntax("path: invalid escape at line 1 column 11")},
        {"{\"path\":\"\\u12G4\"}", syntax("path: invalid escape at line 1 column 14")},
        {"{\"path\":\"\\ud800\"}", syntax("path: unexpected end of hex escape at line 1 column 16")},
        {"{\"path\":\"\\udc00\"}", syntax("path: lone leading surrogate in hex escape at line 1 column 15")},
        {"{\"path\":\"\xFF\"}", syntax("path: invalid unicode code point at line 1 column 11")},
        {"{\"x\":tru}", syntax("x: expected ident at line 1 column 9")},
        {"{\"x\":[1,]}", syntax("x: trailing comma at line 1 column 9")},
        {"{\"x\":[1 2]}", syntax("x: expected `,` or `]` at line 1 column 9")},
        {"{\"path\":\"/a\",\"count\":01}", syntax("count: invalid number at line 1 column 23")},
        {"{\"path\":\"/a\",\"count\":-}", syntax("count: invalid number at line 1 column 23")},
        {"{\"path\":\"/a\",\"count\":1.}", syntax("count: invalid number at line 1 column 24")},
        {"{\"path\":\"/a\",\"count\":1e}", syntax("count: invalid number at line 1 column 24")},
        {"{\"path\":\"/a\",\"count\":1e400}", syntax("count: number out of range at line 1 column 26")},
        {"{\"path\":\"/a\",\"meta\":{\"b\":[1,{\"c\":tru}]}}",
         syntax("meta.b[1].c: expected ident at line 1 column 37")},
        {"{\n  \"path\": \"/a\",\n  \"tag\": @\n}", syntax("tag: expected value at line 3 column 10")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rejection_of<Body>(c.body), c.expected) << c.body;
}

TEST(JsonReader, RejectsJsonThatDoesNotFitTheRecord) {
    // A missing field is reported at the closing brace, byte 13 in the first case. A repeated key
    // is reported right after the key, at 13 + 6 = 19, before its value is read. A wrong scalar is
    // placed at its end, but a wrong array or object before its bracket: for "[[[[" that is column
    // 0, so the misfit is reported and the broken syntax behind it is not.
    const Case tagged[] = {
        {R"({"path":"/a"})", misfit("missing field `tag` at line 1 column 13")},
        {R"({"path":"/a","path":"/b","tag":"x"})", misfit("duplicate field `path` at line 1 column 19")},
        {R"({"path":1,"tag":"x"})", misfit("path: invalid type: integer `1`, expected a string at line 1 column 9")},
        {R"({"path":"/a","tag":null})", misfit("tag: invalid type: null, expected a string at line 1 column 23")},
        {R"({"path":["/a"],"tag":"x"})", misfit("path: invalid type: sequence, expected a string at line 1 column 8")},
        {R"({"path":{"a":1},"tag":"x"})", misfit("path: invalid type: map, expected a string at line 1 column 8")},
        {"[[[[", misfit("invalid type: sequence, expected struct Tagged at line 1 column 0")},
        {R"("x")", misfit(R"(invalid type: string "x", expected struct Tagged at line 1 column 3)")},
        {"{\n\"path\": \"/a\"\n}", misfit("missing field `tag` at line 3 column 1")},
    };
    for (const auto& c : tagged)
        EXPECT_EQ(rejection_of<Tagged>(c.body), c.expected) << c.body;

    // Spelling and size decide the kind of number. A fraction, an exponent or "-0" makes it
    // floating point, even if the value is whole. 9223372036854775808 still fits an unsigned
    // 64-bit integer, so it is an "invalid value" for i64, while 18446744073709551616 fits no
    // 64-bit integer and is named as floating point, an "invalid type". Array positions in the
    // path count from 0.
    const Case body[] = {
        {R"({"path":"/a","count":1.0})",
         misfit("count: invalid type: floating point `1.0`, expected i64 at line 1 column 24")},
        {R"({"path":"/a","count":1e3})",
         misfit("count: invalid type: floating point `1000.0`, expected i64 at line 1 column 24")},
        {R"({"path":"/a","count":-0})",
         misfit("count: invalid type: floating point `-0.0`, expected i64 at line 1 column 23")},
        {R"({"path":"/a","count":18446744073709551616})",
         misfit("count: invalid type: floating point `18446744073709551616.0`, expected i64 at line 1 column 41")},
        {R"({"path":"/a","count":9223372036854775808})",
         misfit("count: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 40")},
        {R"({"path":"/a","count":"5"})",
         misfit(R"(count: invalid type: string "5", expected i64 at line 1 column 24)")},
        {R"({"path":"/a","count":"a\"\n"})",
         misfit(R"(count: invalid type: string "a\"\n", expected i64 at line 1 column 28)")},
        {R"({"path":"/a","level":300})",
         misfit("level: invalid value: integer `300`, expected u8 at line 1 column 24")},
        {R"({"path":"/a","level":-1})", misfit("level: invalid value: integer `-1`, expected u8 at line 1 column 23")},
        {R"({"path":"/a","flag":1})",
         misfit("flag: invalid type: integer `1`, expected a boolean at line 1 column 21")},
        {R"({"path":"/a","flag":null})", misfit("flag: invalid type: null, expected a boolean at line 1 column 24")},
        {R"({"path":"/a","ratio":true})",
         misfit("ratio: invalid type: boolean `true`, expected f64 at line 1 column 25")},
        {R"({"path":"/a","items":{}})", misfit("items: invalid type: map, expected a sequence at line 1 column 21")},
        {R"({"path":"/a","items":[{"name":"x","values":[1,2,"3"]}]})",
         misfit(R"(items[0].values[2]: invalid type: string "3", expected i64 at line 1 column 51)")},
        {R"({"path":"/a","items":[{"name":"x","values":[]},{"values":[]}]})",
         misfit("items[1]: missing field `name` at line 1 column 60")},
        {R"({"path":"/a","items":[5]})",
         misfit("items[0]: invalid type: integer `5`, expected struct Inner at line 1 column 23")},
    };
    for (const auto& c : body)
        EXPECT_EQ(rejection_of<Body>(c.body), c.expected) << c.body;
}

TEST(JsonReader, ReadsTheFirstValueAndSkipsUnknownMembers) {
    for (std::string_view text : {
             R"({"path":"/a","tag":"x","extra":1})",
             R"({"path":"/a","tag":"x"} and then anything [[[)",
             R"({"path":"/a","tag":"x"}{"path":)",
             " \r\n\t{ \"path\" : \"/a\" , \"tag\" : \"x\" } ",
             R"({"extra":{"deep":[1,-2.5e-3,true,false,null,"s\u00e9"]},"path":"/a","tag":"x"})",
             "{\"extra\":\"\xFF\",\"path\":\"/a\",\"tag\":\"x\"}", // skipped text is not decoded
             R"({"pa\u0074h":"/a","tag":"x"})",
         }) {
        auto tagged = parse_json<Tagged>(text);
        EXPECT_EQ(tagged.path, "/a") << text;
        EXPECT_EQ(tagged.tag, "x") << text;
    }
}

TEST(JsonReader, FitsValuesIntoTheirFields) {
    auto body = parse_json<Body>(
        R"({"path":"\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t","count":-9223372036854775808,"level":255,"flag":true,)"
        R"("ratio":2,"items":[{"name":"n","values":[0,-1,9007199254740993]}],"meta":{"b":1,"a":[null],"b":2}})");
    EXPECT_EQ(body.path, "é😀/\"\\\b\f\n\r\t");
    EXPECT_EQ(body.count, INT64_MIN);
    EXPECT_EQ(body.level, 255);
    EXPECT_TRUE(body.flag);
    EXPECT_EQ(body.ratio, 2.0);
    ASSERT_EQ(body.items.size(), 1u);
    EXPECT_EQ(body.items[0].name, "n");
    EXPECT_EQ(body.items[0].values, (std::vector<std::int64_t>{0, -1, 9007199254740993}));
    ASSERT_TRUE(body.meta);
    EXPECT_EQ(body.meta->dump(), R"({"b":2,"a":[null]})"); // a repeated key keeps its place, takes the last value

    // A null meta becomes an absent optional and not a JSON null. The missing flag and items take
    // their defaults.
    auto nulls = parse_json<Body>(R"({"path":"","count":null,"level":null,"ratio":null,"meta":null})");
    EXPECT_EQ(nulls.count, std::nullopt);
    EXPECT_EQ(nulls.level, std::nullopt);
    EXPECT_EQ(nulls.ratio, std::nullopt);
    EXPECT_EQ(nulls.meta, std::nullopt);
    EXPECT_FALSE(nulls.flag);
    EXPECT_TRUE(nulls.items.empty());
}

// Balanced brackets, so any refusal comes from the depth and not from the syntax.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, LimitsNestingTo128Levels) {
    // The record itself is the first level.
    const std::string head = R"({"path":"/a","tag":"x","extra":)";
    // The record counts as level 1, so 127 brackets reach exactly 128 and pass. One more makes
    // 129, and the error is placed at that last opening bracket, head.size() + 128.
    EXPECT_EQ(parse_json<Tagged>(head + nested(127) + "}").tag, "x");
    EXPECT_EQ(rejection_of<Tagged>(head + nested(128) + "}"),
              syntax("extra: recursion limit exceeded at line 1 column " + std::to_string(head.size() + 128)));
    // With no record around it, a bare value may use all 128 levels itself.
    EXPECT_TRUE(parse_json<nlohmann::ordered_json>(nested(128)).is_array());
    EXPECT_EQ(rejection_of<nlohmann::ordered_json>(nested(129)).substr(0, 4), "400 ");
}

TEST(JsonReader, StopsEarlyOnAHugeRunOfOpeningBrackets) {
    // Without a depth limit, a reader that recursed once per bracket would run out of stack on 20
    // million of them.
    const std::string brackets(20'000'000, '[');
    // The record refuses a sequence before consuming the first bracket, so this is a 422 and the
    // depth limit is not reached.
    EXPECT_EQ(rejection_of<Tagged>(brackets),
              misfit("invalid type: sequence, expected struct Tagged at line 1 column 0"));
    // The record is the first level, so its members' brackets fail at the 128th.
    const std::pair<std::string, std::size_t> deep[] = {
        {R"({"path":"/a","meta":)" + brackets, 20 + 128},
        {R"({"path":"/a","skipped":)" + brackets, 23 + 128},
    };
    // 20 and 23 are the lengths of the text before the brackets. One member is read into meta, the
    // other is unknown and skipped, and both must stop at the same depth.
    for (const auto& [text, column] : deep) {
        auto rejection = rejection_of<Body>(text);
        // Only the start and end are compared, because the member path stands in between. Failure
        // messages are cut to 100 characters to stay readable.
        EXPECT_TRUE(rejection.starts_with("400 ")) << rejection.substr(0, 100);
        EXPECT_TRUE(rejection.ends_with(": recursion limit exceeded at line 1 column " + std::to_string(column)))
            << rejection.substr(0, 100);
    }
    // The two outer levels are typed vectors and the rest is free-form JSON. Both must share one
    // depth count, or the error would not fall at bracket 129.
    EXPECT_TRUE(rejection_of<std::vector<std::vector<nlohmann::ordered_json>>>(brackets).ends_with(
        ": recursion limit exceeded at line 1 column 129"));
}

} // namespace
} // namespace corvila::http
