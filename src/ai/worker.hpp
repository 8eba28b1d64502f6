#pragma once
#include "runtime/asio.hpp"

#include <memory>

namespace corvila {
struct AppState;
}

namespace corvila::ai {

// The background AI worker: never returns. Each pass reads the AI switch; it then
// waits 30 s, or until `worker_wakeup` is signalled.
awaitable<void> run_ai_worker(std::shared_ptr<AppState> state);

} // namespace corvila::ai
