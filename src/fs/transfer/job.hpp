#pragma once
// The transfer job: measure, copy or move item by item on the blocking pool, let the
// metadata follow, set the final status, and leave the record for late pollers a while.
#include "db/pool.hpp"
#include "fs/transfer/plan.hpp"
#include "fs/transfer/transfer.hpp"
#include "runtime/asio.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvila::transfer {

struct TransferContext {
    std::shared_ptr<Registry> registry;
    std::shared_ptr<db::Pool> pool; // null: no metadata follow-up
    // How long a finished record stays for late pollers.
    std::chrono::steady_clock::duration linger = std::chrono::seconds(60);
};

struct Measured {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// Sizes and counts of everything that is not a folder at or below the paths, links not
// followed (a link counts with its own size). What cannot be read adds nothing.
Measured measure_paths(const std::vector<std::string>& paths);

enum class Outcome { Completed, Failed, Cancelled };

struct ItemsResult {
    std::vector<TransferPair> finished; // (source, final target), in order
    Outcome outcome = Outcome::Completed;
    std::string error; // for Failed
};

// Blocking. The pairs one after another until the first failure or cancel; counters and
// the cancel flag of `transfer` without locks.
ItemsResult transfer_items_blocking(const std::vector<TransferPair>& pairs,
                                    const std::optional<std::string>& on_conflict, bool convert_to_jpeg, bool is_move,
                                    Transfer& transfer);

struct TransferJob {
    TransferContext context;
    std::string id;
    std::shared_ptr<Transfer> transfer;
    std::vector<TransferPair> pairs;
    std::optional<std::string> on_conflict;
    bool convert_to_jpeg = false;
    bool is_move = false;
};

// The whole job, up to the removal of its record.
awaitable<void> run_transfer(TransferJob job);

// Starts run_transfer detached on `executor`.
void start_transfer_task(const asio::any_io_executor& executor, TransferJob job);

struct Started {
    std::string transfer_id;            // when started
    std::vector<std::string> conflicts; // when refused for conflicts
};

// Plans on the blocking pool; without conflicts registers a new record and starts its
// job. AppError BadRequest "sources is required" for no sources, and the planning's
// errors.
awaitable<Started> begin_transfer(TransferContext context, TransferRequest request, TransferKind kind);

} // namespace corvila::transfer
