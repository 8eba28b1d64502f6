// Paired devices, the calls to them and remote browsing, against the simulated device.
#include "peer/peer_fixture.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace corvila;
using namespace corvila::test;

namespace {

using Clock = std::chrono::steady_clock;

// Parsing runs with exceptions off, so a body that isn't JSON comes back as a discarded value.
// That, like an array or an object without "error", gives an empty string, and the comparison in
// the test fails with a readable message instead of a throw.
std::string error_of(const RawResponse& r) {
    const auto body = Json::parse(r.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "";
}

std::string base(const std::string& id = SIM_DEVICE_ID) { return "/api/peer/devices/" + id; }

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the simulated device is asked for them. Binary mode keeps them unchanged.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The keys come in the order the object holds them. The expected lists below aren't alphabetical
// ("path" before "os"), so comparing with them checks the order of the fields as well as their
// names.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

} // namespace

TEST(PeerDevices, DeviceAnswersBecomeLocalErrors) {
    struct Case {
        const char* what;
        std::vector<std::string> modes;
        std::string token; // as stored for the device
        std::string route;
        int status;
        std::string error; // exact, or a prefix when ending with "…"
    };
    // Empty modes with the token "wrong" make the device itself refuse the call. On /fs/roots its
    // error text is unwrapped and the status becomes 403, since a 401 would read as an expired
    // local session. On /fs/content the device's whole body becomes the error text, so the
    // expected string is itself JSON, and just its 404 keeps its status.
    const std::vector<Case> cases{
        {"a refused token is no expired session", {}, "wrong", "/fs/roots", 403, "bad token"},
        {"an HTML error page",
         {"html500"},
         "tok",
         "/fs/roots",
         500,
         "request to device failed with status 500 Internal Server Error"},
        {"a status without a phrase",
         {"status499"},
         "tok",
         "/fs/home",
         500,
         "request to device failed with status 499 <unknown status code>"},
        {"a status with a phrase",
         {"status418"},
         "tok",
         "/fs/list?path=/",
         500,
         "request to device failed with status 418 I'm a teapot"},
        {"a redirect is not followed: the token stays with the device",
         {"redirect"},
         "tok",
         "/fs/roots",
         500,
         "request to device failed with status 302 Found"},
        {"roots that are no roots", {"roots-bad"}, "tok", "/fs/roots", 500, "unexpected response from device: …"},
        {"content not found: the raw text", {"content404"}, "tok", "/fs/content?path=/x", 404, R"({"error":"x"})"},
        {"content refused: 500", {"content403"}, "tok", "/fs/content?path=/x", 500, R"({"error":"not yours"})"},
        {"a 401 on content is 500 too", {}, "wrong", "/fs/content?path=/x", 500, R"({"error":"bad token"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new backend and a new device for each case keep the request count at the end of the
        // loop down to this case's single call.
        PeerBackend peer;
        SimDevice device(c.modes);
        pair_device(peer, "127.0.0.1", device.port(), SIM_DEVICE_ID, "Ana's phone", c.token);
        const auto r = peer.call("GET", base() + c.route);
        EXPECT_EQ(r.status, c.status) << r.body;
        // The ellipsis takes three bytes in UTF-8, hence the 3 cut off below. "unexpected response
        // from device: …" has 36 bytes, and the first 33, up to and including the blank, must
        // match.
        if (c.error.ends_with("…"))
            EXPECT_TRUE(error_of(r).starts_with(c.error.substr(0, c.error.size() - 3))) << r.body;
        else
            EXPECT_EQ(error_of(r), c.error);
        EXPECT_EQ(device.requests().size(), 1u); // an answer is never retried
    }
}

TEST(PeerDevices, UnknownDeviceAndBadQueriesNeverReachTheDevice) {
    PeerBackend peer;
    SimDevice device;
    pair_device(peer, "127.0.0.1", device.port());
    // The unknown id is looked up before anything is sent. The paired device is there so that a
    // call passed on by mistake would show in its request log.
    EXPECT_EQ(error_of(peer.call("GET", base("nobody") + "/fs/roots")), "device is not paired");
    EXPECT_EQ(peer.call("GET", base("nobody") + "/fs/roots").status, 404);
    // One target lacks its path, one has a dirs_only that is no boolean, and one gives content a
    // name instead of a path.
    for (const char* target : {"/fs/list", "/fs/children?path=/&dirs_only=yes", "/fs/content?name=x"}) {
        const auto r = peer.call("GET", base() + target);
        EXPECT_EQ(r.status, 400) << target;
        // This answer is plain text and not an object with "error", so the body is read directly
        // and not through error_of.
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << r.body;
    }
    // Checked last, so that it covers both calls for the unknown id as well as the three bad
    // queries.
    EXPECT_TRUE(device.requests().empty());
}

TEST(PeerDevices, BrowsingRewritesTheDevicesRecordsAndSendsItsQueries) {
    PeerBackend peer;
    TempDir files;
    std::filesystem::create_directory(files.path() / "sub dir");
    write_file(files.path() / "b.txt", "hello");
    SimDevice device({"extra-fields"});
    pair_device(peer, "127.0.0.1", device.port());

    // Comparing the whole body as text pins the field order and the number format, and shows that
    // whatever the device adds in this mode is dropped.
    EXPECT_EQ(peer.call("GET", base() + "/fs/roots").body,
              R"([{"name":"Sim","path":"/","total_bytes":1000,"available_bytes":500}])");
    EXPECT_EQ(keys_of(Json::parse(peer.call("GET", base() + "/fs/home").body)),
              (std::vector<std::string>{"path", "os"}));
    EXPECT_EQ(Json::parse(peer.call("GET", base() + "/fs/home").body).at("os"), "android");

    const std::string dir = files.path().string();
    const auto listed = Json::parse(peer.call("GET", base() + "/fs/list?path=" + dir).body);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].at("name"), "b.txt"); // the device's order, not folders first
    EXPECT_EQ(listed[1].at("name"), "sub dir");
    for (const auto& entry : listed)
        EXPECT_EQ(keys_of(entry),
                  (std::vector<std::string>{"name", "path", "is_dir", "size", "created_at", "modified_at"}));
    // The five bytes of "hello" written above.
    EXPECT_EQ(listed[0].at("size"), 5);

