#include "support/backend_fixture.hpp"

#include "lib/backend.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/use_future.hpp>

#include <stdexcept>

namespace corvila::test {

BackendFixture::BackendFixture()
    : data_dir_(tmp_ / "data"), static_dir_(tmp_ / "data/static"), runtime_(std::make_unique<Runtime>(2)) {
    std::filesystem::create_directories(static_dir_);
    auto bound = std::make_shared<std::promise<std::uint16_t>>();
    auto port = bound->get_future();
    BackendConfig config{
        .db_path = data_dir_ / "data.db",
        .static_dir = static_dir_,
        .ai_models_dir = data_dir_ / "ai_models",
        .face_crops_dir = data_dir_ / "face_crops",
        .heic_cache_dir = data_dir_ / "heic_cache",
        .cloud_base_url = std::nullopt,
        .config_dir = tmp_.path(),
        .port = 0,
        .on_listening = [bound](std::uint16_t p) { bound->set_value(p); },
    };
    done_ = asio::co_spawn(runtime_->io(), init_backend(std::move(config)), asio::use_future);
    if (port.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        if (done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) done_.get();
        throw std::runtime_error("the back end did not start listening");
    }
    port_ = port.get();
}

BackendFixture::~BackendFixture() = default;

} // namespace corvila::test
