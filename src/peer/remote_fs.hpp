#pragma once
// A paired device's files, browsed through its peer API in the local records.
#include "fs/records.hpp"
#include "runtime/asio.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvila {
struct AppState;
}

namespace corvila::peer {

class ContentPipe;

awaitable<std::vector<fs::DiskRoot>> remote_roots(AppState& state, std::string device_id);
awaitable<fs::HomeDir> remote_home(AppState& state, std::string device_id);
awaitable<std::vector<fs::FsEntry>> remote_list(AppState& state, std::string device_id, std::string path);
// `dirs_only` unset sends no such pair.
awaitable<std::vector<fs::FsEntry>> remote_children(AppState& state, std::string device_id, std::string path,
                                                    std::optional<bool> dirs_only);

// A file's bytes as the device sends them; dropping the last copy stops the transfer.
class RemoteContent {
public:
    RemoteContent(std::optional<std::string> content_type, std::shared_ptr<ContentPipe> pipe);
    ~RemoteContent();
    RemoteContent(const RemoteContent&) = delete;
    RemoteContent& operator=(const RemoteContent&) = delete;

    const std::optional<std::string>& content_type() const { return content_type_; }
    // The next piece, none at the end; throws std::runtime_error when the device's
    // answer broke off.
    awaitable<std::optional<std::string>> next();

private:
    std::optional<std::string> content_type_;
    std::shared_ptr<ContentPipe> pipe_;
};

// Opens the file `path` of the device, with no total time-out. Once the device's
// answer is 2xx its bytes follow as they arrive; another status is an AppError with the
// device's raw body as its text (404 and 400 kept, anything else 500).
awaitable<std::shared_ptr<RemoteContent>> open_remote_content(AppState& state, std::string device_id, std::string path);

} // namespace corvila::peer
