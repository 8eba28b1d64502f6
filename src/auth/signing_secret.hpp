#pragma once
#include <filesystem>
#include <string>

namespace corvila::auth {

// The key of the local session tokens: the UTF-8 text of 64 lower-case hex digits.
struct SigningSecret {
    std::string value;
    // True when the file could be neither read nor created: tokens then end with the
    // process, and nothing encrypted with this secret may be kept.
    bool ephemeral = false;
};

// Reads "jwt_secret" in `config_dir`, creating it (0600) on first start. Never fails:
// a file that can be neither read nor created yields an ephemeral secret and a WARN.
SigningSecret load_signing_secret(const std::filesystem::path& config_dir);

} // namespace corvila::auth
