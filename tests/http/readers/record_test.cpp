/*
 * Checks that structs described by a Describe specialization convert to JSON and back. The tuple
 * of fields drives both directions: its order sets the order of the written members, and each
 * field knows whether it is required. Point and Shape cover nested records, lists, optionals and
 * free-form JSON.
 */
#include "http/readers/form.hpp"
#include "http/readers/json_parse.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/to_json.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvila::http {
namespace {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The member zeta stands before alpha so that sorted output would differ from declaration order.
struct Shape {
    std::string zeta;
    std::optional<std::uint64_t> alpha;
    bool closed = false;
    double scale = 0;
    std::vector<Point> points;
    nlohmann::ordered_json extra;
};

} // namespace

// A specialization has to sit in a namespace enclosing its template, so the unnamed namespace is
// closed before this line and reopened later.
template <> struct Describe<Point> {
    static constexpr auto fields = std::make_tuple(field("x", &Point::x), field("y", &Point::y));
};

template <> struct Describe<Shape> {
    static constexpr auto fields =
        std::make_tuple(field("zeta", &Shape::zeta), field("alpha", &Shape::alpha), field("closed", &Shape::closed),
                        field("scale", &Shape::scale), field("points", &Shape::points), field("extra", &Shape::extra));
};

namespace {

TEST(RecordJson, WritesMembersInDeclarationOrder) {
    Shape shape{"z", std::nullopt, true, 0.5, {{1, -2}, {3, 4}}, nlohmann::ordered_json::parse(R"({"k":[1]})")};
    EXPECT_EQ(
        util::to_json_text(to_json(shape)),
        R"({"zeta":"z","alpha":null,"closed":true,"scale":0.5,"points":[{"x":1,"y":-2},{"x":3,"y":4}],"extra":{"k":[1]}})");
    // Too large for a signed 64-bit integer and not exact as a double, so the digits survive only
    // as an unsigned integer.
    shape.alpha = UINT64_MAX;
    EXPECT_EQ(to_json(shape)["alpha"].dump(), "18446744073709551615");
    EXPECT_EQ(to_json(std::vector<PathQuery>{{"/a"}}).dump(), R"([{"path":"/a"}])");
}

TEST(RecordJson, ReadsBackWhatItWrites) {
    Shape shape{"é", 7, false, -1.25, {{0, 0}}, nullptr};
    auto text = util::to_json_text(to_json(shape));
    // Shape has no operator==, so the round trip is compared as text.
    EXPECT_EQ(util::to_json_text(to_json(parse_json<Shape>(text))), text);
}

TEST(RecordDescription, TellsRequiredFields) {
    constexpr auto& fields = Describe<Shape>::fields;
    static_assert(std::get<0>(fields).required());
    static_assert(!std::get<1>(fields).required()); // optional
    static_assert(field_count<Shape> == 6);
    static_assert(!field("closed", &Shape::closed).or_default().required());
}

} // namespace
} // namespace corvila::http
