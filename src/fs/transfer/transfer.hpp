#pragma once
// A copy or move job's record: the job advances it, pollers read snapshots of it, and a
// cancel request sets its flag. Shared by the registry, the job and readers.
#include "runtime/guarded.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::transfer {

enum class TransferKind { Copy, Move };
enum class TransferStatus { Running, Done, Cancelled, Error };

std::string_view kind_text(TransferKind kind);       // "copy", "move"
std::string_view status_text(TransferStatus status); // "running", "done", "cancelled", "error"

struct Transfer {
    explicit Transfer(TransferKind kind) : kind(kind) {}

    const TransferKind kind;
    // Counters without ordering: a reader may see one advanced before another.
    std::atomic<std::uint64_t> total_bytes{0};
    std::atomic<std::uint64_t> done_bytes{0};
    std::atomic<std::uint64_t> total_files{0};
    std::atomic<std::uint64_t> done_files{0};
    // Only ever set to true.
    std::atomic<bool> cancel{false};

    TransferStatus status() const;
    std::optional<std::string> error() const;
    // The job's end: the error text (for Error) is stored before the status, so a reader
    // that sees "error" sees its text.
    void finish(TransferStatus status, std::optional<std::string> error = std::nullopt);

    // TransferSnapshot as JSON text, keys in order: id, kind, status, total_bytes,
    // done_bytes, total_files, done_files, error (null when none). Takes the status lock,
    // then the error lock, never the other way round.
    std::string snapshot_json(std::string_view id) const;

private:
    mutable std::mutex status_mutex_;
    TransferStatus status_ = TransferStatus::Running;
    mutable std::mutex error_mutex_;
    std::optional<std::string> error_;
};

// The registry of running and recently finished transfers; its lock is held for one
// insert, lookup or removal.
using Registry = Guarded<std::map<std::string, std::shared_ptr<Transfer>>>;

// Inserts under `id`, replacing a record already there.
void register_transfer(Registry& registry, const std::string& id, std::shared_ptr<Transfer> transfer);
// The record under `id`, or null.
std::shared_ptr<Transfer> find_transfer(Registry& registry, const std::string& id);
// Removes `id` when it still holds `transfer` (a replacement stays).
void remove_transfer(Registry& registry, const std::string& id, const std::shared_ptr<Transfer>& transfer);

} // namespace corvila::transfer
