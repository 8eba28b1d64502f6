#pragma once
#include "runtime/asio.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvila {
struct AppState;
}

namespace corvila::auth {

// Signs the local user in to the cloud with the password just verified locally
// and keeps the cloud token (store_cloud_session). Started detached by a local
// password sign-in; its outcome shows only in the log and in the cloud session
// map. Never throws. No cloud configured: ends without a trace.
awaitable<void> connect_cloud_session(std::shared_ptr<AppState> state, std::string user_id, std::string username,
                                      std::string password, std::optional<std::int64_t> remember_days);

// connect_cloud_session as a detached task on `executor`.
void start_connect_cloud_session(asio::any_io_executor executor, std::shared_ptr<AppState> state, std::string user_id,
                                 std::string username, std::string password, std::optional<std::int64_t> remember_days);

} // namespace corvila::auth
