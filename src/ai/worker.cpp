#include "ai/worker.hpp"

#include "db/switch.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"

#include <chrono>

namespace corvila::ai {

namespace {
const log::Target LOG{"qx_corvila_lib::ai::worker"};

// A failed read counts as switched off.
awaitable<bool> ai_enabled(db::Pool& pool) {
    try {
        co_return co_await db::read_enabled_flag(pool, "ai_settings");
    } catch (const std::exception& e) {
        LOG.warn("couldn't read the AI settings: {}", e.what());
        co_return false;
    }
}
} // namespace

awaitable<void> run_ai_worker(std::shared_ptr<AppState> state) {
    for (;;) {
        // Image tagging and face detection join here; until then a pass finds no work.
        (void)co_await ai_enabled(*state->pool);
        co_await state->ai.worker_wakeup->wait_for(state->ai.shared->config.worker_idle_wait);
    }
}

} // namespace corvila::ai
