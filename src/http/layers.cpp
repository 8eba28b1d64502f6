/*
 * Wraps a matched endpoint in layers: run_route logs and times the request, cross_origin checks
 * Host and Origin and adds the CORS headers, and run_bare_route picks the handler and turns its
 * refusals into answers. bare_router does its own matching and goes straight to the innermost
 * layer, with no origin check, CORS headers or logging.
 */
#include "http/layers.hpp"

#include "http/error_response.hpp"
#include "http/readers/form.hpp"
#include "http/readers/rejection.hpp"
#include "http/status.hpp"
#include "log/log.hpp"
#include "util/json_text.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <chrono>

namespace corvila::http {

namespace {

const log::Target LOG{"qx_corvila_lib::http"};

constexpr const char* VARY = "origin, access-control-request-method, access-control-request-headers";
constexpr std::uint16_t DEV_SERVER_PORT = 1420;

Response origin_refused() {
    return Response::json(403, util::to_json_text(nlohmann::ordered_json{{"error", "origin not allowed"}}));
}

// Whether a query key reads "token" once form-decoded, as the query reader sees it.
bool is_token_key(std::string_view key) {
    // Plus signs become spaces before percent-decoding, so an encoded %2B stays a plus. A key
    // spelled %74oken is recognised as well.
    std::string text(key);
    std::replace(text.begin(), text.end(), '+', ' ');
    return util::lossy_utf8(percent_decode(text)) == "token";
}

awaitable<Response> cross_origin(Request& request, const Router::Endpoint& endpoint, const OriginPolicy& policy) {
    // Both checks run before the OPTIONS branch and the handler, so a refused request reaches
    // neither. An absent header passes; one that is present must match.
    if (auto host = request.header("host"); host && !policy.allows_host(*host)) co_return origin_refused();
    if (auto origin = request.header("origin"); origin && !policy.allows_origin(*origin)) co_return origin_refused();

    // Preflights are answered here for every endpoint, so an OPTIONS handler is not reached
    // through this layer.
    if (request.method == "OPTIONS") {
        Response r = Response::empty(200);
        r.add_header("access-control-allow-origin", "*");
        r.add_header("vary", VARY);
        r.add_header("access-control-allow-methods", "*");
        r.add_header("access-control-allow-headers", "*");
        co_return r;
    }
    Response r = co_await run_bare_route(request, endpoint);
    r.add_header("access-control-allow-origin", "*");
    r.add_header("vary", VARY);
    r.add_header("access-control-expose-headers", "*");
    co_return r;
}

} // namespace

awaitable<Response> run_bare_route(Request& request, const Router::Endpoint& endpoint) {
    const Handler* handler = endpoint.find(request.method);
    // HEAD falls back to the GET handler, whose response is returned with its body as built.
    if (!handler && request.method == "HEAD") handler = endpoint.find("GET");
    if (!handler) {
        Response r = Response::empty(405);
        r.add_header("allow", endpoint.allow);
        co_return r;
    }
    // The route boundary: what a handler or its readers refused becomes its answer.
    try {
        // The co_await must stay inside the try, or exceptions thrown while the handler runs would
        // escape these catches. Other exception types pass on to the caller.
        co_return co_await (*handler)(request);
    } catch (const Rejection& rejection) {
        co_return rejection.into_response();
    } catch (const AppError& error) {
        co_return error_response(error);
    }
}

Handler bare_router(Router router) {
    // The coroutine reads `router` through the lambda's capture, so the handler object must
    // outlive every call still in progress.
    return [router = std::make_shared<const Router>(std::move(router))](Request& request) -> awaitable<Response> {
        auto match = router->match(request.path());
        if (!match) co_return Response::empty(404);
        request.params = std::move(match->params);
        co_return co_await run_bare_route(request, *match->endpoint);
    };
}

bool OriginPolicy::allows_origin(std::string_view origin) const {
    if (origin == "corvila://localhost") return true;
    // The port is loaded on each call, so a change to it applies from the next check.
    const auto port = std::to_string(port_->load());
    for (auto host : {"http://127.0.0.1:", "http://localhost:"}) {
        if (origin == host + port) return true;
        if (origin == host + std::to_string(DEV_SERVER_PORT)) return true;
    }
    return false;
}

bool OriginPolicy::allows_host(std::string_view host) const {
    const auto port = std::to_string(port_->load());
    return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

// Masks token values and keeps the rest byte for byte: "/f?a=1&token=x&b" becomes
// "/f?a=1&token=***&b".
std::string loggable_target(std::string_view target) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::string(target);
    std::string out(target.substr(0, q + 1));
    std::string_view query = target.substr(q + 1);
    bool first = true;
    while (true) {
        auto amp = query.find('&');
        // Without another '&', `amp` is npos and substr takes the whole remainder; the loop then
        // ends after this pair.
        auto pair = query.substr(0, amp);
        if (!first) out += '&';
        first = false;
        auto eq = pair.find('=');
        // A pair without '=' has no value to mask and is copied unchanged.
        if (eq != std::string_view::npos && is_token_key(pair.substr(0, eq))) {
            out += pair.substr(0, eq + 1);
            out += "***";
        } else {
            out += pair;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

awaitable<Response> run_route(Request& request, const Router::Endpoint& endpoint, const OriginPolicy& policy) {
    const auto started = std::chrono::steady_clock::now();
    // The masked copy is what every log line below uses; the raw target must not be logged.
    const auto uri = loggable_target(request.target);
    const char* version = request.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    LOG.debug("started processing request method={} uri={} version={}", request.method, uri, version);
    Response response = co_await cross_origin(request, endpoint, policy);
    const auto latency =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    LOG.debug("finished processing request method={} uri={} latency={} ms status={}", request.method, uri, latency,
              response.status);
    // A 5xx answer is logged again at error level, besides the debug line. An exception that
    // leaves cross_origin skips both.
    if (response.status >= 500)
        LOG.error("response failed method={} uri={} classification=Status code: {} {} latency={} ms", request.method,
                  uri, response.status, reason_phrase(response.status), latency);
    co_return response;
}

} // namespace corvila::http
