/*
 * Keeps the discovery responder and the pairing listener in step with the stored switch. One
 * endless loop compares the switch with `running`, starts or stops both services when they differ,
 * then sleeps until it is signalled or the period ends. The services run as detached tasks, and
 * their shared stop objects are the loop's only hold on them.
 */
#include "peer/discovery.hpp"

#include "db/switch.hpp"
#include "error/app_error.hpp"
#include "peer/discovery_log.hpp"
#include "peer/identity.hpp"
#include "peer/pairing_server.hpp"
#include "peer/responder.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

#include <chrono>
#include <optional>

namespace corvila::peer::discovery {

namespace {
// The longest a changed switch goes unnoticed when no wakeup signal comes.
constexpr auto CHECK_PERIOD = std::chrono::seconds(30);

// A failed read counts as off.
awaitable<bool> discovery_enabled(db::Pool& pool) {
    try {
        co_return co_await db::read_enabled_flag(pool, "discovery_settings");
    } catch (const std::exception&) {
        co_return false;
    }
}

// The two services run while their stops are not stopped.
struct Running {
    std::shared_ptr<SocketStop> responder = std::make_shared<SocketStop>();
    std::shared_ptr<SocketStop> listener = std::make_shared<SocketStop>();
};

// Each start makes new stop objects, so a stop meant for an earlier run can't reach this one. The
// identity is handed over by value; a later rename doesn't change what the responder holds.
Running start(const std::shared_ptr<AppState>& state, const asio::any_io_executor& executor, PeerIdentity identity) {
    Running running;
    const auto& options = state->peer.options;
    spawn_detached(
        executor,
        run_discovery_responder(running.responder, options.discovery_port, std::move(identity), options.pairing_port),
        "discovery responder");
    spawn_detached(executor, run_pairing_listener(state, running.listener), "pairing listener");
    return running;
}

} // namespace

awaitable<void> run(std::shared_ptr<AppState> state) {
    const auto executor = co_await asio::this_coro::executor;
    // Set means started and not yet told to stop; it doesn't show whether the tasks are still
    // alive. Switching off and on again between two reads goes unseen and leaves the services as
    // they are.
    std::optional<Running> running;
    for (;;) {
        const bool on = co_await discovery_enabled(*state->pool);
        if (on && !running) {
            try {
                // The identity is awaited before start runs, so when it fails nothing has been
                // spawned and `running` stays empty; the next round tries again.
                running = start(state, executor, co_await ensure_identity(*state->pool));
            } catch (const AppError& e) {
                LOG.warn("couldn't start Wi-Fi discovery: {}", e.to_log_string());
            }
        } else if (!on && running) {
            running->responder->stop();
            running->listener->stop();
            running.reset();
        }
        co_await state->peer.discovery_wakeup->wait_for(CHECK_PERIOD);
    }
}

} // namespace corvila::peer::discovery
