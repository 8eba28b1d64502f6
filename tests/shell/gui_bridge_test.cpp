/*
 * Drives the live app window from inside the test process: page script calls a native command, and
 * the answer text starting with "ok:" or "error:" is compared with what the desktop side saw. That
 * side is read from records kept per program name, from a fake file manager's call list, or from
 * GTK's own widgets. Each test first spins the main loop until the start page has loaded. Window,
 * records, clipboard and app handle are shared by the tests, so a test that counts records needs
 * them cleared first, and the events test needs the handle still unset when it begins.
 */
#include "gui_support.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/share_popover.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <gdk/gdk.h>

#include <set>
#include <thread>

namespace corvila::shell::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Both halves are needed: a view that hasn't begun its first load also reports that it isn't
// loading, and after that load the counter stays above zero while a later navigation is still
// under way.
bool page_ready() { return gui().loads_finished > 0 && !webkit_web_view_is_loading(view()); }

// Gives a JSON string literal, quotes included, so a "b" becomes "a \"b\"". The result serves both
// inside JSON arguments and pasted into page script as a string.
std::string quoted(const std::string& text) { return Json(text).dump(); }

// Returns as soon as count records exist. A timeout isn't reported: after 5 s the caller gets
// whatever is there, perhaps nothing, so it must check the size before indexing.
std::vector<std::vector<std::string>> wait_for_records(const std::string& name, std::size_t count = 1) {
    spin_until([&] { return records_of(name).size() >= count; }, 5s);
    return records_of(name);
}

