// Searches and rediscovery, against simulated devices answering on loopback.
#include "db/db_test_support.hpp"
#include "error/app_error.hpp"
#include "peer/identity.hpp"
#include "peer/peer_fixture.hpp"
#include "peer/rediscover.hpp"
#include "peer/search.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace corvila;
using namespace corvila::test;

namespace {

const std::string SIM_ID = "0d4c3f1e-51f4-4f0b-9d8e-a6f2f0b6c001";

asio::ip::udp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// A simulated device answering pings on a port of its own.
struct Device {
    // Declared before sim, whose initializer puts this port in the simulator's arguments; swapping
    // the two would read it uninitialized.
    std::uint16_t port = free_udp_port();
    Sim sim;
    explicit Device(std::vector<std::string> extra)
        : sim([&] {
              std::vector<std::string> args{
                  "respond", "--port", std::to_string(port), "--host",       "127.0.0.1", "--id",
                  SIM_ID,    "--name", "Ana's phone",        "--reply-port", "8800"};
              // The extra arguments follow the defaults. Without them the device answers as SIM_ID
              // with port 8800, the values the tests below expect.
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }()) {
        EXPECT_TRUE(sim.ready());
    }
};

class Search : public MigratedDb {
protected:
    // Builds an application state on the migrated test database whose searches ping only the given
    // loopback port.
    std::shared_ptr<AppState> state_for(std::uint16_t target_port) {
        peer::PeerOptions options;
        options.search_target = loopback(target_port);
        return std::make_shared<AppState>(AppState::Init{.jwt_secret = "s", .pool = pool, .peer_options = options});
    }

    void add_paired_device() {
        with([](db::Connection& c) {
            c.execute("INSERT INTO paired_devices (device_id, device_name, last_ip, last_port, token, paired_at, "
                      "last_seen_at) VALUES (?, 'Ana''s phone', '10.0.0.9', 1, 'secret-token', "
                      "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                      SIM_ID);
        });
    }

    std::string stored() {
        return with([](db::Connection& c) {
            auto row =
                c.query_one("SELECT last_ip || ':' || last_port || ' ' || last_seen_at AS a FROM paired_devices");
            return row.get<std::string>("a");
        });
    }
};

} // namespace

// Runs one search per case, each against its own simulated device, and checks which replies
// survive.
TEST_F(Search, KeepsWellFormedRepliesFirstPerDeviceForTheFullWindow) {
    const std::string own = "7e6d5c4b-3a29-4187-a6f5-e4d3c2b1a090";
    struct Case {
        const char* what;
        std::vector<std::string> device_args;
        std::optional<std::uint16_t> port; // the kept reply's port; nullopt: none kept
    };
    // The port goes into the JSON as it is written, so a case can send a number out of range, a
    // fraction or, with its own quotes, a string.
    auto raw = [](const std::string& port) {
        return std::vector<std::string>{
            "--raw-hex", hex(R"({"kind":"corvila-here","device_id":"d","device_name":"n","port":)" + port + "}")};
    };
    // The port cases sit on both sides of the 16-bit range: 0 and 65535 are kept, -1 and 65536 are
    // not. 1.0 is dropped too, although its value is whole, and so is an object that repeats a
    // key.
    const std::vector<Case> cases{
        {"port 0", raw("0"), 0},
        {"port 65535", raw("65535"), 65535},
        {"port 65536", raw("65536"), std::nullopt},
        {"port -1", raw("-1"), std::nullopt},
        {"port a string", raw("\"1\""), std::nullopt},
        {"port 1.0", raw("1.0"), std::nullopt},
        {"device_id twice",
         {"--raw-hex", hex(R"({"kind":"corvila-here","device_id":"d","device_id":"d","device_name":"n","port":1})")},
         std::nullopt},
        {"no device_name", {"--raw-hex", hex(R"({"kind":"corvila-here","device_id":"d","port":1})")}, std::nullopt},
        {"ping kind",
         {"--raw-hex", hex(R"({"kind":"corvila-discover","device_id":"d","device_name":"n","port":1})")},
         std::nullopt},
        {"the same device from two addresses", {"--also-from", "127.0.0.2"}, 8800},
    };
    // Held by pointer and kept to the end of the test, so the simulators stay up while the
    // searches run and the last one's log can still be read.
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::future<std::vector<peer::DiscoveredPeer>>> searches;
    // Taken before the first search starts, so the lower bound checked below covers the whole run.
    const auto started = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        devices.push_back(std::make_unique<Device>(c.device_args));
        // The searches overlap instead of running in turn, which would cost two seconds for each
        // of the ten cases.
        searches.push_back(
            asio::co_spawn(io.io(), peer::discover_peers(own, loopback(devices.back()->port)), asio::use_future));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Blocks until this search has ended and rethrows whatever its coroutine threw.
        const auto found = searches[i].get();
        // This asks whether a port is expected, not whether it is zero, so the "port 0" case goes
        // on to the checks below.
        if (!cases[i].port) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].port, *cases[i].port);
        EXPECT_EQ(found[0].ip.to_string(), "127.0.0.1");
    }
    // Every search ran its two seconds although the answers came at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    const auto pings = devices.back()->sim.log();
    ASSERT_FALSE(pings.empty());
    // Compares the ping's exact text, so key order and spacing count as well.
    EXPECT_EQ(pings.front().at("got"), R"({"kind":"corvila-discover","device_id":")" + own + R"("})");
}

