/*
 * Lays out, before a tool test, a home folder on disk and the database rows that speak of the same
 * absolute paths, then runs tools against both. SetUp creates entries first, fixes their times
 * after that, fills the tables, and finally points the home setting and the application state at
 * the result. A test then goes through expect_cases, which calls a tool, evens out birth times and
 * compares the reply text and the error flag. Arguments and expected texts both pass through
 * at_home, so cases can be written without knowing the temporary path. Swapping the window
 * replaces the state but keeps the pool, so the rows survive.
 */
#include "mcp/tools_fixture.hpp"

#include "ai/face_rows.hpp"
#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

namespace corvila::test {

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that itself contains `from` is
    // not expanded again. `from` must not be empty, since an empty text matches at any position
    // and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

void RecordingWindow::emit(const std::string& name, const std::string& payload) {
    // Throwing before the push keeps a refused event out of the log, which lets a test tell a
    // refusal from a delivery.
    if (refusal) throw std::runtime_error(*refusal);
    log.push_back(name + " " + payload);
}

void ToolsTest::SetUp() {
    MigratedDb::SetUp();
    home = dir / "home dir_%é";
    namespace fs = std::filesystem;
    fs::create_directories(home / "Docs");
    fs::create_directories(home / "Photos");
    fs::create_directories(home / "a b");
    for (int i = 1; i <= 5; ++i)
        write_text(home / "Docs" / ("d" + std::to_string(i) + ".txt"), "x");
    write_text(home / "Photos" / ".DS_Store", "");
    write_text(home / "empty.txt", "");
    // Sizes next to unit borders: 1023 is one byte short of 1 KiB, 1536 is exactly 1.5 KiB, and
    // 1048575 is one byte short of 1 MiB.
    write_text(home / "s1023.txt", std::string(1023, 'a'));
    write_text(home / "s1536.txt", std::string(1536, 'b'));
    write_text(home / "s1048575.txt", std::string(1048575, 'c'));
    write_text(home / ".hidden", "secret");
    // The length is given because the text holds zero bytes; without it the string would end after
    // "h". The six bytes are a little-endian byte order mark and "hi".
    write_text(home / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
    // A relative target is resolved from the link's own folder, so this leads to Docs inside the
    // home folder.
    fs::create_directory_symlink("Docs", home / "link");
    ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0644), 0);
    // Times are set once everything exists, because creating an entry changes the modification
    // time of its folder. The iterator does not yield its own root, hence the separate call for
    // the home folder.
    for (const auto& entry : fs::recursive_directory_iterator(home))
        set_fixed_time(entry.path());
    set_fixed_time(home);
    ::chmod((home / "s1023.txt").c_str(), 0640);
    ::chmod((home / "s1048575.txt").c_str(), 0644);