    const auto dirs = Json::parse(peer.call("GET", base() + "/fs/children?path=" + dir + "&dirs_only=true").body);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].at("name"), "sub dir");
    // The answer isn't looked at. The call is made for the request it leaves in the device's log:
    // the path arrives as "/a b" after decoding and is encoded anew on its way out.
    peer.call("GET", base() + "/fs/children?path=/a%20b");

    const auto requests = device.requests();
    // One roots, two home, one list and two children calls. Each reaches the device, the repeated
    // home call too, which fixes the indexes used below: 4 is the call with dirs_only=true and 5
    // the one without it.
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& r : requests)
        EXPECT_EQ(r.at("authorization"), "Bearer tok");
    EXPECT_EQ(requests[4].at("query"), (Json{{"path", dir}, {"dirs_only", "true"}}));
    EXPECT_EQ(requests[5].at("raw_query"), "?path=%2Fa+b&dirs_only=false"); // always sent, form-encoded
    // The row starts with this fixed time, so any other value means that a successful call has
    // updated it.
    EXPECT_NE(peer.db("SELECT last_seen_at FROM paired_devices"), "2026-01-01T00:00:00+00:00");
}

TEST(PeerDevices, ContentStreamsWithTheDevicesTypeOnlyAndSandboxed) {
    PeerBackend peer;
    TempDir files;
    std::string bytes(300 * 1024, '\0');
    // Since 7 is odd, i * 7 modulo 256 runs through all 256 byte values before it repeats; i = 37
    // gives 259, stored as 3. Zero bytes and bytes above 127 are thus among the content, and a
    // text conversion on the way would change it.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    write_file(files.path() / "pic.svg", bytes);
    SimDevice device;
    pair_device(peer, "127.0.0.1", device.port());
    const auto r = peer.call("GET", base() + "/fs/content?path=" + (files.path() / "pic.svg").string());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    EXPECT_EQ(r.header("content-type"), "image/svg+xml");
    // An SVG opened as a page can carry scripts. With nosniff the browser keeps to the declared
    // type, and the sandbox policy stops the page from running scripts or acting as part of the
    // local origin.
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("content-security-policy"), "sandbox");
    // The reader isn't told a length and has to rely on the final chunk to know that the content
    // is complete. The cut transfer at the end of this test depends on that.
    EXPECT_EQ(r.header("content-length"), std::nullopt);
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");

    // A reader that leaves stops the device's transfer.
    const auto big = files.path() / "big.bin";
    // The file has to exist before it can be resized, so the comma expression first writes it
    // empty. It then grows to 2^30 bytes, 1 GiB, without that much data being built in memory.
    std::filesystem::resize_file((write_file(big, ""), big), std::uintmax_t(1) << 30);
    {
        // The connection lives in this block alone. Its end is the reader leaving, and the
        // device's log is searched only after that.
        RawConnection leaving(peer.backend().port());
        // A raw connection adds no credentials of its own, so the request carries the local token
        // explicitly.
        leaving.send(request_text("GET", base() + "/fs/content?path=" + big.string(), peer.backend().port(),
                                  "authorization: Bearer " + peer.token() + "\r\n"));
        ASSERT_TRUE(leaving.read_response(false, std::chrono::milliseconds(300)) == std::nullopt); // still coming
    }
    EXPECT_TRUE(eventually(
        [&] {
            // Log lines without "aborted" yield an empty string and are passed over. The path must
            // match too, so the finished transfer of pic.svg can't satisfy the check.
            for (const auto& line : device.sim().log())
                if (line.value("aborted", "") == big.string()) return true;
            return false;
        },
        std::chrono::seconds(5)));

    // Cut by the device after the 200: the local answer is cut too, never a clean end.
    SimDevice resetting({"reset-content"});
    // The only row now points to the second device, without pairing again. The address and token
    // stay as they were.
    peer.db_exec("UPDATE paired_devices SET last_port = " + std::to_string(resetting.port()));
    const auto cut = peer.call("GET", base() + "/fs/content?path=" + (files.path() / "pic.svg").string());
    // The 200 is on its way before the device breaks off, so no error status can follow it. A
    // broken connection is all that can tell the reader, and the client reports that as status 0.
    EXPECT_EQ(cut.status, 0) << "a complete answer came: " << cut.status;
}

