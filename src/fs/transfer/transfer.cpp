/*
 * Keeps a job's record consistent while the job writes it and pollers read it, and keeps records
 * findable by id. Status and error text each have their own mutex, while the counters are atomics
 * read without one. Registry access goes through Registry::with, and records are handed around as
 * shared pointers.
 */
#include "fs/transfer/transfer.hpp"

#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

namespace corvila::transfer {

std::string_view kind_text(TransferKind kind) { return kind == TransferKind::Copy ? "copy" : "move"; }

std::string_view status_text(TransferStatus status) {
    switch (status) {
    case TransferStatus::Running:
        return "running";
    case TransferStatus::Done:
        return "done";
    case TransferStatus::Cancelled:
        return "cancelled";
    case TransferStatus::Error:
        return "error";
    }
    // Reached only by a value outside the enumerators.
    return "running";
}

TransferStatus Transfer::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

std::optional<std::string> Transfer::error() const {
    std::lock_guard lock(error_mutex_);
    return error_;
}

void Transfer::finish(TransferStatus status, std::optional<std::string> error) {
    // The inner scope frees the error lock before the status lock is taken. Holding both in this
    // order could deadlock with snapshot_json, which takes them the other way round. Between the
    // two steps a snapshot can show "running" with the error text already set.
    if (error) {
        std::lock_guard lock(error_mutex_);
        error_ = std::move(error);
    }
    std::lock_guard lock(status_mutex_);
    status_ = status;
}

std::string Transfer::snapshot_json(std::string_view id) const {
    // ordered_json keeps insertion order, so moving an assignment below changes the order of the
    // keys in the text.
    nlohmann::ordered_json out;
    std::lock_guard status_lock(status_mutex_);
    out["id"] = id;
    out["kind"] = kind_text(kind);
    out["status"] = status_text(status_);
    out["total_bytes"] = total_bytes.load(std::memory_order_relaxed);
    out["done_bytes"] = done_bytes.load(std::memory_order_relaxed);
    out["total_files"] = total_files.load(std::memory_order_relaxed);
    out["done_files"] = done_files.load(std::memory_order_relaxed);
    {
        std::lock_guard error_lock(error_mutex_);
        out["error"] = error_ ? nlohmann::ordered_json(*error_) : nlohmann::ordered_json(nullptr);
    }
    return util::to_json_text(out);
}

void register_transfer(Registry& registry, const std::string& id, std::shared_ptr<Transfer> transfer) {
    registry.with([&](auto& map) { map.insert_or_assign(id, std::move(transfer)); });
}

std::shared_ptr<Transfer> find_transfer(Registry& registry, const std::string& id) {
    return registry.with([&](auto& map) -> std::shared_ptr<Transfer> {
        // The pointer is copied under the lock, so the caller's record stays alive even when it is
        // removed right afterwards.
        const auto it = map.find(id);
        return it == map.end() ? nullptr : it->second;
    });
}

void remove_transfer(Registry& registry, const std::string& id, const std::shared_ptr<Transfer>& transfer) {
    registry.with([&](auto& map) {
        const auto it = map.find(id);
        // Pointers are compared, not contents: a job cleaning up late leaves a newer record under
        // the same id alone.
        if (it != map.end() && it->second == transfer) map.erase(it);
    });
}

} // namespace corvila::transfer
