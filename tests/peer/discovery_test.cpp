// The discovery switch, the responder and the supervisor that keeps them in step.
#include "peer/peer_fixture.hpp"
#include "runtime/asio.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace corvila;
using namespace corvila::test;

namespace {

// How long a ping waits for replies. Silence can only be seen by waiting, so a reply that takes
// longer than this counts as none. Raising it slows down each case that expects no answer.
constexpr auto QUIET = std::chrono::milliseconds(400);

// The reply as exact text, so key order and spacing count too. The port it names is the TCP port
// for pairing, not the UDP port that was pinged. The name goes in unescaped, so it must not
// contain quotes or backslashes.
std::string expected_reply(PeerBackend& peer, const std::string& name) {
    return R"({"kind":"corvila-here","device_id":")" + peer.device_id() + R"(","device_name":")" + name +
           R"(","port":)" + std::to_string(peer.pairing_port()) + "}";
}

std::string valid_ping(const std::string& id = "5b0e3f4c-9a39-4a36-9a52-0c1c8e1f7a10") {
    return R"({"kind":"corvila-discover","device_id":")" + id + R"("})";
}

// One ping, one look: true if any reply came within QUIET. Tests that wait for a change of state
// wrap it in eventually.
bool answers(PeerBackend& peer) { return !sim_ping_raw(peer.discovery_port(), hex(valid_ping()), QUIET).empty(); }

// True if a connection to the loopback address is accepted. Failure comes back in the error code
// instead of as an exception, and the socket closes on return, so a probe leaves no open
// connection behind.
bool accepts_tcp(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    return !ec;
}

} // namespace

TEST(PeerResponder, ReadsPingsByTheRulesAndAnswersTheirSource) {
    PeerBackend peer;
    peer.set_discovery(true);
    // Switching on returns before the responder is bound, so the cases start only after a first
    // ping has been answered.
    ASSERT_TRUE(eventually([&] { return answers(peer); }, std::chrono::seconds(5)));
    const auto own_id = peer.device_id();
    // A ping of exactly `size` bytes, its device_id padded out.
    auto ping_of_size = [](std::size_t size) {
        // The frame takes 42 bytes, 40 before the id and 2 after it, so 512 leaves 470 letters for
        // the id. A size below 42 would make the subtraction wrap around.
        const std::string head = R"({"kind":"corvila-discover","device_id":")", tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'a') + tail;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool answered;
    };
    // A ping is one JSON object with the exact kind and a string device_id, each given once; other
    // keys and blanks around it are allowed. The limit is 512 bytes: of a 513-byte ping the last
    // byte, the closing brace, is lost and the rest no longer parses. A ping with the backend's
    // own id is answered as well.
    const std::vector<Case> cases{
        {"valid", valid_ping(), true},
        {"own device id", valid_ping(own_id), true},
        {"extra key", R"({"kind":"corvila-discover","device_id":"x","extra":[1,{"a":2}]})", true},
        {"surrounding blanks", " \n\t" + valid_ping() + " \r\n", true},
        {"exactly 512 bytes", ping_of_size(512), true},
        {"513 bytes, cut", ping_of_size(513), false},
        {"600 bytes", ping_of_size(600), false},
        {"kind in other case", R"({"kind":"Corvila-discover","device_id":"x"})", false},
        {"reply kind", R"({"kind":"corvila-here","device_id":"x"})", false},
        {"no device_id", R"({"kind":"corvila-discover"})", false},
        {"kind twice", R"({"kind":"corvila-discover","kind":"corvila-discover","device_id":"x"})", false},
        {"device_id a number", R"({"kind":"corvila-discover","device_id":5})", false},
        {"trailing garbage", valid_ping() + "x", false},
        {"two objects", valid_ping() + valid_ping(), false},
        {"invalid UTF-8", "{\"kind\":\"corvila-discover\",\"device_id\":\"\xff\xfe\"}", false},
        {"invalid UTF-8 in an unknown key", "{\"kind\":\"corvila-discover\",\"device_id\":\"x\",\"n\":\"\xc3\"}",
         false},
        {"not JSON", "hello", false},
        {"empty", "", false},
    };
    const auto reply = expected_reply(peer, "Mac");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes travel as hex because some cases aren't valid UTF-8 and one is empty.
        const auto got = sim_ping_raw(peer.discovery_port(), hex(c.bytes), QUIET);
        if (!c.answered) {
            // The message is built only if the check fails, that is, when a reply exists, so
            // front() isn't called on an empty list.
            EXPECT_TRUE(got.empty()) << got.front().dump();
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].at("text"), reply);
        EXPECT_EQ(got[0].at("from"), "127.0.0.1");
        // The reply leaves from the port that was pinged, not from a second socket.
        EXPECT_EQ(got[0].at("port"), peer.discovery_port());
    }
}