TEST(PeerDevices, RediscoveryAfterNoAnswer) {
    TempDir files;
    // The first and the last block share this port. Each block's device is gone before the next
    // one starts, so two devices never answer the same search.
    const std::uint16_t search_port = free_udp_port();
    {
        SCOPED_TRACE("moved to another port: one search, the new address stored");
        PeerBackend peer(PeerSetup{.search_port = search_port});
        SimDevice device({}, search_port);
        // Nothing accepts connections on this port, so the stored address fails first and the
        // search has to find the device.
        RefusingPort old_port;
        pair_device(peer, "127.0.0.1", old_port.port());
        const auto start = Clock::now();
        const auto r = peer.call("GET", base() + "/fs/roots");
        EXPECT_EQ(r.status, 200) << r.body;
        // A quicker answer would mean that the search was skipped or ended early.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
        EXPECT_EQ(peer.db("SELECT last_ip || ':' || last_port FROM paired_devices"),
                  "127.0.0.1:" + std::to_string(device.port()));
        EXPECT_NE(peer.db("SELECT last_seen_at FROM paired_devices"), "2026-01-01T00:00:00+00:00");
    }
    {
        SCOPED_TRACE("gone");
        // No simulated device listens on this search port, so the search finds nothing.
        PeerBackend peer(PeerSetup{.search_port = free_udp_port()});
        RefusingPort old_port;
        pair_device(peer, "127.0.0.1", old_port.port());
        const auto r = peer.call("GET", base() + "/fs/content?path=/x");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(error_of(r), "device is not reachable on this network right now");
    }
    {
        // Unlike the block above, the search succeeds here and the call to the address it found
        // fails. The status is therefore 500 and not 404, and just the fixed start of the message
        // is compared.
        SCOPED_TRACE("found, but its API stays silent");
        PeerBackend peer(PeerSetup{.search_port = search_port});
        SimDevice device({"silent"}, search_port);
        RefusingPort old_port;
        pair_device(peer, "127.0.0.1", old_port.port());
        const auto r = peer.call("GET", base() + "/fs/home");
        EXPECT_EQ(r.status, 500);
        EXPECT_TRUE(error_of(r).starts_with("device found on the network but didn't respond: ")) << r.body;
    }
}

