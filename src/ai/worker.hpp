#pragma once
// The background AI worker: drains `scan_queue`, five pending rows per pass, one item at
// a time: CLIP tags into `file_tags`, detected faces (matched to people) into `faces`.
#include "db/pool.hpp"
#include "runtime/asio.hpp"
#include "state/ai_state.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvila {
struct AppState;
}

namespace corvila::ai {

inline constexpr std::size_t SCAN_BATCH = 5;

// The task body: never returns. First puts back to 'pending' the rows an earlier run
// left 'processing'; then passes, waiting (wait_for_work) after a pass that finished
// nothing.
awaitable<void> run_ai_worker(std::shared_ptr<AppState> state);

// One pass: with the master switch on, keeps both downloads going and works through the
// oldest pending rows whose component is usable. How many items it finished.
awaitable<std::size_t> run_pass(db::Pool& pool, const AiState& ai);

// Until the idle wait passes or the wake-up signal fires.
awaitable<void> wait_for_work(const AiState& ai);

// Ends one row as "done" or "error"; an error text is logged at WARN first. A failure
// to write is ignored.
awaitable<void> finish_scan_item(db::Pool& pool, const std::string& id, std::string_view status,
                                 std::optional<std::string> error);

// Rows left 'processing' by a run that ended in the middle of an item: 'pending' again.
awaitable<void> requeue_interrupted_items(db::Pool& pool);

} // namespace corvila::ai
