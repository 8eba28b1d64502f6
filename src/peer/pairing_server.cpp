/*
 * Runs a one-route HTTP server through which another installation asks to pair. The route's
 * handler reads the JSON body into a PairRequest, hands it with the sender's address to
 * handle_pair_request and turns the outcome into a status code. The handler stays suspended while
 * the user decides. A failed bind or a failed server is logged and ends run_pairing_listener
 * normally, so its caller sees no exception for either.
 */
#include "peer/pairing_server.hpp"

#include "http/layers.hpp"
#include "http/readers/readers.hpp"
#include "http/server.hpp"
#include "peer/discovery_log.hpp"
#include "peer/pairing.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"

#include <boost/system/system_error.hpp>

namespace corvila {

// Maps JSON keys to members for the body reader. It has to be declared before
// read_json<PairRequest> is first used below.
template <> struct http::Describe<peer::PairRequest> {
    static constexpr std::string_view name = "PairRequest";
    static constexpr auto fields = std::make_tuple(
        field("device_id", &peer::PairRequest::device_id), field("device_name", &peer::PairRequest::device_name),
        field("peer_port", &peer::PairRequest::peer_port), field("token", &peer::PairRequest::token),
        field("username", &peer::PairRequest::username));
};

namespace peer {

namespace {

// Anyone on the network may send these, so little is read and nobody is waited for long;
// the user's own time to answer is not counted.
constexpr std::size_t PAIR_BODY_LIMIT = 64 * 1024;
constexpr auto READ_TIMEOUT = std::chrono::seconds(10);

// The status alone tells the outcomes apart: 200 approved, 403 denied, 408 expired, 500 failed.
// Only 200 has a body.
http::Response answer(const PairingOutcome& outcome) {
    switch (outcome.kind) {
    case PairingOutcome::Kind::approved: {
        // The key is there even when no owner name is set; its value is then null.
        const nlohmann::ordered_json body{
            {"username", outcome.owner_username ? nlohmann::ordered_json(*outcome.owner_username) : nullptr}};
        return http::Response::json(200, util::to_json_text(body));
    }
    case PairingOutcome::Kind::denied:
        return http::Response::empty(403);
    case PairingOutcome::Kind::expired:
        return http::Response::empty(408);
    case PairingOutcome::Kind::failed:
        break;
    }
    return http::Response::empty(500);
}

http::Handler pair(std::shared_ptr<AppState> state) {
    // The captured shared pointer keeps the state alive as long as the handler exists. Each call
    // passes on its own copy, which lives through the wait for the user.
    return [state](http::Request& request) -> awaitable<http::Response> {
        auto body = co_await http::read_json<PairRequest>(request, PAIR_BODY_LIMIT);
        co_return answer(co_await handle_pair_request(state, request.remote_address, std::move(body)));
    };
}

} // namespace

awaitable<void> run_pairing_listener(std::shared_ptr<AppState> state, std::shared_ptr<SocketStop> stop) {
    const auto executor = co_await asio::this_coro::executor;
    const auto port = state->peer.options.pairing_port;
    // Declared outside the try, still closed, so that it can be moved into the server after the
    // bind has succeeded.
    asio::ip::tcp::acceptor acceptor(executor);
    try {
        acceptor = http::bind_any_v4(executor, port);
    } catch (const boost::system::system_error& e) {
        LOG.warn("couldn't bind the pairing listener on port {}: {}", port, io_error_text(e.code()));
        co_return;
    }
    http::Router router;
    router.add("POST", "/pair", pair(state));
    try {
        // Named first: g++ 12 destroys by-value temporaries of a co_await expression twice.
        auto served = http::serve(std::move(acceptor), http::bare_router(std::move(router)),
                                  http::ServeOptions{.read_timeout = READ_TIMEOUT}, std::move(stop));
        co_await std::move(served);
    } catch (const std::exception& e) {
        LOG.warn("pairing listener stopped: {}", e.what());
    }
}

} // namespace peer
} // namespace corvila
