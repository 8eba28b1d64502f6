#pragma once
#include "support/temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace corvila {
class Runtime;
struct BackendConfig;
} // namespace corvila

namespace corvila::test {

// The whole back end in-process, on an ephemeral port, over temporary folders.
class BackendFixture {
public:
    // `cloud_base_url`: the cloud service the back end talks to; none configured
    // without.
    explicit BackendFixture(std::optional<std::string> cloud_base_url = std::nullopt);
    // Over the folders below `root`, which outlives this back end: a later one
    // started on the same `root` is a restart.
    BackendFixture(std::optional<std::string> cloud_base_url, const std::filesystem::path& root);
    // With start options of the test's own, set by `adjust` on the fixture's config.
    explicit BackendFixture(const std::function<void(BackendConfig&)>& adjust);
    ~BackendFixture();

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& static_dir() const { return static_dir_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    // A session token of the guest account, signed with this back end's secret.
    std::string guest_token() const;
    // A session token of any account, signed with this back end's secret.
    std::string session_token(const std::string& user_id, const std::string& username) const;

private:
    BackendFixture(std::optional<std::string> cloud_base_url, const std::filesystem::path& root,
                   const std::function<void(BackendConfig&)>& adjust);

    TempDir tmp_;
    std::filesystem::path root_, data_dir_, static_dir_;
    std::unique_ptr<Runtime> runtime_;
    std::future<void> done_;
    std::uint16_t port_ = 0;
};

} // namespace corvila::test
