// Pairing: POST /pair from the simulated device, the user's answer through the local API.
#include "peer/peer_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace corvila;
using namespace corvila::test;

namespace {

const char* const SIM_ID = "0d4c3f1e-51f4-4f0b-9d8e-a6f2f0b6c001";

// A null username is sent as null, while a discarded Json leaves the key out altogether. The
// defaults describe one and the same device, so a second request with them is a re-pairing.
Json pair_body(const std::string& token = "tok-1", std::uint16_t peer_port = 8765, const Json& username = "ana") {
    Json body{{"device_id", SIM_ID}, {"device_name", "Ana's phone"}, {"peer_port", peer_port}, {"token", token}};
    if (!username.is_discarded()) body["username"] = username;
    return body;
}

// Runs the device's side of one pairing in a process of its own. The request is on its way once
// the object exists, so the test can act as the user while the device still waits, and collect the
// result afterwards.
class Pairing {
public:
    explicit Pairing(PeerBackend& peer, const Json& body)
        : sim_({"pair", "--to", "127.0.0.1:" + std::to_string(peer.pairing_port()), "--body", body.dump()}) {}
    // {"status", "body"}
    Json answer() {
        // Twenty seconds is more than the longest wait set in these tests, 14 seconds. If the
        // device printed nothing, the result is a null Json, which equals none of the expected
        // answers.
        auto lines = sim_.finish(std::chrono::seconds(20));
        return lines.empty() ? Json() : lines.front();
    }

private:
    Sim sim_;
};

// Gives back the raw body, to be compared with RESPONDED or NOT_PENDING. The device's own result
// comes separately, from Pairing::answer.
std::string respond(PeerBackend& peer, const std::string& request_id, bool approve) {
    return peer
        .call("POST", "/api/peer/pairing/" + request_id + "/respond",
              approve ? R"({"approve":true})" : R"({"approve":false})")
        .body;
}

const std::string RESPONDED = R"({"responded":true})";
// The delimiter x is needed because the text contains a closing parenthesis followed by a quote,
// which would end a plain raw string too early.
const std::string NOT_PENDING =
    R"x({"responded":false,"reason":"request is no longer pending (it may have timed out)"})x";

// Pairing requests need the listener, which comes up some time after the switch, so the tests call
// this before the first request. A failed assertion here ends just this helper, not the calling
// test.
void start(PeerBackend& peer) {
    peer.set_discovery(true);
    ASSERT_TRUE(eventually([&] { return wait_for_port(peer.pairing_port(), std::chrono::milliseconds(50)); },
                           std::chrono::seconds(5)));
}

// The request id of the n-th event, after checking the event.
std::string request_id(PeerBackend& peer, std::size_t n) {
    // Events are counted from 0 over the life of the backend, so a test's second request is number
    // 1. Waiting for the event also makes sure that the request is pending before the user answers
    // it.
    auto event = peer.events().wait_for(n);
    if (!event) {
        // ASSERT macros need a function returning void, so the failure is recorded by hand and an
        // empty id returned.
        ADD_FAILURE() << "no pairing event";
        return {};
    }
    EXPECT_EQ(event->first, "peer://pairing-request");
    const auto& payload = event->second;
    std::vector<std::string> keys;
    for (const auto& item : payload.items())
        keys.push_back(item.key());
    // An exact list, which also shows that the token isn't passed on to the user interface.
    EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "device_id", "device_name", "ip"}));
    EXPECT_EQ(payload.value("ip", ""), "127.0.0.1");
    return payload.at("request_id");
}

} // namespace

