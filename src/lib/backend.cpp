/*
 * Brings the backend up in a fixed order and then serves requests until the server ends. The
 * database is opened and migrated first, because the path, account and session steps work on it.
 * What gets loaded goes into one shared AppState, which both background tasks receive before the
 * port is bound. A step treated as fatal fails with a TaskFailure whose message names that step.
 */
#include "lib/backend.hpp"

#include "ai/worker.hpp"
#include "auth/guest.hpp"
#include "auth/signing_secret.hpp"
#include "cloud/sessions.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "http/server.hpp"
#include "legacy_identifier/legacy_identifier.hpp"
#include "lib/app_state.hpp"
#include "lib/fatal.hpp"
#include "log/log.hpp"
#include "peer/discovery.hpp"
#include "runtime/runtime.hpp"

namespace corvila {

namespace {

// Runs one fatal step: any failure ends the task with "{message}: {error}".
template <typename Step>
auto fatal_step(const char* message, Step&& step) -> decltype(step()) {
    try {
        // Awaited inside the try, so that errors raised after the step has suspended are caught
        // too; handing back the step's awaitable would let them pass by the handlers.
        co_return co_await step();
    } catch (const TaskFailure&) {
        // Keeps its own text instead of gaining a second prefix.
        throw;
    } catch (const std::exception& e) {
        throw TaskFailure(message, e.what());
    }
}

void log_cloud_mode(const std::optional<std::string>& base_url) {
    if (base_url)
        log::ROOT.info("accounts on the Corvila cloud ({})", *base_url);
    else
        log::ROOT.info("no Corvila cloud configured (cloud.toml) - only local and guest sign-in");
}

} // namespace

awaitable<void> init_backend(BackendConfig config) {
    auto executor = co_await asio::this_coro::executor;

    auto pool = co_await fatal_step("failed to connect to database",
                                    [&] { return db::open_database(config.db_path); });
    co_await fatal_step("failed to run migrations", [&] { return db::run_migrations(*pool); });
    // Comes after the migrations because it updates the faces table, and stays outside fatal_step
    // because a failure here is only logged.
    co_await legacy_identifier::fix_legacy_crop_paths(*pool);
    co_await fatal_step("failed to create the guest account", [&] { return auth::ensure_guest_account(*pool); });
    log_cloud_mode(config.cloud_base_url);

    auto secret = co_await co_blocking([&] { return auth::load_signing_secret(config.config_dir); });
    auto cloud_tokens = co_await cloud::load_cloud_sessions(*pool);
    auto ai = co_await co_blocking([&] { return ai::make_ai_state(config.ai_models_dir, config.face_crops_dir); });

    std::shared_ptr<AppState> state;
    try {
        state = std::make_shared<AppState>(AppState::Init{
            .jwt_secret = std::move(secret.value),
            .ai = std::move(ai),
            .heic_cache_dir = config.heic_cache_dir,
            .cloud_base_url = config.cloud_base_url,
            .pool = pool,
            .cloud_tokens = std::move(cloud_tokens),
        });
    } catch (const std::exception& e) {
        throw TaskFailure("failed to build the HTTP client for paired devices", e.what());
    }

    spawn_detached(executor, ai::run_ai_worker(state), "ai worker");
    spawn_detached(executor, peer::discovery::run(state), "discovery supervisor");

    log::ROOT.info("qx-corvila backend listening on 127.0.0.1:{}", config.port);
    asio::ip::tcp::acceptor acceptor(executor);
    try {
        acceptor = http::bind_loopback(executor, config.port);
    } catch (const std::exception& e) {
        throw TaskFailure("failed to bind backend port", e.what());
    }
    // The port is read from the bound socket, so the callback gets a real number even if the
    // system chose it. It runs before serving starts, so it must not wait for an answer from this
    // server.
    if (config.on_listening) config.on_listening(acceptor.local_endpoint().port());
    try {
        co_await http::serve(std::move(acceptor));
    } catch (const std::exception& e) {
        throw TaskFailure("backend server error", e.what());
    }
}

} // namespace corvila
