#pragma once
#include "state/ai_state.hpp"

#include <optional>

namespace corvila::ai {

// A copy of the record's status.
ModelStatus model_status(const DownloadState& state);

// True when the caller now owns a download of this component: neither a download is
// running nor is the component ready. The status becomes `downloading`.
bool try_begin_download(DownloadState& state);

// Ends the owner's download: `ready`, or `error` with the text; then clears the flag,
// so a claim never sees a clear flag beside a `downloading` status.
void finish_download(DownloadState& state, std::optional<std::string> error);

} // namespace corvila::ai
