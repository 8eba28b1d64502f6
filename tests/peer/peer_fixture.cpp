/*
 * Sets up the two ends of a peer test: a real back end whose peer ports, search target and window
 * events belong to the test, and a Node simulator run as a child process that plays the other
 * device. The test drives the back end over HTTP or writes straight to its SQLite file. It reads
 * the simulator through standard output and a JSON log in a temporary folder. A simulator that
 * serves must be ready before its port is read.
 */
#include "peer/peer_fixture.hpp"

#include "app/backend.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <fstream>
#include <sstream>

namespace corvila::test {

std::uint16_t free_udp_port() {
    asio::io_context io;
    // Port 0 makes the system pick an unused port. The socket closes on return, so the number is
    // free for the caller to bind but no longer reserved.
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
    return socket.local_endpoint().port();
}

void RecordingEvents::emit(const std::string& name, const std::string& payload) {
    std::lock_guard lock(mutex_);
    // The payload must be JSON: a parse error throws before anything is stored, so the list never
    // holds half an event.
    events_.emplace_back(name, Json::parse(payload));
    changed_.notify_all();
}

// Events are only ever appended, so index n stays valid and an event that came before the call is
// returned at once. The result is a copy, usable after the lock is released.
std::optional<std::pair<std::string, Json>> RecordingEvents::wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() > n; })) return std::nullopt;
    return events_[n];
}

std::size_t RecordingEvents::count() {
    std::lock_guard lock(mutex_);
    return events_.size();
}

PeerBackend::PeerBackend(PeerSetup setup) {
    // The lambda reads the two ports and events_, which are declared before backend_ and so
    // already have their values here.
    backend_ = std::make_unique<BackendFixture>([&](BackendConfig& config) {
        config.peer.discovery_port = discovery_port_;
        config.peer.pairing_port = pairing_port_;
        config.peer.pairing_wait = setup.pairing_wait;
        config.peer.search_target = asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                                            setup.search_port ? setup.search_port : discovery_port_);
        // Without a handle the configuration keeps its own default for window_events, and events()
        // stays empty.
        if (setup.with_handle) config.window_events = events_;
    });
    token_ = backend_->guest_token();
}

// A request that got no answer gives a default RawResponse instead of an error, so check the
// status before using the body.
RawResponse PeerBackend::call(const std::string& method, const std::string& target, const std::string& body) {
    std::string headers = "authorization: Bearer " + token_ + "\r\n";
    if (!body.empty()) headers += "content-type: application/json\r\n";
    // A call may be a whole transfer, which a loaded machine can take well past the
    // usual wait to end.
    return raw_request(backend_->port(), request_text(method, target, backend_->port(), headers, body), false,
                       std::chrono::seconds(60))
        .value_or(RawResponse{});
}

void PeerBackend::set_discovery(bool on) {
    const auto r = call("PUT", "/api/peer/settings", on ? R"({"enabled":true})" : R"({"enabled":false})");
    // ASSERT_EQ leaves only this function; the calling test runs on after a failure.
    ASSERT_EQ(r.status, 200) << r.body;
}

void PeerBackend::db_exec(const std::string& sql) {
    // A second connection beside the back end's own, so it waits up to 5000 ms for a lock. Without
    // OPEN_CREATE a missing file throws.
    SQLite::Database db((backend_->data_dir() / "data.db").string(), SQLite::OPEN_READWRITE, 5000);
    db.exec(sql);
}

std::string PeerBackend::device_id() {
    return Json::parse(call("GET", "/api/peer/identity").body).at("device_id").get<std::string>();
}

Sim::Sim(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/node", CORVILA_SOURCE_DIR "/tests/peer/peer_sim.js"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--log", (dir_.path() / "sim.log").string()});
    // dir_ is declared before process_, so on destruction the process object goes first and the
    // folder it works in after it.
    process_ = std::make_unique<Subprocess>(argv, current_environment(), dir_.path());
}

bool Sim::ready() {
    // The newline is part of the match, so a half-written line does not count.
    return eventually([&] { return process_->stdout_text().find("ready\n") != std::string::npos; },
                      std::chrono::seconds(10));
}