// Each row pairs a command and its JSON arguments with the exact answer expected. For path.join,
// "a", "../b" and "c" make a/../b/c, and the ".." cancels "a", which leaves b/c.
TEST(Bridge, AnswersEachCallWithItsValueOrItsError) {
    ASSERT_TRUE(spin_until(page_ready));
    struct Case {
        const char* cmd;
        const char* args;
        // Owns its text because the path.resolve_directory row is put together at run time from
        // the test's home directory; a plain pointer into that temporary would dangle once the
        // table is built.
        std::string answer;
    };
    const Case cases[] = {
        {"app.name", "{}", R"(ok:"Corvila")"},
        {"app.version", "{}", R"(ok:"1.0.0")"},
        {"app.identifier", "{}", R"(ok:"com.ombrant.corvila")"},
        {"app.bundle_type", "{}", R"(ok:"deb")"},
        {"app.supports_multiple_windows", "{}", "ok:false"},
        {"webview.list", "{}", R"(ok:["main"])"},
        {"window.title", "{}", R"(ok:"Corvila")"},
        {"window.inner_size", "{}", R"(ok:{"height":900,"width":1400})"},
        {"path.join", R"({"paths":["a","../b","c"]})", R"(ok:"b/c")"},
        {"path.resolve_directory", R"({"directory":"app_config"})",
         "ok:" + quoted((gui().home / "config/com.ombrant.corvila").string())},
        {"window.close", "{}", "error:window.close not allowed"},
        {"window.set_size", R"({"width":10,"height":10})", "error:window.set_size not allowed"},
        {"window.set_position", "{}", "error:window.set_position not allowed"},
        {"menu.new", "{}", "error:menu.new isn't supported on Linux"},
        {"tray.new", "{}", "error:tray.new isn't supported on Linux"},
        {"image.from_path", "{}", "error:image.from_path isn't supported on Linux"},
        {"show_finder_info", "{}", "error:missing argument path for show_finder_info"},
        {"open_terminal", R"({"path":7})", "error:argument path of open_terminal must be a string"},
        {"open_terminal", R"({"path":"/tmp\u0000/x"})", "error:Invalid argument (os error 22)"},
        {"share_files", R"({"paths":[]})", "error:nothing to share"},
        {"share_files", R"({"paths":["/a",1]})", "error:argument paths of share_files must be a list of strings"},
        {"share_files", R"({"paths":["/a"],"x":"1"})", "error:argument x of share_files must be a number or null"},
        {"opener.open_url", R"({"url":"javascript:1"})", "error:not allowed to open javascript:1"},
        {"opener.open_url", R"({"url":"file:///etc/passwd"})", "error:not allowed to open file:///etc/passwd"},
        {"event.emit", R"({"event":"a b"})", "error:invalid event name a b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(invoke(c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
    // The refused share_files and open_terminal rows must leave no trace. Records aren't cleared
    // in this test, so it also relies on no terminal having been recorded before it.
    EXPECT_EQ(share_popover(), nullptr);
    EXPECT_TRUE(records_of("fake-terminal").empty());
}

// Two calls cover both directions of the toggle, and an even number asks for the state the window
// started in.
TEST(Bridge, ToggleMaximizeIsAllowedAndAnswersNull) {
    ASSERT_TRUE(spin_until(page_ready));
    EXPECT_EQ(invoke("window.toggle_maximize"), "ok:null");
    EXPECT_EQ(invoke("window.toggle_maximize"), "ok:null");
}

// A message without the script's nonce, whoever sends it, is refused before any command.
TEST(Bridge, RefusesCallsThatDoNotCarryTheNonce) {
    ASSERT_TRUE(spin_until(page_ready));
    clear_records();
    // Three shapes are tried: JSON text with no nonce, JSON text with a wrong nonce of 32
    // characters, and an object instead of text. The refusal arrives as a resolved promise holding
    // JSON with an error field, so await doesn't throw and the three texts can be joined.
    const auto answer = run_js(R"(
        const post = (m) => window.webkit.messageHandlers.corvila.postMessage(m);
        const answers = [
          await post(JSON.stringify({cmd: 'open_terminal', args: {path: '/'}})),
          await post(JSON.stringify({cmd: 'open_terminal', args: {path: '/'}, nonce: '0'.repeat(32)})),
          await post({cmd: 'open_terminal'}),
        ];
        return answers.map(a => JSON.parse(a).error).join('|');)");
    EXPECT_EQ(answer,
              "calls are accepted only from the app's own pages|calls are accepted only from the app's own pages|"
              "calls are accepted only from the app's own pages");
    // The in operator also searches the prototype chain, so an inherited nonce would be noticed as
    // well as an own one.
    EXPECT_EQ(run_js("return String(Object.isFrozen(window.__CORVILA__) && !('nonce' in window.__CORVILA__));"),
              "true");
    // A terminal would start in a process of its own and record itself a little later, so its
    // absence means something only after the loop has run for a while.
    spin_for(200ms);
    EXPECT_TRUE(records_of("fake-terminal").empty());
}

// Frames, the app's own or another site's, get no bridge and cannot use the handler;
// a remote page never stays in the window.
TEST(Bridge, FramesAndRemotePagesCannotCallIt) {
    ASSERT_TRUE(spin_until(page_ready));
    clear_records();
    // Runs inside the foreign page and reports two things to its parent: whether the bridge object
    // exists there, and what the message handler answered, or "no handler" if there is none to
    // call.
    const std::string probe = R"(<!doctype html><script>
      const h = window.webkit && window.webkit.messageHandlers.corvila;
      (h ? h.postMessage(JSON.stringify({cmd: 'open_terminal', args: {path: '/'}})) : Promise.resolve('no handler'))
        .then(a => parent.postMessage(typeof window.__CORVILA__ + ' ' + a, '*'));
    </script>)";
    // Every path gets the same probe page, so /frame and /top need no routing. The handler holds
    // probe by reference, which works because probe is declared first and so outlives the server.
    corvila::test::HttpTestServer remote([&](const auto&) {
        return corvila::test::CannedAnswer{200, {{"Content-Type", "text/html"}}, probe};
    });
    // The message listener is in place before the frame is attached, so its single report can't be
    // missed. The foreign frame can only report by message, while /about.html shares the page's
    // origin and its window can be inspected directly.
    const auto answer = run_js(R"(
        const got = new Promise(r => addEventListener('message', e => r(e.data), {once: true}));
        const f = document.createElement('iframe');
        f.src = )" + quoted(remote.url("/frame")) +
                               R"(;
        document.body.appendChild(f);
        const remote = await got;
        const own = document.createElement('iframe');
        own.src = '/about.html';
        await new Promise(r => { own.onload = r; document.body.appendChild(own); });
        const inner = typeof own.contentWindow.__CORVILA__;
        f.remove(); own.remove();
        return remote + '|' + inner;)");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer,
              R"(undefined {"ok":false,"error":"calls are accepted only from the app's own pages"}|undefined)");

    // The page navigates itself away: the start page comes back.
    const std::size_t asked = remote.request_count();
    run_js("location.href = " + quoted(remote.url("/top")) + "; return '';");
    // The checks run in this order so that script is run only once the start page is loaded again.
    // A script that fails gives an empty optional, which doesn't equal "object" and so counts as
    // not yet home.
    const auto home_again = [] {
        return page_ready() && std::string_view(webkit_web_view_get_uri(view())) == "corvila://localhost/" &&
               run_js("return typeof window.__CORVILA__;") == "object";
    };
    // Right after the script the old start page may still be showing, and home_again would be true
    // before the navigation had begun. This pause gives the navigation time to start.
    spin_for(300ms);
    ASSERT_TRUE(spin_until(home_again, 10s)) << webkit_web_view_get_uri(view());
    EXPECT_LE(remote.request_count(), asked + 1); // asked for at most, never shown
    spin_for(200ms);
    EXPECT_TRUE(records_of("fake-terminal").empty());
}

// The file is never created, so the command must pass on a path without requiring it to exist. Its
// name holds characters a URI must escape: a blank becomes %20, a double quote %22 and a backslash
// %5C.
TEST(NativeCommands, ShowFinderInfoAsksTheFileManagerForThePropertiesWindow) {
    ASSERT_TRUE(spin_until(page_ready));
    corvila::test::TempDir tmp;
    const std::string path = (tmp / "a \"q\" \\b c").string();
    {
        // The fake lives only in this block. Once it is gone nobody answers for the file manager,
        // which is what the ServiceUnknown check after the block depends on.
        FakeFileManager fm;
        EXPECT_EQ(invoke("show_finder_info", "{\"path\":" + quoted(path) + "}"), "ok:null");
        // A path with an embedded NUL must be refused before the bus is used: the call count
        // checked next still has to be 1.
        EXPECT_EQ(invoke("show_finder_info", R"({"path":"/x\u0000y"})"), "error:Invalid argument (os error 22)");
        ASSERT_EQ(fm.calls.size(), 1u);
        EXPECT_EQ(fm.calls[0].method, "ShowItemProperties");
        EXPECT_EQ(fm.calls[0].uris,
                  std::vector<std::string>{"file://" + tmp.path().string() + "/a%20%22q%22%20%5Cb%20c"});
    }
    const std::string answer = invoke("show_finder_info", R"({"path":"/tmp"})");
    EXPECT_TRUE(answer.starts_with("error:GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown")) << answer;
}

// The folder name holds a semicolon and a command substitution, which a shell would act on; it has
// to reach the terminal as its working directory, unchanged. Comparing the whole record also shows
// that no argument was passed and that only descriptors 0, 1 and 2 were open.
TEST(NativeCommands, OpenTerminalStartsTheTerminalInTheFolderWithNothingElse) {
    ASSERT_TRUE(spin_until(page_ready));
    corvila::test::TempDir tmp;
    const auto folder = tmp / "with blanks; $(rm -rf x)";
    std::filesystem::create_directories(folder);
    std::ofstream(tmp / "file.txt") << "x";
    clear_records();
    struct Case {
        std::filesystem::path path;
        std::string answer;
    };
    // Only the first row may start a terminal, which is why exactly one record is expected after
    // all three calls.
    const Case cases[] = {
        {folder, "ok:null"},
        {tmp / "missing", "error:No such file or directory (os error 2)"},
        {tmp / "file.txt", "error:Not a directory (os error 20)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(invoke("open_terminal", "{\"path\":" + quoted(c.path) + "}"), c.answer);
    const auto records = wait_for_records("fake-terminal");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"cwd=" + folder.string(), "fds=0,1,2"}));
}