TEST(Pairing, ApprovalStoresTheDeviceAndNamesTheOwner) {
    PeerBackend peer;
    start(peer);
    Pairing first(peer, pair_body());
    const auto id = request_id(peer, 0);
    EXPECT_EQ(peer.events().wait_for(0)->second.at("device_name"), "Ana's phone");
    EXPECT_EQ(peer.db("SELECT count(*) FROM paired_devices"), "0"); // nothing before the yes
    EXPECT_EQ(respond(peer, id, true), RESPONDED);
    // No owner has been set yet, so the device is given a null name.
    EXPECT_EQ(first.answer(), (Json{{"status", 200}, {"body", R"({"username":null})"}}));
    // In SQL, joining with NULL makes the whole result NULL, so this text also proves that no
    // column is empty. The last part is 1 because a first pairing stores the same time in both
    // columns.
    EXPECT_EQ(peer.db("SELECT device_name || '|' || last_ip || '|' || last_port || '|' || token || '|' || "
                      "remote_username || '|' || (paired_at = last_seen_at) FROM paired_devices WHERE device_id = '" +
                      std::string(SIM_ID) + "'"),
              "Ana's phone|127.0.0.1|8765|tok-1|ana|1");
    EXPECT_EQ(respond(peer, id, true), NOT_PENDING); // the first answer won

    // Re-pairing with a new token and port after the owner is set; paired_at stays.
    EXPECT_EQ(peer.call("POST", "/api/peer/owner").body, R"({"username":"guest"})");
    const auto paired_at = peer.db("SELECT paired_at FROM paired_devices");
    // Keeps the two pairings apart in time, so that the new last_seen_at can't equal the old
    // paired_at.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The null username replaces the stored "ana"; the old name isn't kept.
    Pairing again(peer, pair_body("tok-2", 9000, nullptr));
    EXPECT_EQ(respond(peer, request_id(peer, 1), true), RESPONDED);
    EXPECT_EQ(again.answer(), (Json{{"status", 200}, {"body", R"({"username":"guest"})"}}));
    EXPECT_EQ(peer.db("SELECT last_port || '|' || token || '|' || ifnull(remote_username, 'NULL') FROM paired_devices"),
              "9000|tok-2|NULL");
    EXPECT_EQ(peer.db("SELECT paired_at FROM paired_devices"), paired_at);
    EXPECT_NE(peer.db("SELECT last_seen_at FROM paired_devices"), paired_at);

    // A denied re-pairing leaves the row as it was.
    Pairing denied(peer, pair_body("tok-3", 9100));
    EXPECT_EQ(respond(peer, request_id(peer, 2), false), RESPONDED);
    EXPECT_EQ(denied.answer(), (Json{{"status", 403}, {"body", ""}}));
    EXPECT_EQ(peer.db("SELECT token FROM paired_devices"), "tok-2");
}

TEST(Pairing, DeniedExpiredAndOutOfOrderAnswers) {
    // Both requests below have to be answered within this wait, while the last one is left to run
    // into it.
    PeerBackend peer(PeerSetup{.pairing_wait = std::chrono::milliseconds(1500)});
    start(peer);
    Pairing a(peer, pair_body("tok-a"));
    const auto first = request_id(peer, 0);
    Json other = pair_body("tok-b");
    other["device_id"] = "second-device";
    // A missing username is stored as NULL, just like one sent as null.
    other.erase("username");
    Pairing b(peer, other);
    const auto second = request_id(peer, 1);
    EXPECT_NE(first, second);
    // The later request is answered first, so the answers must be matched by request id and not by
    // arrival.
    EXPECT_EQ(respond(peer, second, true), RESPONDED);
    EXPECT_EQ(b.answer().at("status"), 200);
    EXPECT_EQ(respond(peer, first, false), RESPONDED);
    EXPECT_EQ(a.answer(), (Json{{"status", 403}, {"body", ""}}));
    EXPECT_EQ(peer.db("SELECT device_id || '|' || ifnull(remote_username, 'NULL') FROM paired_devices"),
              "second-device|NULL");

    Pairing late(peer, pair_body());
    const auto expired = request_id(peer, 2);
    // Nobody answers this request, so the device gets 408 when the wait ends. Approving it
    // afterwards stores nothing, and the reply is the same as for an id that never existed.
    EXPECT_EQ(late.answer(), (Json{{"status", 408}, {"body", ""}}));
    EXPECT_EQ(respond(peer, expired, true), NOT_PENDING);
    EXPECT_EQ(respond(peer, "no-such-request", true), NOT_PENDING);
    EXPECT_EQ(peer.db("SELECT count(*) FROM paired_devices"), "1");
}