TEST(PeerSupervisor, TheSwitchStartsAndStopsBothServicesWithinASecond) {
    PeerBackend peer;
    EXPECT_FALSE(answers(peer));
    EXPECT_FALSE(accepts_tcp(peer.pairing_port()));
    // The second round shows that both services can bind their ports again after a stop.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        peer.set_discovery(true);
        // The TCP port is polled for up to a second; the UDP side is then asked just once and has
        // to be in the same state by that time.
        EXPECT_TRUE(eventually([&] { return accepts_tcp(peer.pairing_port()); }, std::chrono::seconds(1)));
        EXPECT_TRUE(answers(peer));
        peer.set_discovery(false);
        EXPECT_TRUE(eventually([&] { return !accepts_tcp(peer.pairing_port()); }, std::chrono::seconds(1)));
        EXPECT_FALSE(answers(peer));
    }
}

TEST(PeerSupervisor, ARenameReachesRepliesAfterOffAndOn) {
    PeerBackend peer;
    peer.set_discovery(true);
    ASSERT_TRUE(eventually([&] { return answers(peer); }, std::chrono::seconds(5)));
    ASSERT_EQ(peer.call("PUT", "/api/peer/identity", R"({"device_name":"Studio"})").status, 200);
    auto got = sim_ping_raw(peer.discovery_port(), hex(valid_ping()), QUIET);
    ASSERT_EQ(got.size(), 1u);
    // A running responder keeps the name it started with, so the rename doesn't show yet.
    EXPECT_EQ(got[0].at("text"), expected_reply(peer, "Mac"));
    peer.set_discovery(false);
    // Waiting for silence makes sure that the old responder has stopped, so the next reply comes
    // from a new start that reads the new name.
    ASSERT_TRUE(eventually([&] { return !answers(peer); }, std::chrono::seconds(5)));
    peer.set_discovery(true);
    ASSERT_TRUE(eventually([&] { return answers(peer); }, std::chrono::seconds(5)));
    got = sim_ping_raw(peer.discovery_port(), hex(valid_ping()), QUIET);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("text"), expected_reply(peer, "Studio"));
}

TEST(PeerSupervisor, ATakenPortStopsOnlyItsOwnServiceOnceWithOneWarning) {
    // Capturing starts before the backend exists, so that no warning is missed.
    auto logs = log::capture_logs("warn");
    const std::string target = "qx_corvila_lib::peer::discovery";
    {
        PeerBackend peer;
        asio::io_context io;
        // The test holds the UDP port before the switch is turned on, so the responder's bind
        // fails. Error 98 is Linux's number for an address in use.
        asio::ip::udp::socket taken(io, {asio::ip::address_v4::any(), peer.discovery_port()});
        peer.set_discovery(true);
        EXPECT_EQ(wait_for_log(*logs, target, "Wi-Fi discovery responder stopped: "),
                  "Wi-Fi discovery responder stopped: Address already in use (os error 98)");
        ASSERT_TRUE(eventually([&] { return accepts_tcp(peer.pairing_port()); }, std::chrono::seconds(5)));
        // The answer shows that the pairing server handles requests and doesn't just hold its port
        // open: 415, because no content type was sent.
        const auto r = raw_request(peer.pairing_port(), request_text("POST", "/pair", peer.pairing_port()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 415);
        // Woken again while on: nothing is retried.
        peer.set_discovery(true);
        // Gives a second attempt time to log its warning. Without the pause the count could be
        // taken too early and pass for the wrong reason.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto records = logs->records();
        EXPECT_EQ(
            std::count_if(records.begin(), records.end(), [&](const log::Record& r) { return r.target == target; }), 1);
    }
    // The same target is searched again below, so the first half's record has to go.
    logs->clear();
    {
        PeerBackend peer;
        asio::io_context io;
        // Now the other way round: the TCP port is taken, pairing can't start, and the responder
        // has to answer all the same.
        asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::any(), peer.pairing_port()});
        peer.set_discovery(true);
        EXPECT_EQ(wait_for_log(*logs, target, "couldn't bind the pairing listener"),
                  "couldn't bind the pairing listener on port " + std::to_string(peer.pairing_port()) +
                      ": Address already in use (os error 98)");
        EXPECT_TRUE(eventually([&] { return answers(peer); }, std::chrono::seconds(5)));
    }
}

