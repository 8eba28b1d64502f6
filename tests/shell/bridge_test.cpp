/*
 * Tests the link between the page and the native side: reading a call, answering it, the secret
 * each call must carry, and the rules for arguments, commands, URLs, event names and paths. A
 * message is first checked for the nonce and only then for its command and arguments; the command
 * name is then looked up in the allow list. Refusals are thrown as CommandError, and the tests
 * compare their exact texts. Path and address helpers are tested on text alone, without touching
 * the disk or a window.
 */
#include "platform/shell/bridge.hpp"
#include "platform/shell/commands.hpp"
#include "platform/shell/config.hpp"
#include "platform/shell/event_name.hpp"
#include "platform/shell/path_text.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvila::shell {
namespace {

// Turns the outcome into text so that the cases can be compared in a table; "(parsed)" marks a
// call that was wrongly let through. An exception of another type is not caught and fails the
// test.
std::string parse_error(const char* text, const Nonce& nonce) {
    try {
        parse_call(text, nonce);
        return "(parsed)";
    } catch (const CommandError& e) {
        return e.what();
    }
}

TEST(Bridge, RefusesEveryMessageWithoutTheProcessNonce) {
    const Nonce nonce;
    const std::string other = Nonce().hex();
    ASSERT_NE(other, nonce.hex());
    // Text that is not JSON gets the same refusal as a wrong nonce, so the answer does not tell
    // them apart. The last three cases are near misses of the 32 digits: 31 of them, 33, and 31
    // followed by a NUL, which has the right length and must still not match.
    const std::string cases[] = {
        "",
        "not json",
        "[1,2]",
        R"({"cmd":"app.name","args":{}})",
        R"({"cmd":"app.name","nonce":null})",
        R"({"cmd":"app.name","nonce":")" + other + "\"}",
        R"({"cmd":"app.name","nonce":")" + nonce.hex().substr(1) + "\"}",
        R"({"cmd":"app.name","nonce":")" + nonce.hex() + "0\"}",
        R"({"cmd":"app.name","nonce":")" + nonce.hex().substr(0, 31) + "\\u0000\"}",
    };
    for (const auto& text : cases)
        EXPECT_EQ(parse_error(text.c_str(), nonce), FOREIGN_CALLER) << text;
    // A null text counts as a foreign caller too and must not be read.
    EXPECT_EQ(parse_error(nullptr, nonce), FOREIGN_CALLER);
}

TEST(Bridge, ReadsTheCommandAndItsArguments) {
    const Nonce nonce;
    const std::string n = nonce.hex();
    const auto call =
        parse_call((R"({"cmd":"open_terminal","args":{"path":"/t"},"nonce":")" + n + "\"}").c_str(), nonce);
    EXPECT_EQ(call.cmd, "open_terminal");
    EXPECT_EQ(call.args, Json({{"path", "/t"}}));
    // Absent arguments and null both become an empty object, so a handler can look up names
    // without checking for them first.
    EXPECT_EQ(parse_call((R"({"cmd":"app.name","nonce":")" + n + "\"}").c_str(), nonce).args, Json::object());
    EXPECT_EQ(parse_call((R"({"cmd":"app.name","args":null,"nonce":")" + n + "\"}").c_str(), nonce).args,
              Json::object());
    // These more telling texts are given only once the nonce has matched.
    EXPECT_EQ(parse_error((R"({"args":{},"nonce":")" + n + "\"}").c_str(), nonce), "a call must name its command");
    EXPECT_EQ(parse_error((R"({"cmd":"x","args":[1],"nonce":")" + n + "\"}").c_str(), nonce),
              "arguments of x must be an object");
}

TEST(Bridge, AnswersAreTheWrapperShape) {
    EXPECT_EQ(answer_value(nullptr), R"({"ok":true,"value":null})");
    EXPECT_EQ(answer_value(Json::array({"main"})), R"({"ok":true,"value":["main"]})");
    EXPECT_EQ(answer_error("nothing to share"), R"({"ok":false,"error":"nothing to share"})");
    // A system text that is not UTF-8 still makes an answer the page can parse.
    EXPECT_EQ(Json::parse(answer_error("bad \xff byte"))["error"], "bad \xEF\xBF\xBD byte");
}

TEST(Bridge, NoncesAreFreshAndHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        Nonce n;
        EXPECT_EQ(n.hex().size(), 32u);
        EXPECT_EQ(n.hex().find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_TRUE(n.matches(n.hex()));
        seen.insert(n.hex());
    }
    // The set drops repeats, so 32 entries mean that no two nonces were equal.
    EXPECT_EQ(seen.size(), 32u);
}