TEST(Pairing, AKnownDeviceForgottenDuringTheWaitIsStoredAgain) {
    PeerBackend peer;
    start(peer);
    Pairing first(peer, pair_body());
    respond(peer, request_id(peer, 0), true);
    ASSERT_EQ(first.answer().at("status"), 200);

    Pairing again(peer, pair_body("tok-new"));
    const auto id = request_id(peer, 1);
    // The device was known when the request came in, but its row is gone by the time of the
    // approval. Updating the old row would store nothing, so a new one is written, with paired_at
    // starting afresh.
    peer.db_exec("DELETE FROM paired_devices");
    EXPECT_EQ(respond(peer, id, true), RESPONDED);
    EXPECT_EQ(again.answer().at("status"), 200);
    EXPECT_EQ(peer.db("SELECT token || '|' || (paired_at = last_seen_at) FROM paired_devices"), "tok-new|1");
}

TEST(Pairing, ASecondApprovedRequestOfOneNewDeviceFails) {
    PeerBackend peer;
    start(peer);
    Pairing a(peer, pair_body("tok-a"));
    const auto first = request_id(peer, 0);
    Pairing b(peer, pair_body("tok-b"));
    // Both requests are pending before either is approved, and the device was unknown when each
    // came in. The second approval then meets the row written by the first. It fails with 500 and
    // the first token stays, unlike a re-pairing that starts with the row in place.
    const auto second = request_id(peer, 1);
    respond(peer, first, true);
    EXPECT_EQ(a.answer().at("status"), 200);
    respond(peer, second, true);
    EXPECT_EQ(b.answer(), (Json{{"status", 500}, {"body", ""}}));
    EXPECT_EQ(peer.db("SELECT token FROM paired_devices"), "tok-a");
}

TEST(Pairing, WithoutAnApplicationHandleNothingWaits) {
    // Without the handle the user can't be asked, so the device gets 500 instead of waiting for an
    // answer that can't come.
    PeerBackend peer(PeerSetup{.with_handle = false});
    start(peer);
    Pairing p(peer, pair_body());
    EXPECT_EQ(p.answer(), (Json{{"status", 500}, {"body", ""}}));
    EXPECT_EQ(peer.db("SELECT count(*) FROM paired_devices"), "0");
}