TEST(SharePicker, ShowsOnePopoverWithFourItemsWhereAsked) {
    ASSERT_TRUE(spin_until(page_ready));
    GtkAllocation a{};
    gtk_widget_get_allocation(impl().view, &a);
    // Fallback anchor: a 1x1 rectangle in the middle of the view, with halves rounded down by
    // integer division.
    const GdkRectangle centre{a.width / 2, a.height / 2, 1, 1};
    struct Case {
        const char* args;
        GdkRectangle at;
    };
    // The given point counts only when both coordinates are numbers. With x 10.6 and y null, or
    // with y alone, the popover points at the centre.
    const Case cases[] = {
        {R"({"paths":["/a.txt","/b.txt"]})", centre},
        {R"({"paths":["/a.txt"],"x":10,"y":20})", {10, 20, 1, 1}},
        {R"({"paths":["/a.txt"],"x":10.6,"y":null})", centre},
        {R"({"paths":["/a.txt"],"y":5})", centre},
    };
    GtkWidget* previous = nullptr;
    for (const Case& c : cases) {
        GtkWidget* before = share_popover();
        // GTK sets previous to null when the earlier popover is disposed, so a non-null value
        // after the next share means two popovers coexist. On the first pass there may be no
        // earlier one, and previous then simply stays null.
        if (before) g_object_add_weak_pointer(G_OBJECT(before), reinterpret_cast<gpointer*>(&previous));
        previous = before;
        EXPECT_EQ(invoke("share_files", c.args), "ok:null") << c.args;
        GtkWidget* shown = share_popover();
        ASSERT_NE(shown, nullptr) << c.args;
        EXPECT_EQ(previous, nullptr) << "the earlier popover is still alive: " << c.args;
        EXPECT_EQ(gtk_popover_get_relative_to(GTK_POPOVER(shown)), impl().view);
        GdkRectangle at{};
        gtk_popover_get_pointing_to(GTK_POPOVER(shown), &at);
        // GdkRectangle has no equality operator, so the four fields are compared as tuples.
        EXPECT_EQ(std::make_tuple(at.x, at.y, at.width, at.height),
                  std::make_tuple(c.at.x, c.at.y, c.at.width, c.at.height))
            << c.args;
        EXPECT_EQ(gtk_popover_get_position(GTK_POPOVER(shown)), GTK_POS_BOTTOM);
        std::vector<std::string> labels;
        // The list's cells belong to the caller but the widgets in it don't, so only the list is
        // freed. Each text read through g_object_get is a fresh copy and needs its own g_free.
        GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(shown))));
        for (GList* i = items; i; i = i->next) {
            char* text = nullptr;
            g_object_get(i->data, "text", &text, nullptr);
            labels.emplace_back(text ? text : "");
            g_free(text);
        }
        g_list_free(items);
        EXPECT_EQ(labels, (std::vector<std::string>{"Email", "Copy", "Open With…", "Show in Files"}));
    }
    // Nothing shareable: nothing new is shown.
    GtkWidget* last = share_popover();
    // The only path holds a NUL and is dropped, which leaves nothing to share. Unlike an empty
    // list, which is an error, this answers ok:null, and the popover already showing stays as it
    // is.
    EXPECT_EQ(invoke("share_files", R"({"paths":["/x\u0000y"]})"), "ok:null");
    EXPECT_EQ(share_popover(), last);
    gtk_widget_destroy(last);
    EXPECT_EQ(share_popover(), nullptr);
}