TEST(Bridge, ScriptKeepsTheNonceInItsClosure) {
    const Nonce nonce;
    const std::string script = bridge_script(nonce);
    // The quotes are part of the search, so the nonce must stand in the script as a complete
    // string literal.
    EXPECT_NE(script.find('"' + nonce.hex() + '"'), std::string::npos);
    EXPECT_EQ(script.find("window.nonce"), std::string::npos);
}

TEST(Opener, OnlyMailTelephoneAndWebUrlsLeaveForTheDesktop) {
    // The scheme is matched without regard to case. Web addresses need both slashes after the
    // colon, so "http:x" and "https:/x" fail, while mailto and tel need none. The app's own scheme
    // is refused as well, and so is an address without a scheme.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/x", true},
        {"HTTPS://x", true},
        {"http://127.0.0.1:4001/", true},
        {"mailto:a@b.c", true},
        {"MAILTO:a@b.c", true},
        {"tel:+4912345", true},
        {"http:x", false},
        {"https:/x", false},
        {"file:///x", false},
        {"javascript:1", false},
        {"corvila://localhost/", false},
        {"data:text/html,x", false},
        {"//example.com", false},
        {"", false},
        {"ftp://x", false},
        {"httpx://x", false},
    };
    for (const auto& [url, ok] : cases)
        EXPECT_EQ(openable_url(url), ok) << url;
}

TEST(Events, NamesAreLettersDigitsAndSlashColonUnderscoreDash) {
    // Only ASCII letters count, so "é" is refused. The empty name holds no wrong character and
    // still needs its own refusal.
    const std::pair<const char*, bool> cases[] = {
        {"peer://pairing-request", true},
        {"mcp://open-analytics-tab", true},
        {"mcp://show-files-tab", true},
        {"mcp://set-tab-view", true},
        {"clipboard://changed", true},
        {"a_B-9", true},
        {"", false},
        {"a b", false},
        {"x');alert(1);//", false},
        {"é", false},
        {"a.b", false},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(valid_event_name(name), ok) << name;
}

// Takes any reader as a closure, because the readers differ in parameters and result; the value
// read is dropped and only the error text matters.
std::string arg_error(const std::function<void()>& read) {
    try {
        read();
        return "(read)";
    } catch (const CommandError& e) {
        return e.what();
    }
}

TEST(Arguments, MissingAndMistypedArgumentsHaveTheirTexts) {
    // For a required string, null counts as mistyped and not as missing, whereas the optional
    // readers take null and absence alike as no value. One number in "paths" is enough to refuse
    // the whole list. The path with a NUL is given its length of 8, or the literal would end after
    // "/tmp/a".
    const Json args = Json::parse(R"({"path":1,"paths":["a",2],"x":"1","flag":"yes","name":"n","none":null})");
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { string_arg(args, "gone", "show_finder_info"); }, "missing argument gone for show_finder_info"},
        {[&] { string_arg(args, "path", "open_terminal"); }, "argument path of open_terminal must be a string"},
        {[&] { string_arg(args, "none", "c"); }, "argument none of c must be a string"},
        {[&] { string_list_arg(args, "paths", "share_files"); },
         "argument paths of share_files must be a list of strings"},
        {[&] { string_list_arg(args, "name", "share_files"); },
         "argument name of share_files must be a list of strings"},
        {[&] { optional_number_arg(args, "x", "share_files"); }, "argument x of share_files must be a number or null"},
        {[&] { bool_arg_or(args, "flag", "dialog.open", false); }, "argument flag of dialog.open must be a boolean"},
        {[&] { optional_string_arg(args, "path", "c"); }, "argument path of c must be a string or null"},
        {[&] { checked_path(std::string("/tmp/a\0b", 8)); }, "Invalid argument (os error 22)"},
    };
    for (const auto& [read, text] : cases)
        EXPECT_EQ(arg_error(read), text);
    EXPECT_EQ(optional_number_arg(args, "none", "c"), std::nullopt);
    EXPECT_EQ(optional_number_arg(args, "gone", "c"), std::nullopt);
    // A whole number is accepted and comes back as a double.
    EXPECT_EQ(optional_number_arg(Json{{"x", 10}}, "x", "c"), 10.0);
    EXPECT_EQ(bool_arg_or(args, "gone", "c", true), true);
}