    std::string h = home.string();
    with([&](db::Connection& c) {
        c.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES ('u1', 'ana', 'x', "
                  "'2026-01-01T00:00:00+00:00')");
        c.execute("INSERT INTO categories (id, name, created_at) VALUES ('places', 'Places', '2026-01-01T00:00:00Z')");
        c.execute("INSERT INTO categories (id, name, created_at) VALUES ('work', 'Work', '2026-01-01T00:00:00Z')");
        for (const auto& [tag, category] : {std::pair{"a", "places"}, {"b", "places"}, {"c", "work"}})
            c.execute("INSERT INTO tag_categories (tag, category_id, updated_at) VALUES (?, ?, '2026-01-01T00:00:00Z')",
                      tag, category);
        const std::tuple<const char*, std::string, const char*, const char*> tags[] = {
            {"t1", h + "/s1023.txt", "a", "2026-01-01T00:00:00Z"},
            {"t2", h + "/s1023.txt", "c", "2026-01-02T00:00:00Z"},
            {"t3", h + "/s1536.txt", "b", "2026-01-01T00:00:00Z"},
            {"t4", h + "/s1536.txt", "a", "2026-01-03T00:00:00Z"},
        };
        for (const auto& [id, path, tag, at] : tags)
            c.execute("INSERT INTO file_tags (id, path, tag, created_at) VALUES (?, ?, ?, ?)", id, path, tag, at);
        c.execute("INSERT INTO file_ratings (path, rating, updated_at) VALUES (?, 4, '2026-01-01T00:00:00Z')",
                  h + "/s1023.txt");
        c.execute("INSERT INTO file_ratings (path, rating, updated_at) VALUES (?, 3, '2026-01-01T00:00:00Z')",
                  h + "/s1536.txt");
        c.execute("INSERT INTO file_groups (path, group_name, updated_at) VALUES (?, 'Trips', '2026-01-01T00:00:00Z')",
                  h + "/s1023.txt");
        c.execute("INSERT INTO file_comments (id, path, author_id, body, created_at) VALUES ('c1', ?, 'u1', 'first', "
                  "'2026-01-01T08:00:00+00:00')",
                  h + "/s1023.txt");
        c.execute("INSERT INTO file_comments (id, path, author_id, body, created_at) VALUES ('c2', ?, 'u1', 'second', "
                  "'2026-01-02T09:30:00+00:00')",
                  h + "/s1023.txt");
        c.execute("INSERT INTO bookmarks (path, created_at) VALUES (?, '2026-01-01T00:00:00+00:00')", h + "/s1023.txt");
        c.execute("INSERT INTO bookmarks (path, created_at) VALUES (?, '2026-01-02T00:00:00+00:00')", h + "/Docs");
        // Face and person refer to each other, so f1 goes in without a person, Ana is added with
        // f1 as her face, and an update closes the circle. f3 stays without a person, and no face
        // is given to Bo.
        add_face(c, {.id = "f1", .path = h + "/s1048575.txt"});
        add_person(c, "p-ana", "Ana", "f1");
        add_person(c, "p-bo", "Bo");
        c.execute("UPDATE faces SET person_id = 'p-ana' WHERE id = 'f1'");
        add_face(c, {.id = "f2", .path = h + "/s1048575.txt", .person_id = "p-ana"});
        add_face(c, {.id = "f3", .path = h + "/s1048575.txt"});
        c.execute("INSERT INTO saved_searches (id, name, filters, created_at) VALUES ('s1', 'Beach days', "
                  "'{\"tags\":[\"a\"],\"ratings\":[4]}', '2026-01-01T00:00:00+00:00')");
        c.execute("INSERT INTO saved_searches (id, name, filters, created_at) VALUES ('s2', 'Broken', 'not json', "
                  "'2026-01-02T00:00:00+00:00')");
    });
    home_env.set(h);
    use_window(window);
}

void ToolsTest::use_window(std::shared_ptr<WindowEvents> events) {
    state =
        std::make_shared<AppState>(AppState::Init{.jwt_secret = "s", .pool = pool, .window_events = std::move(events)});
}

mcp::ToolResult ToolsTest::call(const std::string& name, const std::string& args_json) {
    // The home path is put into the JSON text before parsing, so it must hold no quote or
    // backslash.
    return io.run(mcp::call_tool(*state, "u1", name, nlohmann::ordered_json::parse(at_home(args_json))));
}

void ToolsTest::expect_cases(const std::vector<ToolCase>& cases) {
    // Birth times cannot be set: "{created}" stands for whatever the line says.
    static const std::regex CREATED("created: [^\n]*");
    for (const auto& c : cases) {
        const mcp::ToolResult got = call(c.tool, c.args);
        std::string text = got.text;
        // Normalised only if the case asks for it; otherwise a "created:" line is compared as it
        // is.
        if (c.text.find("{created}") != std::string::npos)
            text = std::regex_replace(text, CREATED, "created: {created}");
        EXPECT_EQ(text, at_home(c.text)) << c.tool << " " << c.args;
        EXPECT_EQ(got.is_error, c.is_error) << c.tool << " " << c.args;
    }
}

std::string ToolsTest::at_home(std::string text) const {
    replace_all(text, "{home}", home.string());
    return text;
}

void ToolsTest::set_fixed_time(const std::filesystem::path& path) const {
    // Access and modification time are both set, on a link itself and not on its target.
    const struct timespec times[2] = {{FIXED_TIME, 0}, {FIXED_TIME, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void ToolsTest::delete_account() {
    with([](db::Connection& c) {
        // Comments name the user as their author, so they go before the user.
        c.execute("DELETE FROM file_comments");
        c.execute("DELETE FROM users WHERE id = 'u1'");
    });
}

} // namespace corvila::test
