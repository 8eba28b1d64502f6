/*
 * Starts the backend in a fixed order and then serves HTTP on the loopback address. The database
 * is opened and migrated first, then the secret, the cloud sessions and the AI state are loaded,
 * and all of it is moved or shared into one AppState. The background tasks and the router hold
 * that state by shared pointer. The port is made known only after the listener is bound.
 */
#include "app/backend.hpp"

#include "ai/init_state.hpp"
#include "ai/worker.hpp"
#include "app/route_table.hpp"
#include "auth/cloud_sessions.hpp"
#include "auth/guest.hpp"
#include "auth/signing_secret.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "http/server.hpp"
#include "legacy_identifier/legacy_identifier.hpp"
#include "log/log.hpp"
#include "mcp/local_api.hpp"
#include "peer/discovery.hpp"
#include "platform/mtp/libmtp_client.hpp"
#include "runtime/fatal.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace corvila {

namespace {

// Runs one fatal step: any failure ends the task with "{message}: {error}".
template <typename T> awaitable<T> fatal_step(const char* message, awaitable<T> step) {
    try {
        co_return co_await std::move(step);
    } catch (const TaskFailure&) {
        // Passed on unchanged, so a step that already named its failure doesn't get a second
        // message in front.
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

// g++ 12 misreads the coroutine frame's own operator new/delete pair here (the frame
// holds a std::function across suspension points) and warns of a mismatch that is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
awaitable<void> init_backend(BackendConfig config) {
    auto executor = co_await asio::this_coro::executor;

    auto pool = co_await fatal_step("failed to connect to database", db::open_database(config.db_path));
    co_await fatal_step("failed to run migrations", db::run_migrations(*pool));
    // Needs the migrated tables, and runs before the AI worker starts to add faces of its own.
    co_await legacy_identifier::fix_legacy_crop_paths(*pool);
    co_await fatal_step("failed to create the guest account", auth::ensure_guest_account(*pool));
    log_cloud_mode(config.cloud_base_url);

    // Reads from disk, so it runs on the blocking pool; the reference to `config` holds because
    // the call is awaited here.
    auto secret = co_await co_blocking([&] { return auth::load_signing_secret(config.config_dir); });
    // Has to use the secret before its value is moved into the state below.
    auto cloud_tokens = co_await auth::load_cloud_sessions(*pool, secret);
    auto ai = co_await co_blocking([&] {
        return ai::make_ai_state(config.ai_models_dir, config.face_crops_dir,
                                 config.ai_config ? *config.ai_config : ai::default_ai_config());
    });

    std::shared_ptr<AppState> state;
    try {
        state = std::make_shared<AppState>(AppState::Init{
            .jwt_secret = std::move(secret.value),
            .ai = std::move(ai),
            .heic_cache_dir = config.heic_cache_dir,
            .cloud_base_url = config.cloud_base_url,
            .pool = pool,
            .cloud_tokens = std::move(cloud_tokens),
            .signing_secret_ephemeral = secret.ephemeral,
            .peer_options = config.peer,
            .window_events = config.window_events,
            .phone = config.phone ? config.phone : mtp::make_libmtp_client(),
        });
    } catch (const std::exception& e) {
        throw TaskFailure("failed to build the HTTP client for paired devices", e.what());
    }

    // Both tasks are detached and own a share of the state, so they go on even if a later step
    // here fails.
    spawn_detached(executor, ai::run_ai_worker(state), "ai worker");
    spawn_detached(executor, peer::discovery::run(state), "discovery supervisor");

    // The router is built before the real port is known, so it gets a shared cell. With a
    // configured port of 0 the cell holds 0 until the bound port is stored below.
    auto bound_port = std::make_shared<std::atomic<std::uint16_t>>(config.port);
    http::Handler router = app::build_router(state, config.static_dir, bound_port);

    asio::ip::tcp::acceptor acceptor(executor);
    try {
        acceptor = http::bind_loopback(executor, config.port);
    } catch (const std::exception& e) {
        throw TaskFailure("failed to bind backend port", e.what());
    }
    // Stored before serving begins, so request handlers find the real port in the cell.
    bound_port->store(acceptor.local_endpoint().port());
    log::ROOT.info("qx-corvila backend listening on 127.0.0.1:{}", bound_port->load());
    mcp::set_local_api_port(bound_port->load());
    // Called last, when the cell and the local API port are already set, so the callback can rely
    // on both.
    if (config.on_listening) config.on_listening(bound_port->load());
    try {
        co_await http::serve(std::move(acceptor), std::move(router));
    } catch (const std::exception& e) {
        throw TaskFailure("backend server error", e.what());
    }
}
#pragma GCC diagnostic pop

} // namespace corvila