std::vector<Json> Sim::finish(std::chrono::milliseconds timeout) {
    std::vector<Json> lines;
    if (!process_->wait_for(timeout)) {
        // A timeout marks the test as failed but does not stop it; the caller gets an empty list.
        ADD_FAILURE() << "the simulator did not end; stderr: " << process_->stderr_text();
        return lines;
    }
    std::istringstream out(process_->stdout_text());
    // Blank lines and "ready" are skipped. Any other line must be JSON, or the parse throws.
    for (std::string line; std::getline(out, line);)
        if (!line.empty() && line != "ready") lines.push_back(Json::parse(line));
    return lines;
}

std::vector<Json> Sim::log() {
    std::vector<Json> lines;
    // If the log does not exist yet, the stream yields no lines and the result is empty.
    std::ifstream in(dir_.path() / "sim.log");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(Json::parse(line));
    return lines;
}

std::uint16_t Sim::listening_port() {
    const std::string out = process_->stdout_text();
    const auto at = out.find("listening ");
    // "listening " is 10 characters long, so for "listening 40123\n" atoi starts at the 4 and
    // stops at the newline, giving 40123.
    return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::atoi(out.c_str() + at + 10));
}

SimDevice::SimDevice(std::vector<std::string> modes, std::uint16_t discovery_port,
                     std::vector<std::string> extra_args) {
    // Port 0 leaves the choice to the system, which is why the port is read back from the output
    // below.
    std::vector<std::string> args{"serve", "--port", "0", "--host", "127.0.0.1", "--token", "tok"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // Modes become one comma-separated argument: "a" and "b" give "a,b". With no modes the flag is
    // left out.
    std::string joined;
    for (const auto& mode : modes)
        joined += (joined.empty() ? "" : ",") + mode;
    if (!joined.empty()) args.insert(args.end(), {"--mode", joined});
    if (discovery_port)
        args.insert(args.end(), {"--discovery-port", std::to_string(discovery_port), "--id", SIM_DEVICE_ID, "--name",
                                 "Ana's phone"});
    sim_ = std::make_unique<Sim>(args);
    // listening_port() does not wait, so readiness has to come first.
    EXPECT_TRUE(sim_->ready());
    port_ = sim_->listening_port();
}

std::vector<Json> SimDevice::requests() {
    std::vector<Json> out;
    // Lines with another role, or none, are dropped. Moving is fine because log() parsed the file
    // into fresh objects.
    for (auto& line : sim_->log())
        if (line.value("role", "") == "serve") out.push_back(std::move(line));
    return out;
}

void pair_device(PeerBackend& peer, const std::string& ip, std::uint16_t port, const std::string& device_id,
                 const std::string& name, const std::string& token) {
    // Writes the row directly, so no pairing exchange takes place. Both times are fixed in the
    // past, which makes a later update visible.
    SQLite::Database db((peer.backend().data_dir() / "data.db").string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement insert(db, "INSERT INTO paired_devices (device_id, device_name, last_ip, last_port, token, "
                                 "paired_at, last_seen_at) VALUES (?, ?, ?, ?, ?, '2026-01-01T00:00:00+00:00', "
                                 "'2026-01-01T00:00:00+00:00')");
    insert.bind(1, device_id);
    insert.bind(2, name);
    insert.bind(3, ip);
    insert.bind(4, port);
    insert.bind(5, token);
    insert.exec();
}

std::vector<Json> sim_ping_raw(std::uint16_t port, const std::string& hex_bytes, std::chrono::milliseconds wait) {
    Sim sim({"ping", "--to", "127.0.0.1:" + std::to_string(port), "--raw-hex", hex_bytes, "--wait-ms",
             std::to_string(wait.count())});
    // finish() allows its default 10 s for the whole run, so `wait` has to stay well below that.
    return sim.finish();
}

std::string hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up from becoming negative indexes. For "{" (0x7b)
    // the high half 7 gives "7" and the low half 11 gives "b".
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace corvila::test