TEST_F(Search, ASingleSearchLastsTwoSeconds) {
    Device device({});
    // The device is already up here, so the simulator's start is not part of the measured time.
    const auto started = std::chrono::steady_clock::now();
    const auto found = io.run(peer::discover_peers("me", loopback(device.port)));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].device_id, SIM_ID);
    EXPECT_EQ(found[0].device_name, "Ana's phone");
    EXPECT_GE(took, std::chrono::seconds(2));
    // The half second above the window is slack for scheduling; a search that ran a second window
    // would exceed it.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(Search, RediscoveryStoresTheNewAddressOfAMovedDevice) {
    auto logs = log::capture_logs("info");
    add_paired_device();
    Device device({});
    auto state = state_for(device.port);
    const auto found = io.run(peer::rediscover_device(*state, SIM_ID));
    EXPECT_EQ(found.ip, "127.0.0.1");
    EXPECT_EQ(found.port, 8800);
    const auto now = stored();
    EXPECT_EQ(now.substr(0, now.find(' ')), "127.0.0.1:8800");
    EXPECT_NE(now.substr(now.find(' ') + 1), "2026-01-01T00:00:00+00:00");
    // The ping carried this installation's own id.
    const auto own = io.run(peer::ensure_identity(*pool)).device_id;
    EXPECT_EQ(device.sim.log().front().at("got"), R"({"kind":"corvila-discover","device_id":")" + own + R"("})");
    bool moved_logged = false;
    for (const auto& r : logs->records()) {
        // Checked on every captured record, whatever its target: the pairing token must not reach
        // the log.
        EXPECT_EQ(r.message.find("secret-token"), std::string::npos);
        // Each info record of this target overwrites the flag, so the last one has to be the move
        // message.
        if (r.target == "qx_corvila_lib::peer::discovery" && r.level == log::Level::info)
            moved_logged = r.message == "paired device " + SIM_ID + " moved from 10.0.0.9:1 to 127.0.0.1:8800";
    }
    EXPECT_TRUE(moved_logged);
}

// Covers a reply under another id, two addresses claiming the same id, and silence. In the first
// two cases the stored address must also stay as it was.
TEST_F(Search, RediscoveryBelievesNoDeviceThatIsAbsentOrInTwoPlaces) {
    auto logs = log::capture_logs("warn");
    add_paired_device();
    const std::string not_reachable = "device is not reachable on this network right now";
    struct Case {
        const char* what;
        std::vector<std::string> device_args;
        bool warned;
    };
    const std::vector<Case> cases{
        {"another device answers",
         {"--raw-hex", hex(R"({"kind":"corvila-here","device_id":"other","device_name":"n","port":1})")},
         false},
        {"two claimants", {"--also-from", "127.0.0.2"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The capture spans both cases, so it is emptied to count only this case's warnings.
        logs->clear();
        Device device(c.device_args);
        auto state = state_for(device.port);
        try {
            io.run(peer::rediscover_device(*state, SIM_ID));
            // Reached only when rediscovery returned instead of throwing.
            ADD_FAILURE() << "found";
        } catch (const AppError& e) {
            EXPECT_EQ(e.kind(), AppError::Kind::NotFound);
            EXPECT_EQ(e.message(), not_reachable);
        }
        EXPECT_EQ(stored().substr(0, 10), "10.0.0.9:1");
        const auto records = logs->records();
        // The count is exact: an unrelated warning would fail the case too.
        EXPECT_EQ(records.size(), c.warned ? 1u : 0u);
        // EXPECT_EQ does not stop the test, so the list may still be empty here.
        if (c.warned && !records.empty()) {
            EXPECT_EQ(records[0].message, "paired device " + SIM_ID +
                                              " answered from more than one address (127.0.0.1, 127.0.0.2); none is "
                                              "believed");
        }
    }
    // Nobody at all on the target port.
    auto state = state_for(free_udp_port());
    EXPECT_THROW(io.run(peer::rediscover_device(*state, SIM_ID)), AppError);
}
