// /api/comments through the real server, with two accounts.
#include "support/route_harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvila::test;
using Json = nlohmann::ordered_json;

namespace {

// Path and text are escaped by the JSON library, so a case can pass blanks or non-ASCII text as
// plain strings.
std::string comment_body(const std::string& path, const std::string& body) {
    return Json{{"path", path}, {"body", body}}.dump();
}
// The expected record of one comment. The username is read from the Account at the time of the
// call, so changing the Account changes what later cases expect.
std::string comment(const Account& author, const std::string& path, const std::string& body) {
    return R"({"id":"{uuid}","path":)" + json_text(path) + R"(,"author_id":")" + author.id + R"(","author_username":)" +
           json_text(author.username) + R"(,"body":)" + json_text(body) + R"(,"created_at":"{time}"})";
}

} // namespace

// The body is checked before the path; texts are kept as sent; the listing is newest
// first, of that exact path, with each author's name as it is now.
TEST(CommentsRoutes, AddAndListNewestFirstWithTheAuthorsCurrentName) {
    RouteHarness h;
    const Account& guest = h.account();
    // A copy and not a reference, because its username is altered below to follow the database.
    Account other = h.add_account("other");
    // With both fields blank the answer names the body, which shows the order of the checks. Blank
    // includes U+3000 and U+00A0, yet the spaces in front of "first" are kept.
    h.expect_cases({
        {{"POST", "/api/comments", comment_body(" ", " ")}, {400, R"({"error":"body cannot be empty"})"}},
        {{"POST", "/api/comments", comment_body("/a", "\u3000")}, {400, R"({"error":"body cannot be empty"})"}},
        {{"POST", "/api/comments", comment_body("\u00a0", "hi")}, {400, R"({"error":"path is required"})"}},
        {{"POST", "/api/comments", comment_body("/a", "  first")}, {200, comment(guest, "/a", "  first")}},
        {{"POST", "/api/comments", comment_body("/a/b", "below")}, {200, comment(guest, "/a/b", "below")}},
    });
    h.expect_cases({{{"POST", "/api/comments", comment_body("/a", "second")}, {200, comment(other, "/a", "second")}}},
                   other.token);
    // Only the users row changes. The listing can show the new name for an older comment only if
    // it looks the author up when it is read.
    h.sql("UPDATE users SET username = 'renamed' WHERE id = '" + other.id + "'");
    other.username = "renamed";
    // "/a/b" has a comment too but is left out, and "/a/" finds nothing, so paths are compared
    // whole, with no trailing slash removed.
    h.expect_cases({
        {{"GET", "/api/comments?path=/a"},
         {200, "[" + comment(other, "/a", "second") + "," + comment(guest, "/a", "  first") + "]"}},
        {{"GET", "/api/comments?path=/a/"}, {200, "[]"}},
    });
}

// Only the author deletes; an unknown id is 404 whoever asks; the clear takes every
// author's comments.
TEST(CommentsRoutes, OnlyTheAuthorDeletesButClearTakesEveryones) {
    RouteHarness h;
    const Account other = h.add_account("other");
    // A call without a token argument acts as the harness account, so this comment is its own and
    // the next one belongs to the other account.
    const std::string mine = Json::parse(h.call({"POST", "/api/comments", comment_body("/a", "mine")}).body).at("id");
    const std::string theirs =
        Json::parse(h.call({"POST", "/api/comments", comment_body("/a", "theirs")}, other.token).body).at("id");
    // The caller is the harness account throughout. Its own comment goes once, and the repeat
    // finds no row and is 404, where a foreign comment that exists is 403.
    h.expect_cases({
        {{"DELETE", "/api/comments/" + theirs}, {403, R"({"error":"only the comment's author can delete it"})"}},
        {{"DELETE", "/api/comments/unknown"}, {404, R"({"error":"comment not found"})"}},
        {{"DELETE", "/api/comments/" + mine}, {200, R"({"deleted":true})"}},
        {{"DELETE", "/api/comments/" + mine}, {404, R"({"error":"comment not found"})"}},
    });
    // The refused delete left the other author's comment in place.
    EXPECT_EQ(h.column("SELECT id FROM file_comments"), std::vector<std::string>{theirs});
    ASSERT_EQ(h.call({"POST", "/api/comments", comment_body("/b", "again")}).status, 200);
    // What is left is one comment from each account, on two different paths, so the count of 2
    // shows that neither author nor path limits the clear.
    h.expect_cases({
        {{"DELETE", "/api/comments/all"}, {200, R"({"deleted":2})"}},
        {{"DELETE", "/api/comments/all"}, {200, R"({"deleted":0})"}},
    });
}
