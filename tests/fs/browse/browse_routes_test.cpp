// GET /api/fs/list, /children, /search and /info through the whole back end.
#include "fs/browse/browse.hpp"
#include "fs/browse/browse_support.hpp"
#include "support/backend_fixture.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

using namespace corvila;
using namespace corvila::test;
namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Percent-encodes a path for use in a query but leaves "/" as it is: "/a b" becomes "/a%20b".
std::string encoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // char may be signed, and a negative value is not allowed in isalnum and would give a
        // wrong index after the shift. As unsigned, byte 0xC3 splits into 12 and 3 and is written
        // "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

class BrowseRoutes : public ::testing::Test {
protected:
    // Sends one GET, with the guest's token unless signed_in is false. If there is no response it
    // records a failure and returns an empty one, so the caller's own checks still run; an ASSERT
    // cannot be used in a function that returns a value.
    RawResponse get(const std::string& target, bool signed_in = true) {
        const std::string auth = signed_in ? "authorization: Bearer " + token + "\r\n" : "";
        auto r = raw_request(backend.port(), request_text("GET", target, backend.port(), auth));
        EXPECT_TRUE(r.has_value()) << target;
        return r.value_or(RawResponse{});
    }
    std::string root() const { return dir.path().string(); }

    TempDir dir;
    BackendFixture backend;
    // Has to stay below backend: members are initialised in the order they are declared, and this
    // one asks the backend for its token.
    std::string token = backend.guest_token();
};

} // namespace