TEST(Pairing, BodiesAreReadBeforeAnythingElseAndOnlyPostPairIsServed) {
    PeerBackend peer;
    start(peer);
    const auto port = peer.pairing_port();
    const std::string json = "content-type: application/json\r\n";
    struct Case {
        std::string what, method, target, headers, body;
        int status;
    };
    auto too_big = pair_body().dump();
    // Inserted right after the opening brace, so the body remains valid JSON and is refused for
    // its size alone: 70 * 1024 is 71680 bytes of padding against a limit of 65536.
    too_big.insert(1, "\"pad\":\"" + std::string(70 * 1024, 'x') + "\",");
    // A wrong content type gives 415, broken JSON 400, and JSON that doesn't fit the fields 422.
    // The port must be a whole number of at most 65535, so 70000, -1 and even 1.0 are refused, and
    // so is a key given twice. The local API's routes don't exist on this port.
    const std::vector<Case> cases{
        {"no content type", "POST", "/pair", "", pair_body().dump(), 415},
        {"text content type", "POST", "/pair", "content-type: text/plain\r\n", pair_body().dump(), 415},
        {"not JSON", "POST", "/pair", json, "{", 400},
        {"port 70000", "POST", "/pair", json, R"({"device_id":"d","device_name":"n","peer_port":70000,"token":"t"})",
         422},
        {"port 1.0", "POST", "/pair", json, R"({"device_id":"d","device_name":"n","peer_port":1.0,"token":"t"})", 422},
        {"port -1", "POST", "/pair", json, R"({"device_id":"d","device_name":"n","peer_port":-1,"token":"t"})", 422},
        {"no token", "POST", "/pair", json, R"({"device_id":"d","device_name":"n","peer_port":1})", 422},
        {"device_id twice", "POST", "/pair", json,
         R"({"device_id":"d","device_id":"e","device_name":"n","peer_port":1,"token":"t"})", 422},
        {"username a number", "POST", "/pair", json,
         R"({"device_id":"d","device_name":"n","peer_port":1,"token":"t","username":5})", 422},
        {"over 64 KiB", "POST", "/pair", json, too_big, 413},
        {"another path", "POST", "/pair/", json, pair_body().dump(), 404},
        {"the local API", "GET", "/api/peer/identity", "", "", 404},
        {"another method", "GET", "/pair", "", "", 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = raw_request(port, request_text(c.method, c.target, port, c.headers, c.body));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        if (c.status == 404 || c.status == 405) {
            EXPECT_EQ(r->body, "");
        }
        if (c.status == 413) {
            EXPECT_EQ(r->body, "Failed to buffer the request body: length limit exceeded");
        }
        // No answer allows other origins to read it, whatever the status.
        EXPECT_FALSE(r->header("access-control-allow-origin"));
    }
    // No case has raised an event, so the user is never asked about a request that is refused.
    EXPECT_EQ(peer.events().count(), 0u);
    EXPECT_EQ(peer.db("SELECT count(*) FROM paired_devices"), "0");
}

TEST(Pairing, ASlowClientIsClosedButTheUsersWaitIsNot) {
    // Longer than the limit of about ten seconds for reading a request, so the waiting request has
    // to outlive it.
    PeerBackend peer(PeerSetup{.pairing_wait = std::chrono::seconds(14)});
    start(peer);
    const auto port = peer.pairing_port();
    RawConnection slow(port);
    slow.send("POST /pair HTTP/1.1\r\nhost: x\r\n"); // and never the rest
    // Sends nothing at all; the limit applies to it as well as to the half-sent request.
    RawConnection idle(port);
    const auto started = std::chrono::steady_clock::now();

    // A request waiting for the user outlives the read limit, and the listener's stop.
    Pairing waiting(peer, pair_body());
    const auto id = request_id(peer, 0);
    EXPECT_TRUE(slow.closed_by_peer(std::chrono::seconds(13)));
    // Both connections were opened together, so this one is due at about the same time and needs
    // little extra waiting.
    EXPECT_TRUE(idle.closed_by_peer(std::chrono::seconds(2)));
    const auto closed_after = std::chrono::steady_clock::now() - started;
    EXPECT_GT(closed_after, std::chrono::seconds(9));
    EXPECT_LT(closed_after, std::chrono::seconds(12));

    // About ten of the 14 seconds are gone by now. Stopping, starting again and the user's answer
    // have to fit into what is left.
    peer.set_discovery(false);
    ASSERT_TRUE(
        eventually([&] { return !wait_for_port(port, std::chrono::milliseconds(50)); }, std::chrono::seconds(2)));
    peer.set_discovery(true); // binds again while the waiting connection is open
    ASSERT_TRUE(
        eventually([&] { return wait_for_port(port, std::chrono::milliseconds(50)); }, std::chrono::seconds(2)));
    // The id is still valid after the restart, so pending requests don't belong to the listener
    // that took them in.
    EXPECT_EQ(respond(peer, id, true), RESPONDED);
    EXPECT_EQ(waiting.answer().at("status"), 200);
}
