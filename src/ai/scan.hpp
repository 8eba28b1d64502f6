#pragma once
// Scan requests: the image files of a folder or of a selection, queued once per enabled
// kind ("tag", then "face") as 'pending' rows of `scan_queue` for the worker.
#include "db/pool.hpp"
#include "runtime/asio.hpp"
#include "state/ai_state.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::ai {

inline constexpr std::array<std::string_view, 8> IMAGE_EXTENSIONS{"jpg",  "jpeg", "png",  "gif",
                                                                  "webp", "bmp",  "heic", "heif"};
inline constexpr std::string_view TAG_KIND = "tag";
inline constexpr std::string_view FACE_KIND = "face";

// True when the extension of the path's last component, lower-cased, is one of
// IMAGE_EXTENSIONS; an extension that is not UTF-8 is none.
bool is_image_name(std::string_view path);

// The kinds the switches ask for. BadRequest "AI features are not enabled" with the
// master switch off, "enable image tagging or face recognition first" with neither
// feature on.
awaitable<std::vector<std::string>> scan_kinds(db::Pool& pool);

// Appends the images of `folder` to `list`, in listing order, depth first when
// `recursive` (links are never entered; a link with an image name is an image). A
// folder that cannot be listed ends the walk with NotFound "path not found: {folder}".
// Blocking.
void collect_images(const std::string& folder, bool recursive, std::vector<std::string>& list);

// The images of a selection: each folder (links followed) walked as collect_images does,
// each other path with an image name taken as given, unchecked. Blocking.
std::vector<std::string> collect_scan_paths(const std::vector<std::string>& paths, bool recursive);

// Queues each image for each kind, in order, unless that pair has a row that is not
// 'error'; all rows get one time. Failing statements are skipped. Wakes the worker once,
// whatever was queued. The number of rows inserted.
awaitable<std::uint64_t> enqueue_scan(db::Pool& pool, const AiState& ai, const std::vector<std::string>& images,
                                      const std::vector<std::string>& kinds);

// The two scan requests: the kinds first (before any walk), the walk on the blocking
// pool, then the queue.
awaitable<std::uint64_t> scan_folder(db::Pool& pool, const AiState& ai, std::string path, bool recursive);
awaitable<std::uint64_t> scan_paths(db::Pool& pool, const AiState& ai, std::vector<std::string> paths, bool recursive);

} // namespace corvila::ai