TEST_F(BrowseRoutes, ListsAFolderAsItsCoreDoes) {
    stdfs::create_directory(dir / "Z");
    write_file(dir / "b.txt", "bb");
    write_file(dir / "A", "");
    const auto r = get("/api/fs/list?path=" + encoded(root()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The expected body is built from the same functions that read and write entries, so the
    // comparison covers what the route adds around them, down to the byte.
    http::JsonWriter expected;
    expected.begin_array();
    for (const auto& e : fs::read_dir_entries(root(), false))
        fs::write_json(expected, e);
    expected.end_array();
    EXPECT_EQ(r.body, expected.text());
    // The folder "Z" comes before the file "A", so folders are listed ahead of files.
    EXPECT_EQ(Json::parse(r.body)[0]["name"], "Z");

    const auto folders = get("/api/fs/children?path=" + encoded(root()) + "&dirs_only=true");
    EXPECT_EQ(Json::parse(folders.body).size(), 1u);
    // Without dirs_only the answer is the same as that of list.
    EXPECT_EQ(get("/api/fs/children?path=" + encoded(root())).body, expected.text());
}

TEST_F(BrowseRoutes, ReadsTheQueryByTheSharedRules) {
    const std::string p = encoded(root());
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    // A query that cannot be read gives 400 in plain text, while a path that does not exist gives
    // 404 in JSON. "path" without "=" counts as an empty path, not as a missing one. "+" stands
    // for a space, so "/x+y/" is looked up as "/x y/". A %00 stays part of the path: cut off
    // there, root + "%00/etc" would name the existing root folder and be listed.
    const Case cases[] = {
        {"/api/fs/children?path=" + p + "&dirs_only=1", 400,
         "Failed to deserialize query string: provided string was not `true` or `false`"},
        {"/api/fs/list?path=" + p + "&path=" + p, 400, "Failed to deserialize query string: duplicate field `path`"},
        {"/api/fs/info", 400, "Failed to deserialize query string: missing field `path`"},
        {"/api/fs/search?path=" + p + "&min_size=abc", 400,
         "Failed to deserialize query string: invalid digit found in string"},
        {"/api/fs/search?path=" + p + "&recursive=yes", 400,
         "Failed to deserialize query string: provided string was not `true` or `false`"},
        {"/api/fs/list?path", 404, R"({"error":"path not found: "})"},
        {"/api/fs/list?path=" + p + "/x+y/", 404, R"({"error":"path not found: )" + root() + R"(/x y/"})"},
        {"/api/fs/list?path=" + p + "%00/etc", 404, R"({"error":"path not found: )" + root() + R"(\u0000/etc"})"},
        {"/api/fs/info?path=" + p + "%00", 404, R"({"error":"path not found: )" + root() + R"(\u0000"})"},
    };
    for (const auto& c : cases) {
        const auto r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        if (c.status == 400) {
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        }
    }
    // The session check comes before the query.
    for (const char* route : {"list", "children", "search", "info"})
        EXPECT_EQ(get(std::string("/api/fs/") + route, false).status, 401) << route;
}

TEST_F(BrowseRoutes, StreamsBigListings) {
    for (int i = 0; i < 5000; ++i)
        write_file(dir / ("entry " + std::to_string(i)), "");
    const auto r = get("/api/fs/list?path=" + encoded(root()));
    // A listing this long goes out in chunks, without a length given up front.
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    const auto list = Json::parse(r.body);
    ASSERT_EQ(list.size(), 5000u);
    // Names are ordered as text and not by number, so "entry 999" comes after "entry 4999" and
    // ends the list.
    EXPECT_EQ(list[0]["name"], "entry 0");
    EXPECT_EQ(list[4999]["name"], "entry 999");
}

TEST_F(BrowseRoutes, SearchesWithFilters) {
    write_file(dir / "a.JPG", "abc");
    write_file(dir / "b.png", "0123456789");
    write_file(dir / "c.gif", "");
    // The extensions decode to "jpg, PNG" and match without regard to case or to the space after
    // the comma. %2B3 decodes to "+3", which is read as 3; a bare "+" would have become a space.
    // The limit is inclusive, as a.JPG has just 3 bytes. The unknown parameter is ignored.
    const auto r = get("/api/fs/search?path=" + encoded(root()) + "&extensions=jpg,%20PNG&min_size=%2B3&unknown=1");
    EXPECT_EQ(r.status, 200);
    const auto body = Json::parse(r.body);
    // ordered_json keeps the keys as they stood in the body, so this checks their order as well as
    // their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"entries", "truncated"}));
    // A set, because the order of the hits is not part of this test.
    std::set<std::string> names;
    for (const auto& e : body["entries"])
        names.insert(e["name"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"a.JPG", "b.png"}));
    EXPECT_EQ(body["truncated"], false);
    EXPECT_EQ(get("/api/fs/search?path=" + encoded(root()) + "/a.JPG").body,
              R"({"error":"not a directory: )" + root() + R"(/a.JPG"})");
}

TEST_F(BrowseRoutes, GivesEntryInformation) {
    stdfs::create_directories(dir / "top" / "sub");
    write_file(dir / "top" / "ten", "0123456789");
    write_file(dir / "top" / "sub" / "five", "12345");
    ::chmod((dir / "top").c_str(), 0750);
    // The trailing slash is kept in the path that comes back but does not show in the name.
    const auto r = get("/api/fs/info?path=" + encoded(root() + "/top/"));
    EXPECT_EQ(r.status, 200);
    const auto info = Json::parse(r.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "is_dir", "size", "item_count", "created_at",
                                              "modified_at", "permissions"}));
    EXPECT_EQ(info["name"], "top");
    EXPECT_EQ(info["path"], root() + "/top/");
    // The bytes of the files at both levels, 10 + 5; folders add nothing.
    EXPECT_EQ(info["size"], 15);
    // Counts what lies below at both levels, "ten", "sub" and "five", but not the folder itself.
    EXPECT_EQ(info["item_count"], 3);
    EXPECT_EQ(info["permissions"], "750");
    const auto file = Json::parse(get("/api/fs/info?path=" + encoded(root() + "/top/ten")).body);
    // A file has nothing inside to count, so it is null and not 0.
    EXPECT_EQ(file["item_count"], nullptr);
    EXPECT_EQ(file["is_dir"], false);
}
