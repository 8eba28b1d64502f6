#pragma once
// A back end with the peer network on loopback ports of the test's own, the window
// events it sends, and the other installation played by the Node simulator.
#include "routes/auth_client.hpp"
#include "state/window_events.hpp"
#include "support/backend_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvila::test {

// A UDP port that was free a moment ago.
std::uint16_t free_udp_port();

// Keeps every event it is given.
class RecordingEvents final : public WindowEvents {
public:
    bool ready() const override { return true; }
    void emit(const std::string& name, const std::string& payload) override;
    void raise_main_window() override {}

    // The n-th event (from 0) once it came, within 10 s.
    std::optional<std::pair<std::string, Json>> wait_for(std::size_t n);
    std::size_t count();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Json>> events_;
};

struct PeerSetup {
    bool with_handle = true; // false: no application handle
    std::chrono::milliseconds pairing_wait = std::chrono::seconds(90);
    std::uint16_t search_port = 0; // where searches ping on 127.0.0.1; 0: the back end's own responder
};

class PeerBackend {
public:
    explicit PeerBackend(PeerSetup setup = {});

    BackendFixture& backend() { return *backend_; }
    const std::string& token() const { return token_; }
    std::uint16_t discovery_port() const { return discovery_port_; }
    std::uint16_t pairing_port() const { return pairing_port_; }
    RecordingEvents& events() { return *events_; }

    // A local API call as the guest, JSON body or none.
    RawResponse call(const std::string& method, const std::string& target, const std::string& body = {});
    void set_discovery(bool on);
    std::optional<std::string> db(const std::string& sql) { return db_text(*backend_, sql); }
    void db_exec(const std::string& sql);
    std::string device_id();

private:
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
    std::uint16_t discovery_port_ = free_udp_port();
    std::uint16_t pairing_port_ = static_cast<std::uint16_t>(free_port());
    std::unique_ptr<BackendFixture> backend_;
    std::string token_;
};

// One run of the simulator, its output in a temporary folder.
class Sim {
public:
    explicit Sim(const std::vector<std::string>& args);
    // Waits until it printed "ready" (a responder), within 10 s.
    bool ready();
    // Its JSON lines, once it ended within `timeout`.
    std::vector<Json> finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What it logged so far: every datagram and request, one JSON object each.
    std::vector<Json> log();
    // The port it printed as "listening <port>"; 0 before.
    std::uint16_t listening_port();
    void kill() { process_->kill(); }

private:
    TempDir dir_;
    std::unique_ptr<Subprocess> process_;
};

// A paired device played by the simulator's peer API on 127.0.0.1, with the token "tok"
// unless told; `discovery_port` also makes it answer searches there.
class SimDevice {
public:
    explicit SimDevice(std::vector<std::string> modes = {}, std::uint16_t discovery_port = 0,
                       std::vector<std::string> extra_args = {});
    std::uint16_t port() const { return port_; }
    Sim& sim() { return *sim_; }
    // The peer API requests it got, in order.
    std::vector<Json> requests();

private:
    std::unique_ptr<Sim> sim_;
    std::uint16_t port_ = 0;
};

inline const std::string SIM_DEVICE_ID = "0d4c3f1e-51f4-4f0b-9d8e-a6f2f0b6c001";

// Stores `device_id` as paired at that address with the token "tok".
void pair_device(PeerBackend& peer, const std::string& ip, std::uint16_t port,
                 const std::string& device_id = SIM_DEVICE_ID, const std::string& name = "Ana's phone",
                 const std::string& token = "tok");

// The replies a simulated ping of `bytes` (hex) to 127.0.0.1:`port` got within `wait`.
std::vector<Json> sim_ping_raw(std::uint16_t port, const std::string& hex, std::chrono::milliseconds wait);

// `text` as hex, for the simulator's raw datagrams.
std::string hex(const std::string& text);

} // namespace corvila::test