// Looks in the popover now showing, so one must exist. The result is null when no label matches,
// and is borrowed from the popover, valid only as long as that lives.
GtkWidget* item(const char* label) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(share_popover()))));
    GtkWidget* found = nullptr;
    for (GList* i = items; i; i = i->next) {
        char* text = nullptr;
        g_object_get(i->data, "text", &text, nullptr);
        if (text && std::string(text) == label) found = GTK_WIDGET(i->data);
        g_free(text);
    }
    g_list_free(items);
    return found;
}

TEST(SharePicker, ItemsMailCopyAndShowTheFiles) {
    ASSERT_TRUE(spin_until(page_ready));
    clear_records();
    FakeFileManager fm;
    // An ASSERT inside this lambda leaves only the lambda, not the test. The third path, with its
    // NUL, must be missing from everything the items hand over below.
    const auto share = [] {
        ASSERT_EQ(invoke("share_files", R"({"paths":["/a.txt","/b c.txt","/x\u0000"]})"), "ok:null");
    };

    share();
    gtk_button_clicked(GTK_BUTTON(item("Email")));
    const auto mail = wait_for_records("xdg-email");
    ASSERT_EQ(mail.size(), 1u);
    // The first entry is skipped; in the terminal's record that place holds the working directory.
    // Each file must come as its own --attach pair, with the blank in "/b c.txt" left alone.
    EXPECT_EQ(std::vector<std::string>(mail[0].begin() + 1, mail[0].end()),
              (std::vector<std::string>{"arg=--attach", "arg=/a.txt", "arg=--attach", "arg=/b c.txt", "fds=0,1,2"}));

    share();
    gtk_button_clicked(GTK_BUTTON(item("Copy")));
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Waits in a nested main loop for the clipboard's owner to answer, and gets null if the format
    // isn't offered. The bytes are copied by length, since the selection data is sized rather than
    // read as a C string.
    const auto contents = [&](const char* target) {
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(board, gdk_atom_intern(target, FALSE));
        std::string text = data ? std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                              static_cast<std::size_t>(gtk_selection_data_get_length(data)))
                                : "(none)";
        if (data) gtk_selection_data_free(data);
        return text;
    };
    // The two formats differ in detail: text/uri-list ends every URI with CRLF, while the GNOME
    // one starts with the operation and puts a bare newline between lines, with none at the end.
    EXPECT_EQ(contents("text/uri-list"), "file:///a.txt\r\nfile:///b%20c.txt\r\n");
    EXPECT_EQ(contents("x-special/gnome-copied-files"), "copy\nfile:///a.txt\nfile:///b%20c.txt");

    share();
    gtk_button_clicked(GTK_BUTTON(item("Show in Files")));
    ASSERT_TRUE(spin_until([&] { return !fm.calls.empty(); }));
    EXPECT_EQ(fm.calls[0].method, "ShowItems");
    EXPECT_EQ(fm.calls[0].uris, (std::vector<std::string>{"file:///a.txt", "file:///b%20c.txt"}));
    gtk_widget_destroy(share_popover());
}

