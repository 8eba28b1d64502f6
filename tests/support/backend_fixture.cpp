/*
 * Starts a whole back end on a runtime of its own and returns from the constructor only once it is
 * listening. The shorter constructors all lead to the last one, which settles the folders, fills
 * the configuration, spawns init_backend and blocks on a promise kept by the listening callback.
 * The token helpers then work from the database and secret in the same folders.
 */
#include "support/backend_fixture.hpp"

#include "app/backend.hpp"
#include "auth/token.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/use_future.hpp>

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <stdexcept>

namespace corvila::test {

BackendFixture::BackendFixture(std::optional<std::string> cloud_base_url)
    : BackendFixture(std::move(cloud_base_url), std::filesystem::path()) {}

BackendFixture::BackendFixture(std::optional<std::string> cloud_base_url, const std::filesystem::path& root)
    : BackendFixture(std::move(cloud_base_url), root, {}) {}

BackendFixture::BackendFixture(const std::function<void(BackendConfig&)>& adjust)
    : BackendFixture(std::nullopt, std::filesystem::path(), adjust) {}

// An empty `root` stands for the fixture's own temporary folder.
BackendFixture::BackendFixture(std::optional<std::string> cloud_base_url, const std::filesystem::path& root,
                               const std::function<void(BackendConfig&)>& adjust)
    : root_(root.empty() ? tmp_.path() : root), data_dir_(root_ / "data"), static_dir_(root_ / "data/static"),
      runtime_(std::make_unique<Runtime>(2)) {
    std::filesystem::create_directories(static_dir_);
    // Shared because std::function needs a copyable callable and a promise can only be moved; the
    // copies all fulfil the same one.
    auto bound = std::make_shared<std::promise<std::uint16_t>>();
    auto port = bound->get_future();
    BackendConfig config{
        .db_path = data_dir_ / "data.db",
        .static_dir = static_dir_,
        .ai_models_dir = data_dir_ / "ai_models",
        .face_crops_dir = data_dir_ / "face_crops",
        .heic_cache_dir = data_dir_ / "heic_cache",
        .cloud_base_url = std::move(cloud_base_url),
        .config_dir = root_,
        .port = 0,
        .on_listening = [bound](std::uint16_t p) { bound->set_value(p); },
        .phone = nullptr,
        .peer = {},
        .window_events = {},
    };
    // Runs last, so a test can override any field. One that replaces on_listening must still call
    // the original, or the wait below times out.
    if (adjust) adjust(config);
    done_ = asio::co_spawn(runtime_->io(), init_backend(std::move(config)), asio::use_future);
    if (port.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // If the back end has already ended, get() rethrows its own error, which says more than
        // the general message below.
        if (done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) done_.get();
        throw std::runtime_error("the back end did not start listening");
    }
    port_ = port.get();
}

BackendFixture::~BackendFixture() = default;

std::string BackendFixture::guest_token() const {
    // A separate read-only connection beside the running back end. The guest row must exist, as
    // execAndGet throws when there is none.
    SQLite::Database db((data_dir_ / "data.db").string(), SQLite::OPEN_READONLY);
    return session_token(db.execAndGet("SELECT id FROM users WHERE username = 'guest'").getString(), "guest");
}

std::string BackendFixture::session_token(const std::string& user_id, const std::string& username) const {
    std::ifstream in(root_ / "jwt_secret");
    // Taken byte for byte, with any final newline, from the folder the back end was given as
    // config_dir.
    std::string secret((std::istreambuf_iterator<char>(in)), {});
    return auth::issue_session_token(user_id, username, secret, std::nullopt);
}

} // namespace corvila::test
