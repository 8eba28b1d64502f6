/*
 * Gathers the routes of the families into one table and turns it into a single request handler. A
 * request enters through spa_fallback, which is given routes_or_static as its inner handler; that
 * one runs a matched route under the origin policy or turns to the static folder. Around each
 * operation, database errors are translated outermost, and the session check sits inside that for
 * protected routes. Router, policy and paths share one Api, which is filled before the handler is
 * returned and only read afterwards.
 */
#include "app/route_table.hpp"

#include "auth/middleware.hpp"
#include "db/error.hpp"
#include "error/app_error.hpp"
#include "http/layers.hpp"
#include "http/router.hpp"
#include "http/spa_fallback.hpp"
#include "http/static_files.hpp"

namespace corvila::app {

namespace {

// A family's "/" is the prefix itself, never the prefix followed by "/".
std::string full_path(const std::string& prefix, const std::string& path) {
    // With an empty prefix even "/" stays as it is. With prefix "/a", "/" gives "/a" and "/b"
    // gives "/a/b".
    if (prefix.empty()) return path;
    return path == "/" ? prefix : prefix + path;
}

struct Api {
    http::Router router;
    http::OriginPolicy policy;
    std::filesystem::path static_dir;
    std::filesystem::path start_page;
};

awaitable<http::Response> routes_or_static(const Api& api, http::Request& request) {
    if (auto match = api.router.match(request.path())) {
        // Has to happen before the route runs, because the handler receives the request but not
        // the match.
        request.params = std::move(match->params);
        co_return co_await http::run_route(request, *match->endpoint, api.policy);
    }
    co_return co_await http::serve_static(request, api.static_dir);
}

// The handler as the router runs it: a protected operation gets the session check first.
http::Handler with_session_check(const std::shared_ptr<AppState>& state, routes::Route& route) {
    // Moves the handler out of the route, so the caller's route must not be run afterwards.
    if (auto* open = std::get_if<http::Handler>(&route.handler)) return std::move(*open);
    return [state, inner = std::get<routes::ProtectedHandler>(std::move(route.handler))](
               http::Request& request) -> awaitable<http::Response> {
        // The operation starts only once the guard has returned claims. An exception from the
        // guard skips it and goes on to the caller.
        const auth::Claims claims = co_await auth::session_guard(request, *state);
        co_return co_await inner(request, claims);
    };
}

// A database error that no operation turned into its own answer is still an AppError
// at the route boundary, which the HTTP layer answers.
http::Handler with_db_errors_answered(http::Handler inner) {
    return [inner = std::move(inner)](http::Request& request) -> awaitable<http::Response> {
        try {
            // Awaited inside the try: handing back the inner awaitable instead would leave the
            // block before the operation had run, and the catch would see nothing.
            co_return co_await inner(request);
        } catch (const db::Error& error) {
            throw AppError::from_db(error);
        }
    };
}

} // namespace

std::vector<routes::Route> route_table(const std::shared_ptr<AppState>& state) {
    using namespace routes;
    const Family families[] = {
        auth_routes(state),           fs_routes(state),        tags_routes(state),   ratings_routes(state),
        groups_routes(state),         comments_routes(state),  search_routes(state), categories_routes(state),
        index_routes(state),          bookmarks_routes(state), stats_routes(state),  workspace_state_routes(state),
        saved_searches_routes(state), ai_routes(state),        photos_routes(state), phone_routes(state),
        peer_routes(state),           mcp_routes(state),
    };
    std::vector<Route> table;
    for (const auto& family : families)
        for (const auto& route : family.routes) {
            // A copy, as the families are const here and the path has to be rewritten.
            Route full = route;
            full.path = full_path(family.prefix, route.path);
            table.push_back(std::move(full));
        }
    return table;
}

http::Handler build_router(std::shared_ptr<AppState> state, std::filesystem::path static_dir,
                           std::shared_ptr<const std::atomic<std::uint16_t>> port) {
    // static_dir is copied into the third member, not moved, because the fourth initialiser still
    // reads it.
    auto api =
        std::make_shared<Api>(Api{{}, http::OriginPolicy(std::move(port)), static_dir, static_dir / "index.html"});
    // A non-const reference, so that with_session_check can take the handler. It leaves method and
    // path alone, so the order in which the arguments are evaluated does not matter.
    for (auto& route : route_table(state))
        api->router.add(route.method, route.path, with_db_errors_answered(with_session_check(state, route)));

    // routes_or_static holds a plain reference across its suspensions; the pointer captured here
    // keeps the Api alive for it.
    http::Handler inner = [api](http::Request& request) { return routes_or_static(*api, request); };
    return [api, inner = std::move(inner)](http::Request& request) -> awaitable<http::Response> {
        co_return co_await http::spa_fallback(request, inner, api->start_page);
    };
}

} // namespace corvila::app