TEST(Opener, HandsWebAndMailLinksToTheDesktopAndRevealsItems) {
    ASSERT_TRUE(spin_until(page_ready));
    clear_records();
    // The scheme is matched without regard to case, yet the link must be handed on exactly as
    // written, so the capitals are expected again in the record.
    EXPECT_EQ(invoke("opener.open_url", R"({"url":"HTTPS://example.com/a?b=c"})"), "ok:null");
    EXPECT_EQ(invoke("opener.open_url", R"({"url":"mailto:someone@example.com"})"), "ok:null");
    const auto opened = wait_for_records("fake-opener", 2);
    ASSERT_EQ(opened.size(), 2u);
    // Launched asynchronously: either may start first.
    EXPECT_EQ((std::set<std::string>{opened[0].at(1), opened[1].at(1)}),
              (std::set<std::string>{"arg=HTTPS://example.com/a?b=c", "arg=mailto:someone@example.com"}));

    FakeFileManager fm;
    EXPECT_EQ(invoke("opener.reveal_item", R"({"path":"/tmp/a b"})"), "ok:null");
    ASSERT_EQ(fm.calls.size(), 1u);
    EXPECT_EQ(fm.calls[0].method, "ShowItems");
    EXPECT_EQ(fm.calls[0].uris, std::vector<std::string>{"file:///tmp/a%20b"});
}

// A real click (through the X server) on a link covering the page.
void click_link(const char* href, const char* target, GdkModifierType modifiers) {
    // Removes the cover left by an earlier click first, so one link at a time fills the page. With
    // the link fixed to all four edges, the point 300,300 used below hits it wherever the page is
    // scrolled.
    ASSERT_TRUE(run_js(std::string(R"(
        document.getElementById('cover')?.remove();
        const a = document.createElement('a');
        a.id = 'cover'; a.href = )") +
                       quoted(href) + "; a.target = " + quoted(target) + R"(;
        a.style = 'position:fixed;inset:0;display:block;background:#eee';
        document.body.appendChild(a);
        return '';)"));
    spin_for(100ms);
    GdkWindow* window = gtk_widget_get_window(impl().view);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    // A click is a press followed by a release, each built here and handed straight to GTK. The
    // short spin after each lets the web view handle the press before the release comes.
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free drops a reference to the event's window, so the event must be given one
        // of its own; without it the view's window would lose a reference on each event.
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = event->button.y = 300;
        event->button.x_root = event->button.y_root = 300;
        event->button.state = modifiers;
        event->button.button = 1;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
        spin_for(20ms);
    }
}

// A link out of the app, as a new window, with Ctrl, or plain, goes to the desktop; the
// window keeps the app.
TEST(Opener, LinksOutOfThePageOpenOnTheDesktopAndNeverInTheWindow) {
    ASSERT_TRUE(spin_until(page_ready));
    struct Case {
        const char* href;
        const char* target;
        GdkModifierType modifiers;
    };
    // The rows leave the app in three ways: a target that asks for a new window, a Ctrl click, and
    // an ordinary navigation of the page itself.
    const Case cases[] = {
        {"https://example.com/new-window", "_blank", GdkModifierType(0)},
        {"mailto:ctrl@example.com", "", GDK_CONTROL_MASK},
        {"https://example.com/plain", "", GdkModifierType(0)},
    };
    for (const Case& c : cases) {
        clear_records();
        click_link(c.href, c.target, c.modifiers);
        const auto opened = wait_for_records("fake-opener");
        EXPECT_EQ(opened.size(), 1u) << c.href;
        // The size check above doesn't stop the test, so an empty list must be kept away from the
        // indexing.
        if (!opened.empty()) {
            EXPECT_EQ(opened[0].at(1), std::string("arg=") + c.href);
        }
        EXPECT_STREQ(webkit_web_view_get_uri(view()), "corvila://localhost/");
    }
    // The cover would otherwise stay over the page for whichever test runs next in the same
    // window.
    ASSERT_TRUE(run_js("document.getElementById('cover').remove(); return '';"));
}

// Hidden dialogs are passed over, because one that was answered earlier may still be among the
// toplevels. If several are visible the last in the list is returned; null means none, so this can
// be polled.
GtkWidget* find_message_dialog() {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* t = tops; t; t = t->next)
        if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) found = GTK_WIDGET(t->data);
    g_list_free(tops);
    return found;
}

