// The cost of the session check per request: the token alone, and the whole check with
// its user look-up on a real database.
#include "ai/init_state.hpp"
#include "auth/middleware.hpp"
#include "auth/token.hpp"
#include "db/migrate.hpp"
#include "http/request.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/use_future.hpp>

using namespace corvila;

namespace {

// Benchmarks checking a session token by itself, then the session guard on a complete request
// against a temporary database. Tokens are issued and checked with this one secret, which both
// benchmarks share. The second builds its application state once, outside the measured loop, and
// each iteration then runs one guard coroutine to its end.
const std::string SECRET(64, 'a');

void BM_VerifyToken(benchmark::State& s) {
    const auto token = auth::issue_session_token("0b7e3f52-9f5e-4a43-9b9e-2f1d6a2d7c11", "guest", SECRET, std::nullopt);
    // Read once ahead of the loop, so the cost of reading the clock is not measured.
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    for (auto _ : s)
        benchmark::DoNotOptimize(auth::verify_token(SECRET, token, now));
}
BENCHMARK(BM_VerifyToken);

void BM_SessionGuard(benchmark::State& s) {
    log::install_null_logger();
    test::TempDir tmp;
    asio::io_context io;
    auto setup = asio::co_spawn(
        io,
        [&]() -> awaitable<std::shared_ptr<AppState>> {
            auto pool = co_await db::open_database(tmp / "data.db");
            co_await db::run_migrations(*pool);
            co_await pool->with([](db::Connection& c) {
                // The id u1 must match the one in the token issued below, or the guard's user
                // look-up finds no row.
                c.execute(
                    "INSERT INTO users (id, username, password_hash, created_at) VALUES ('u1', 'guest', 'x', 'now')");
            });
            co_return std::make_shared<AppState>(AppState::Init{
                SECRET, ai::make_ai_state(tmp / "m", tmp / "f"), tmp / "h", std::nullopt, pool, {}, false, {}, {}});
        }(),
        asio::use_future);
    io.run();
    auto state = setup.get();
    http::Request request;
    request.method = "GET";
    request.target = "/api/tags?path=/x";
    request.headers = {{"authorization", "Bearer " + auth::issue_session_token("u1", "guest", SECRET, std::nullopt)}};
    for (auto _ : s) {
        // The previous run() left the context stopped, and without restart() the next would return
        // at once with the coroutine still pending.
        io.restart();
        auto done = asio::co_spawn(io, auth::session_guard(request, *state), asio::use_future);
        io.run();
        benchmark::DoNotOptimize(done.get());
    }
}
// Reports wall time instead of the main thread's CPU time, so waiting counts too.
BENCHMARK(BM_SessionGuard)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
