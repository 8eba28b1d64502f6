#pragma once
#include "http/response.hpp"
#include "http/router.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace corvila::http {

// Which pages may call the API: our webview's own scheme and the API's own address, and
// the front end's development server. Any other origin, or a Host header that is not
// ours (DNS rebinding), is refused before any handler runs.
class OriginPolicy {
public:
    explicit OriginPolicy(std::shared_ptr<const std::atomic<std::uint16_t>> port) : port_(std::move(port)) {}
    bool allows_origin(std::string_view origin) const;
    bool allows_host(std::string_view host) const;

private:
    std::shared_ptr<const std::atomic<std::uint16_t>> port_;
};

// A matched route with its layers: request logging, then the cross-origin layer (origin
// check, preflight, headers), then the method's handler, HEAD by the GET handler and
// other methods 405 with the path's allow list. The body limit is the readers'
// BODY_LIMIT.
awaitable<Response> run_route(Request& request, const Router::Endpoint& endpoint, const OriginPolicy& policy);

// A matched route without layers: the method's handler (HEAD by the GET handler), other
// methods 405 with the path's allow list; what a handler or its readers refused
// becomes its answer.
awaitable<Response> run_bare_route(Request& request, const Router::Endpoint& endpoint);

// `router` alone as a handler, for listeners other than the local API: no layers, and a
// path no route matches answers an empty 404.
Handler bare_router(Router router);

// The request target for the log, with the values of `token` query keys masked.
std::string loggable_target(std::string_view target);

} // namespace corvila::http