// The script is started without waiting for it, because it can't finish until its dialog is
// answered. The order is start, find the dialog, respond, then wait for the result. The bracketed
// texts for a timeout match no expected answer, so they show up as the reason in a failed
// comparison.
std::string answer_dialog(const std::string& body, gint response) {
    auto call = start_js(body);
    GtkWidget* dialog = nullptr;
    if (!spin_until([&] { return (dialog = find_message_dialog()) != nullptr; })) return "(no dialog)";
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    if (!spin_until([&] { return call->done; })) return "(no answer)";
    return call->value.value_or("error: " + call->error);
}

TEST(Dialogs, ConfirmAlertAndMessageAreTheDesktopsOwnDialogs) {
    ASSERT_TRUE(spin_until(page_ready));
    EXPECT_EQ(answer_dialog("return String(confirm('sure?'));", GTK_RESPONSE_OK), "true");
    EXPECT_EQ(answer_dialog("return String(confirm('sure?'));", GTK_RESPONSE_CANCEL), "false");
    EXPECT_EQ(answer_dialog("alert('done'); return 'after';", GTK_RESPONSE_OK), "after");
    EXPECT_EQ(answer_dialog("return String(await window.__CORVILA__.invoke('dialog.message', "
                            "{message: 'Delete?', buttons: 'yes_no', kind: 'warning'}));",
                            GTK_RESPONSE_YES),
              "true");
    // The unknown value must be refused before a dialog opens, since nothing here would answer
    // one.
    EXPECT_EQ(invoke("dialog.message", R"({"message":"x","buttons":"many"})"),
              R"(error:argument buttons of dialog.message must be "ok", "ok_cancel" or "yes_no")");
}

