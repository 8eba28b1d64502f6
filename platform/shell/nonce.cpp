/*
 * Draws the bridge's secret from OpenSSL's generator and compares candidates with it; without
 * random bytes the constructor throws.
 */
#include "platform/shell/nonce.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace corvila::shell {

Nonce::Nonce() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for the bridge");
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        // High half first: 0x3f gives "3f", and 16 bytes give 32 digits.
        hex_.push_back(DIGITS[b >> 4]);
        hex_.push_back(DIGITS[b & 15]);
    }
}

// Sizes are compared first because CRYPTO_memcmp reads the same length from both sides.
bool Nonce::matches(std::string_view candidate) const {
    return candidate.size() == hex_.size() && CRYPTO_memcmp(candidate.data(), hex_.data(), hex_.size()) == 0;
}

} // namespace corvila::shell
