#include "peer/discovery.hpp"

#include "state/app_state.hpp"
#include "db/switch.hpp"
#include "log/log.hpp"

#include <chrono>

namespace corvila::peer::discovery {

namespace {
constexpr auto CHECK_PERIOD = std::chrono::seconds(30);

// A failed read counts as off.
awaitable<bool> discovery_enabled(db::Pool& pool) {
    try {
        co_return co_await db::read_enabled_flag(pool, "discovery_settings");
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
