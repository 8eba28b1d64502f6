// /api/categories through the real server.
#include "support/route_harness.hpp"

#include <gtest/gtest.h>

using namespace corvila::test;

namespace {

// The two rows present from the start, without the enclosing brackets, so that a test can append
// the categories it created before closing the array.
const std::string SEEDED = R"({"id":"default","name":"Default","created_at":"1970-01-01T00:00:00Z"},)"
                           R"({"id":"ai","name":"AI","created_at":"1970-01-01T00:00:00Z"})";

// The id and the time differ on every run, so they are left as the {uuid} and {time} patterns.
std::string category(const std::string& name) {
    return R"({"id":"{uuid}","name":)" + json_text(name) + R"(,"created_at":"{time}"})";
}

const Expect EXISTS{409, R"({"error":"a category with that name already exists"})"};
const Expect REQUIRED{400, R"({"error":"name is required"})"};

} // namespace

// Names are trimmed, unique by exact comparison, and listed "Default" first, then byte
// by byte ("AI" before small initials; "default" is an ordinary name).
TEST(CategoriesRoutes, CreateTrimsRefusesTakenNamesAndListsDefaultFirst) {
    RouteHarness h;
    // The trim covers Unicode blanks: U+00A0 and U+3000 around "Travel" leave the taken name, and
    // alone they leave nothing. U+200B is not white space, so it is accepted as a name. In the
    // byte order of the listing T, W, d and t come first and U+200B last, because its UTF-8 form
    // starts with 0xE2.
    h.expect_cases({
        {{"GET", "/api/categories"}, {200, "[" + SEEDED + "]"}},
        {{"POST", "/api/categories", R"({"name":"  Travel\t"})"}, {200, category("Travel")}},
        {{"POST", "/api/categories", R"({"name":"Travel"})"}, EXISTS},
        {{"POST", "/api/categories", R"({"name":"\u00a0Travel\u3000"})"}, EXISTS},
        {{"POST", "/api/categories", R"({"name":"travel"})"}, {200, category("travel")}},
        {{"POST", "/api/categories", R"({"name":"Default"})"}, EXISTS},
        {{"POST", "/api/categories", R"({"name":"AI"})"}, EXISTS},
        {{"POST", "/api/categories", R"({"name":"default"})"}, {200, category("default")}},
        {{"POST", "/api/categories", R"({"name":"Work","extra":[1]})"}, {200, category("Work")}},
        {{"POST", "/api/categories", R"({"name":"\u200b"})"}, {200, category("\u200b")}},
        {{"POST", "/api/categories", R"({"name":" \u00a0\u3000\n"})"}, REQUIRED},
        {{"POST", "/api/categories", R"({"name":""})"}, REQUIRED},
        {{"GET", "/api/categories"},
         {200, "[" + SEEDED + "," + category("Travel") + "," + category("Work") + "," + category("default") + "," +
                   category("travel") + "," + category("\u200b") + "]"}},
    });
    // Two seeded rows plus the five accepted names, so none of the refused requests left a row.
    EXPECT_EQ(h.column("SELECT count(*) FROM categories"), std::vector<std::string>{"7"});
}

TEST(CategoriesRoutes, RefusalsComeFromTheSessionCheckAndTheBodyReader) {
    RouteHarness h;
    // An empty token stands for a call without the authorization header, as the expected message
    // shows.
    EXPECT_EQ(h.call({"GET", "/api/categories"}, "").body, R"({"error":"missing authorization header"})");
    EXPECT_EQ(h.call({"POST", "/api/categories", R"({"name":"x"})"}, "").status, 401);
    // A missing field is reported at the closing brace, the 11th character here, while a wrong
    // type is reported at the value itself, the 7 at column 9.
    h.expect_cases({
        {{"POST", "/api/categories", R"({"nom":"x"})"},
         {422, "Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 11"}},
        {{"POST", "/api/categories", R"({"name":7})"},
         {422, "Failed to deserialize the JSON body into the target type: name: invalid type: integer `7`, expected a "
               "string at line 1 column 9"}},
    });
    // Both the token and the body are good here, so the absent content type is the only ground for
    // refusal.
    const auto plain = h.call_with_headers({"POST", "/api/categories", R"({"name":"x"})"}, "", h.account().token);
    EXPECT_EQ(plain.status, 415);
    EXPECT_EQ(plain.body, "Expected request with `Content-Type: application/json`");
    // Only the seeded pair remains after all the refusals.
    EXPECT_EQ(h.column("SELECT count(*) FROM categories"), std::vector<std::string>{"2"});
}
