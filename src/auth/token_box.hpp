#pragma once
// Cloud tokens as kept in `cloud_sessions`: "v1:" + base64url without padding of
// (12-byte nonce | AES-256-GCM ciphertext | 16-byte tag), under a key derived from the
// signing secret, so a copied data.db alone gives no one a cloud sign-in.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::auth {

class TokenBox {
public:
    // Key: HKDF-SHA-256 over the bytes of `signing_secret`, info "cloud-session-token".
    explicit TokenBox(std::string_view signing_secret);
    ~TokenBox();
    TokenBox(const TokenBox&) = delete;
    TokenBox& operator=(const TokenBox&) = delete;

    // A fresh nonce each time, so the same token never gives the same text twice.
    std::string seal(std::string_view token) const;

    // The token in a kept value: decrypted for "v1:", taken as it is otherwise (rows
    // written before tokens were encrypted). nullopt when a "v1:" value does not
    // decrypt under this key.
    std::optional<std::string> open(std::string_view stored) const;

private:
    std::array<unsigned char, 32> key_{};
};

} // namespace corvila::auth
