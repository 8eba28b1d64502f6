#pragma once
// The AI switches (the master switch and the two features) and the folders a user opted
// in to AI scans. Every operation throws AppError; a database failure is its AppError.
#include "db/pool.hpp"
#include "http/readers/describe.hpp"
#include "runtime/asio.hpp"
#include "state/ai_state.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvila::ai {

struct AiSettings {
    bool enabled = false;
    bool face_recognition_enabled = false;
    bool image_tagging_enabled = false;
    std::string updated_at;
};

// A switch left empty keeps its stored value.
struct AiSettingsChange {
    std::optional<bool> enabled;
    std::optional<bool> face_recognition_enabled;
    std::optional<bool> image_tagging_enabled;
};

struct AiScanLocation {
    std::string path;
    std::string added_at;
};

// The settings row; NotFound "resource not found" when it is missing.
awaitable<AiSettings> read_ai_settings(db::Pool& pool);

// Merges `change` into the stored row and writes it with a new time, then wakes the
// worker once and starts the downloads the features that are on need, whatever the
// master switch says. The merged record, not read back.
awaitable<AiSettings> update_ai_settings(db::Pool& pool, const AiState& ai, AiSettingsChange change);

// Newest first.
awaitable<std::vector<AiScanLocation>> list_scan_locations(db::Pool& pool);
// Stores `path` as sent; one already listed keeps its first time. The path with the
// time of this call either way. BadRequest "path is required" when blank.
awaitable<AiScanLocation> add_scan_location(db::Pool& pool, std::string path);
// Whether a location of exactly that path was there.
awaitable<bool> remove_scan_location(db::Pool& pool, std::string path);

} // namespace corvila::ai

namespace corvila::http {

template <> struct Describe<ai::AiSettings> {
    static constexpr std::string_view name = "AiSettings";
    static constexpr auto fields =
        std::make_tuple(field("enabled", &ai::AiSettings::enabled),
                        field("face_recognition_enabled", &ai::AiSettings::face_recognition_enabled),
                        field("image_tagging_enabled", &ai::AiSettings::image_tagging_enabled),
                        field("updated_at", &ai::AiSettings::updated_at));
};
template <> struct Describe<ai::AiSettingsChange> {
    static constexpr std::string_view name = "UpdateAiSettingsRequest";
    static constexpr auto fields =
        std::make_tuple(field("enabled", &ai::AiSettingsChange::enabled),
                        field("face_recognition_enabled", &ai::AiSettingsChange::face_recognition_enabled),
                        field("image_tagging_enabled", &ai::AiSettingsChange::image_tagging_enabled));
};
template <> struct Describe<ai::AiScanLocation> {
    static constexpr std::string_view name = "AiScanLocation";
    static constexpr auto fields =
        std::make_tuple(field("path", &ai::AiScanLocation::path), field("added_at", &ai::AiScanLocation::added_at));
};

} // namespace corvila::http
