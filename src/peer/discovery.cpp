#include "peer/discovery.hpp"

#include "lib/app_state.hpp"
#include "log/log.hpp"

#include <chrono>

namespace corvila::peer::discovery {

namespace {
constexpr auto CHECK_PERIOD = std::chrono::seconds(30);

// A failed read counts as off.
awaitable<bool> discovery_enabled(db::Pool& pool) {
    try {
        co_return co_await pool.with([](db::Connection& c) {
            auto row = c.query_optional("SELECT enabled FROM discovery_settings WHERE id = 1");
            return row && row->get<std::int64_t>("enabled") != 0;
        });
    } catch (const std::exception&) {
        co_return false;
    }
}
} // namespace

awaitable<void> run(std::shared_ptr<AppState> state) {
    for (;;) {
        // The UDP responder and the pairing listener are started and stopped here by
        // the switch; until they exist the pass only reads it.
        (void)co_await discovery_enabled(*state->pool);
        co_await state->peer.discovery_wakeup->wait_for(CHECK_PERIOD);
    }
}

} // namespace corvila::peer::discovery
