#pragma once
#include "http/response.hpp"
#include "routes/families.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace corvila {
struct AppState;
}

namespace corvila::app {

// Every route in registration order, with full paths: the sign-in routes, the nested
// families in their order, then the connector routes.
std::vector<routes::Route> route_table(const std::shared_ptr<AppState>& state);

// The local API: the route table with its layers, the static folder for every other
// path, and the page fallback around both. `port` is the bound port, which the origin
// check compares against; it may be stored after the router is built.
http::Handler build_router(std::shared_ptr<AppState> state, std::filesystem::path static_dir,
                           std::shared_ptr<const std::atomic<std::uint16_t>> port);

} // namespace corvila::app