TEST(Clipboard, WritesReadsAndReportsChanges) {
    ASSERT_TRUE(spin_until(page_ready));
    // The listener is registered before the monitor starts and before the first write, so the
    // change caused by that write can't slip by unseen.
    ASSERT_TRUE(
        run_js("window.changes = 0; window.__CORVILA__.listen('clipboard://changed', () => changes++); return '';"));
    EXPECT_EQ(invoke("clipboard.start_monitor"), "ok:null");
    EXPECT_EQ(invoke("clipboard.write_text", R"({"text":"héllo \"x\""})"), "ok:null");
    EXPECT_EQ(invoke("clipboard.read_text"), R"(ok:"héllo \"x\"")");
    EXPECT_EQ(invoke("clipboard.has_html"), "ok:false");
    EXPECT_TRUE(spin_until([] { return run_js("return String(changes > 0);") == "true"; }, 5s));

    // alt_text is the plain version of the HTML: read_text must return "bold" without the tags
    // while read_html returns the markup.
    EXPECT_EQ(invoke("clipboard.write_html", R"({"html":"<b>bold</b>","alt_text":"bold"})"), "ok:null");
    EXPECT_EQ(invoke("clipboard.has_html"), "ok:true");
    EXPECT_EQ(invoke("clipboard.read_html"), R"(ok:"<b>bold</b>")");
    EXPECT_EQ(invoke("clipboard.read_text"), R"(ok:"bold")");

    EXPECT_EQ(invoke("clipboard.write_rtf", R"({"rtf":"{\\rtf1 x}"})"), "ok:null");
    EXPECT_EQ(invoke("clipboard.read_rtf"), R"(ok:"{\\rtf1 x}")");

    EXPECT_EQ(invoke("clipboard.write_files", R"({"paths":["/a b","/c"]})"), "ok:null");
    EXPECT_EQ(invoke("clipboard.has_files"), "ok:true");
    EXPECT_EQ(invoke("clipboard.read_files"), R"(ok:["/a b","/c"])");

    // Lets the page draw and encode a 3x2 image. A data URL is a prefix, a comma and the base64
    // data, so the part after the comma is what write_image receives.
    const auto png = run_js(R"(
        const c = document.createElement('canvas'); c.width = 3; c.height = 2;
        const g = c.getContext('2d'); g.fillStyle = '#f00'; g.fillRect(0, 0, 3, 2);
        return c.toDataURL('image/png').split(',')[1];)");
    ASSERT_TRUE(png);
    EXPECT_EQ(invoke("clipboard.write_image", "{\"png\":" + quoted(*png) + "}"), "ok:null");
    EXPECT_EQ(invoke("clipboard.has_image"), "ok:true");
    const std::string image = invoke("clipboard.read_image");
    // substr(3) drops "ok:" and leaves a quoted JSON string, which can go into the script as a
    // literal. The image is decoded and its size compared, as the PNG bytes may differ after being
    // encoded again.
    ASSERT_TRUE(image.starts_with("ok:\"")) << image;
    // The same 3x2 pixels come back.
    EXPECT_EQ(run_js("const i = new Image(); i.src = 'data:image/png;base64,' + " + image.substr(3) +
                     "; await i.decode(); return i.width + 'x' + i.height;"),
              "3x2");

    EXPECT_EQ(invoke("clipboard.clear"), "ok:null");
    EXPECT_EQ(invoke("clipboard.has_text"), "ok:false");
    EXPECT_EQ(invoke("clipboard.stop_monitor"), "ok:null");
}

// Back-end threads emit through the process's handle: the payload arrives as it was and
// the window comes forward.
TEST(Events, ReachThePageFromAnyThreadAndRaiseTheWindow) {
    ASSERT_TRUE(spin_until(page_ready));
    std::optional<std::string> error;
    // Fails because no handle is set yet. The first handle stored is kept for the life of the
    // process, so this holds only if nothing has set one earlier. Joining before error is read
    // makes the thread's write visible here.
    std::thread([&] { error = emit_to_window("peer://pairing-request", "{}"); }).join();
    EXPECT_EQ(error, "the Corvila window isn't available");

    set_app_handle(gui().shell);
    ASSERT_TRUE(
        run_js("window.got = []; window.__CORVILA__.listen('peer://pairing-request', e => got.push(e)); return '';"));
    // Hidden on purpose, so that the visibility check at the end can only pass if the event
    // brought the window back.
    gtk_widget_hide(GTK_WIDGET(impl().window));
    // Quotes and a closing script tag would break a payload pasted carelessly into script. It is
    // written without spaces, just as JSON.stringify prints it, so the round trip can be compared
    // as text.
    const std::string json = R"({"name":"a \"b\" </script><script>alert(1)</script>","n":[1,2.5,null]})";
    // The main thread is blocked in join and runs no loop meanwhile, so emit_to_window has to
    // return without waiting for the page. Delivery is therefore checked afterwards, by spinning
    // until the page has counted one event; the badly named one must add none.
    std::thread([&] {
        error = emit_to_window("peer://pairing-request", json);
        EXPECT_EQ(emit_to_window("bad name", "{}"), "couldn't reach the Corvila window: invalid event name bad name");
    }).join();
    EXPECT_EQ(error, std::nullopt);
    ASSERT_TRUE(spin_until([] { return run_js("return String(got.length);") == "1"; }, 5s));
    EXPECT_EQ(run_js("return got[0].event + ' ' + JSON.stringify(got[0].payload);"), "peer://pairing-request " + json);
    EXPECT_TRUE(spin_until([] { return gtk_widget_get_visible(GTK_WIDGET(impl().window)); }, 5s));
}

} // namespace
} // namespace corvila::shell::test
