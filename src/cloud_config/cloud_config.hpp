#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace corvila::cloud_config {

// The base URL of the cloud account service from `config_dir`/cloud.toml: trimmed of
// white space, without trailing "/" (only slashes give an empty, yet present, URL).
// nullopt when no cloud is configured or anything goes wrong; every failure is logged
// at WARN. A missing file is first created from a commented template (mode 0600).
// Never throws.
std::optional<std::string> load_cloud_config(const std::filesystem::path& config_dir);

} // namespace corvila::cloud_config
