/*
 * Lists the paired devices with their current reachability and deletes pairings. Listing first
 * reads all rows, then probes every device in one blocking step off the coroutine, and finally
 * joins the two by index. Rows, probe targets and results therefore have to keep the same order
 * and length.
 */
#include "peer/devices.hpp"

#include "db/answered.hpp"
#include "peer/device_call.hpp"
#include "runtime/co_blocking.hpp"
#include "runtime/spread.hpp"
#include "state/app_state.hpp"

namespace corvila::peer {

namespace {

// Keeps the token beside the view, not in it: the probe needs it, but the list handed to callers
// must not carry it.
struct DeviceRow {
    PairedDeviceView view;
    std::string token;
};

// Blocking: one probe per device, all at once, the results in order.
std::vector<bool> probe_all(const std::shared_ptr<http::HttpClient>& client, const std::vector<PairedDevice>& devices) {
    std::vector<char> online(devices.size(), false); // not vector<bool>: each thread writes its own byte
    // Each call writes only the slot of its own index, so the results need no lock and follow the
    // order of `devices`, whichever probe ends first.
    spread_blocking(devices.size(), [&](std::size_t i) { online[i] = probe_paired_device(*client, devices[i]); });
    return {online.begin(), online.end()};
}

} // namespace

// The query is finished before probing starts, so slow devices don't prolong the database work. A
// device that doesn't answer stays in the list with `online` false and raises no error.
awaitable<std::vector<PairedDeviceView>> list_paired_devices(AppState& state) {
    auto rows = co_await db::with_answered_errors(*state.pool, [](db::Connection& c) {
        std::vector<DeviceRow> out;
        for (const auto& r : c.query("SELECT device_id, device_name, last_ip, last_port, paired_at, last_seen_at, "
                                     "token, remote_username FROM paired_devices ORDER BY device_name"))
            out.push_back(
                {{r.get<std::string>("device_id"), r.get<std::string>("device_name"), r.get<std::string>("last_ip"),
                  r.get<std::int64_t>("last_port"), r.get<std::string>("paired_at"), r.get<std::string>("last_seen_at"),
                  false, r.get<std::optional<std::string>>("remote_username")},
                 r.get<std::string>("token")});
        return out;
    });
    std::vector<PairedDevice> devices;
    for (const auto& row : rows)
        devices.push_back({row.view.last_ip, row.view.last_port, row.token});
    const auto client = state.peer.peer_http_client;
    // The closure holds references to `client` and `devices`, which live in this coroutine until
    // the awaited probes are done.
    auto probe = [&] { return probe_all(client, devices); };
    const auto online = co_await co_blocking(std::move(probe));
    std::vector<PairedDeviceView> views;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Moves the view out of its row, so rows[i].view must not be read after this.
        views.push_back(std::move(rows[i].view));
        views.back().online = online[i];
    }
    co_return views;
}

// An unknown id gives false, not an error. The token goes with the row, so later calls to this
// device fail in lookup_paired_device with "device is not paired".
awaitable<bool> forget_paired_device(AppState& state, std::string device_id) {
    co_return co_await db::with_answered_errors(*state.pool, [&device_id](db::Connection& c) {
        return c.execute("DELETE FROM paired_devices WHERE device_id = ?", device_id) > 0;
    });
}

} // namespace corvila::peer
