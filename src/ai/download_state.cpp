/*
 * Gives each download record one owner at a time: a claim sets flag and status together, and the
 * owner's finish settles both.
 */
#include "ai/download_state.hpp"

namespace corvila::ai {

ModelStatus model_status(const DownloadState& state) {
    std::shared_lock lock(state.status_mutex);
    return state.status;
}

bool try_begin_download(DownloadState& state) {
    std::lock_guard flag(state.flag_mutex);
    if (state.downloading) return false;
    // Taken while the flag's lock is held; finish_download never holds both locks, so the two
    // cannot deadlock.
    std::unique_lock lock(state.status_mutex);
    if (state.status.kind == ModelStatus::Kind::ready) return false;
    state.downloading = true;
    state.status = ModelStatus::downloading();
    return true;
}

void finish_download(DownloadState& state, std::optional<std::string> error) {
    {
        std::unique_lock lock(state.status_mutex);
        state.status = error ? ModelStatus::failed(std::move(*error)) : ModelStatus::ready();
    }
    std::lock_guard flag(state.flag_mutex);
    state.downloading = false;
}

} // namespace corvila::ai
