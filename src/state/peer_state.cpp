#include "state/peer_state.hpp"

#include <chrono>

namespace corvila::peer {

namespace {
http::HttpClientOptions peer_client_options() {
    http::HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(5); // and no overall time-out
    options.max_redirects = 0;                         // a redirect would carry the bearer token elsewhere
    return options;
}
} // namespace

PeerState::PeerState(PeerOptions options)
    : options(std::move(options)), discovery_wakeup(std::make_shared<Notify>()),
      peer_http_client(std::make_shared<http::HttpClient>(peer_client_options())) {}

} // namespace corvila::peer