TEST(PeerIdentityRoutes, TheIdentityIsMadeOnceAndRenamedTrimmed) {
    PeerBackend peer;
    const auto first = Json::parse(peer.call("GET", "/api/peer/identity").body);
    EXPECT_EQ(first.at("device_name"), "Mac");
    const std::string id = first.at("device_id");
    EXPECT_EQ(id.size(), 36u);
    // In the text form of a UUID, index 14 is the version digit, after 8 digits, a dash, 4 digits
    // and a dash. A 4 stands for a random one.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(peer.call("GET", "/api/peer/identity").body, first.dump());

    // The no-break space at the front is trimmed like the blank and the tab, the blank inside the
    // name stays, and the unknown key "x" is ignored.
    auto renamed = peer.call("PUT", "/api/peer/identity", "{\"device_name\":\" \\u00a0Desk top\\t\",\"x\":1}");
    EXPECT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.body, R"({"device_id":")" + id + R"(","device_name":"Desk top"})");
    EXPECT_EQ(peer.db("SELECT device_name FROM peer_identity"), "Desk top");

    struct Case {
        const char* body;
        int status;
        const char* answer; // nullptr: not looked at
    };
    // Broken JSON and a name that is blank after trimming give 400; valid JSON with the name
    // missing or of the wrong type gives 422.
    const std::vector<Case> cases{
        {R"({"device_name":"   "})", 400, R"({"error":"device_name is required"})"},
        {R"({"device_name":""})", 400, R"({"error":"device_name is required"})"},
        {R"({})", 422, nullptr},
        {R"({"device_name":7})", 422, nullptr},
        {"{", 400, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto r = peer.call("PUT", "/api/peer/identity", c.body);
        EXPECT_EQ(r.status, c.status);
        if (c.answer) {
            EXPECT_EQ(r.body, c.answer);
        }
    }
    // None of the refused requests has touched the stored name.
    EXPECT_EQ(peer.db("SELECT device_name FROM peer_identity"), "Desk top");
    EXPECT_EQ(peer.call("GET", "/api/peer/identity").status, 200);
    // The raw request carries no token, unlike those made through the fixture.
    EXPECT_EQ(
        raw_request(peer.backend().port(), request_text("GET", "/api/peer/identity", peer.backend().port()))->status,
        401);
}

TEST(PeerIdentityRoutes, TheSwitchIsAStrictBooleanAndAMissingRowStillWakes) {
    PeerBackend peer;
    EXPECT_EQ(peer.call("GET", "/api/peer/settings").body, R"({"enabled":false})");
    // Nothing is converted to a boolean: a number, a string, a null and a missing key are all
    // refused.
    for (const char* body : {R"({"enabled":1})", R"({"enabled":"true"})", R"({"enabled":null})", "{}"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(peer.call("PUT", "/api/peer/settings", body).status, 422);
    }
    auto on = peer.call("PUT", "/api/peer/settings", R"({"enabled":true})");
    EXPECT_EQ(on.body, R"({"enabled":true})");
    EXPECT_EQ(peer.call("GET", "/api/peer/settings").body, R"({"enabled":true})");
    EXPECT_EQ(peer.db("SELECT enabled FROM discovery_settings"), "1");
    EXPECT_NE(peer.db("SELECT updated_at FROM discovery_settings"), "1970-01-01T00:00:00Z");
    // The listener has to be up before the row is deleted; otherwise its stop couldn't be
    // observed.
    ASSERT_TRUE(eventually([&] { return accepts_tcp(peer.pairing_port()); }, std::chrono::seconds(5)));

    // Without the row the switch reads as off: the wake-up stops what runs.
    peer.db_exec("DELETE FROM discovery_settings");
    // The answer repeats the requested value even though there is no row to change. The row isn't
    // created again either, as the 404 at the end shows.
    EXPECT_EQ(peer.call("PUT", "/api/peer/settings", R"({"enabled":true})").body, R"({"enabled":true})");
    EXPECT_TRUE(eventually([&] { return !accepts_tcp(peer.pairing_port()); }, std::chrono::seconds(1)));
    const auto missing = peer.call("GET", "/api/peer/settings");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"resource not found"})");
}