TEST(PeerDevices, ListProbesEveryDeviceAtOnceAndForgets) {
    PeerBackend peer;
    SimDevice zed, bob, silent({"silent"});
    pair_device(peer, "127.0.0.1", zed.port(), "id-z", "Zed");
    pair_device(peer, "127.0.0.1", silent.port(), "id-a", "alpha", "tok-alpha");
    pair_device(peer, "127.0.0.1", bob.port(), "id-b", "Bob");
    // The name is set by SQL for one device, so that the list shows both a stored name and a null
    // one.
    peer.db_exec("UPDATE paired_devices SET remote_username = 'ana' WHERE device_id = 'id-b'");

    const auto start = Clock::now();
    const auto r = peer.call("GET", "/api/peer/devices");
    const auto took = Clock::now() - start;
    // The silent device holds back the whole list until its probe gives up, which takes between
    // 4.5 and 7 seconds. It is then listed as offline, and the request as a whole still succeeds.
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::milliseconds(7000));
    ASSERT_EQ(r.status, 200);
    // Both tokens, "tok" and "tok-alpha", contain this text, so one search shows that neither is
    // given to the client.
    EXPECT_EQ(r.body.find("tok"), std::string::npos);
    const auto list = Json::parse(r.body);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(keys_of(list[0]), (std::vector<std::string>{"device_id", "device_name", "last_ip", "last_port",
                                                          "paired_at", "last_seen_at", "online", "remote_username"}));
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& d : list)
        seen.emplace_back(d.at("device_name"), d.at("online"));
    // The names are sorted by byte value, which puts capitals first: "Z" is 90 and "a" is 97, so
    // Zed comes before alpha.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"Bob", true}, {"Zed", true}, {"alpha", false}}));
    EXPECT_EQ(list[0].at("remote_username"), "ana");
    EXPECT_TRUE(list[1].at("remote_username").is_null());
    EXPECT_EQ(list[0].at("last_seen_at"), "2026-01-01T00:00:00+00:00"); // probes store nothing
    // Each probe carries the token stored for its own device, even when the device never answers.
    EXPECT_EQ(silent.requests().at(0).at("authorization"), "Bearer tok-alpha");
    EXPECT_EQ(zed.requests().at(0).at("path"), "/roots");

    EXPECT_EQ(peer.call("POST", "/api/peer/devices/id-z/forget").body, R"({"forgotten":true})");
    // Forgetting a device that is already gone is no error; the answer just says that nothing was
    // removed.
    EXPECT_EQ(peer.call("POST", "/api/peer/devices/id-z/forget").body, R"({"forgotten":false})");
    EXPECT_EQ(peer.db("SELECT group_concat(device_name) FROM paired_devices"), "alpha,Bob");
}
