#pragma once
// The plan of a copy or move: one (source, target) pair per source, or the names of the
// targets that already exist.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::transfer {

struct TransferPair {
    std::string source;
    std::string target;
    friend bool operator==(const TransferPair&, const TransferPair&) = default;
};

struct TransferRequest {
    std::vector<std::string> sources;
    std::string destination;
    std::optional<std::string> on_conflict;
    std::optional<std::string> rename_to;
    bool convert_to_jpeg = false; // always false for a move
};

struct TransferPlan {
    std::vector<TransferPair> pairs;    // in request order, when there are no conflicts
    std::vector<std::string> conflicts; // names of existing targets, plan order, duplicates kept
};

// True when the name's extension, lower-cased (ASCII), is heic, heif, png, gif, webp,
// bmp, tif or tiff: what a copy with conversion turns into a JPEG. Only the name counts.
bool is_jpeg_convertible(std::string_view path);

// Blocking. Creates the destination with its parents first (so it exists whatever the
// answer), then works out the targets; conflicts are looked for only when `on_conflict`
// is absent. AppError BadRequest "invalid destination path: …", "invalid source path: …",
// "invalid name" (a used `rename_to`), or the system's error for the destination.
TransferPlan plan_transfer(const TransferRequest& request);

// The last components (as text) of the targets that exist, links followed.
std::vector<std::string> conflict_names(const std::vector<TransferPair>& pairs);

} // namespace corvila::transfer