TEST(AllowList, AllowsTheWindowQueriesAndRefusesWhatChangesTheWindow) {
    struct Case {
        const char* name;
        // A built command is in the table with a handler, an unsupported one is in the table with
        // a null handler, and a refused one is not in the table. Callers must therefore check the
        // handler before using an entry.
        enum { built, unsupported, refused } kind;
    };
    const Case cases[] = {
        {"window.toggle_maximize", Case::built},
        {"window.start_dragging", Case::built},
        {"window.set_theme", Case::built},
        {"window.inner_size", Case::built},
        {"opener.open_path", Case::built},
        {"clipboard.read_text", Case::built},
        {"menu.new", Case::unsupported},
        {"tray.new", Case::unsupported},
        {"image.from_bytes", Case::unsupported},
        {"window.close", Case::refused},
        {"window.set_size", Case::refused},
        {"window.set_position", Case::refused},
        {"window.destroy", Case::refused},
        {"show_finder_info", Case::refused}, // dispatched before the table
        {"", Case::refused},
    };
    for (const Case& c : cases) {
        const Command* found = find_command(c.name);
        EXPECT_EQ(found != nullptr, c.kind != Case::refused) << c.name;
        if (found) {
            EXPECT_EQ(found->handler != nullptr, c.kind == Case::built) << c.name;
        }
    }
    std::set<std::string_view> names;
    // insert reports false for a name that is already in the set, so a command listed twice is
    // named in the failure.
    for (const Command& c : allowed_commands())
        EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
}

TEST(PathText, WorksOnTextAlone) {
    struct Case {
        std::string got, want;
    };
    // Joining "a", "", "../b" and "c" skips the empty part and gives "a/../b/c", which shortens to
    // "b/c". Resolving "a", "/b" and "c/.." starts anew at the absolute "/b", and "c/.." cancels
    // itself out. Normalizing keeps a trailing slash, but resolving drops it: "y/" ends as
    // "/cwd/x/y". An ending that is the whole name is not stripped, so ".gz" stays.
    const Case cases[] = {
        {normalize_path("a/./b/../c//"), "a/c/"},
        {normalize_path("/../x"), "/x"},
        {normalize_path("../../x"), "../../x"},
        {normalize_path(""), "."},
        {normalize_path("a/.."), "."},
        {join_paths({"a", "", "../b", "c"}), "b/c"},
        {join_paths({"/", "x"}), "/x"},
        {resolve_paths({"a", "/b", "c/.."}, "/cwd"), "/b"},
        {resolve_paths({"x", "y/"}, "/cwd"), "/cwd/x/y"},
        {resolve_paths({}, "/cwd"), "/cwd"},
        {dirname_of("/a/b.txt"), "/a"},
        {dirname_of("/a/b/"), "/a"},
        {dirname_of("b"), "."},
        {dirname_of("/"), "/"},
        {basename_of("/a/b.tar.gz"), "b.tar.gz"},
        {basename_of("/a/b.tar.gz", ".gz"), "b.tar"},
        {basename_of(".gz", ".gz"), ".gz"},
        {basename_of("/a/dir/"), "dir"},
        {extname_of("b.tar.gz"), ".gz"},
        {extname_of("/x/.bashrc"), ""},
        {extname_of("/x.y/b"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Config, TrustsTheAppSchemeAndADevelopmentServersOrigin) {
    // The second place holds the development server's origin and stays empty when the page comes
    // from the app scheme.
    EXPECT_EQ(app_prefixes("corvila://localhost/"), (std::array<std::string, 2>{"corvila://localhost/", ""}));
    EXPECT_EQ(app_prefixes("http://127.0.0.1:1420/"),
              (std::array<std::string, 2>{"corvila://localhost/", "http://127.0.0.1:1420/"}));
    EXPECT_EQ(app_prefixes("https://dev.example:8443/x/y"),
              (std::array<std::string, 2>{"corvila://localhost/", "https://dev.example:8443/"}));
    EXPECT_EQ(app_prefixes("http://h"), (std::array<std::string, 2>{"corvila://localhost/", "http://h/"}));
}

TEST(Config, TheWindowIconIs32By32Rgba) {
    // 32 rows of 32 pixels at 4 bytes each make 4096.
    static_assert(WINDOW_ICON.size() == 4096);
    EXPECT_EQ(WINDOW_ICON[3], 0);                       // a transparent corner
    // Row 16, column 4 is pixel 516; its alpha is the fourth byte, at 516 * 4 + 3 = 2067.
    EXPECT_EQ(WINDOW_ICON[(16 * 32 + 4) * 4 + 3], 255); // an opaque edge
}

} // namespace
} // namespace corvila::shell
