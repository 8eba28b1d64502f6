#include "auth/random_text.hpp"

#include "error/app_error.hpp"

#include <openssl/rand.h>

#include <array>
#include <string_view>

namespace corvila::auth {

std::string random_alphanumeric(std::size_t count) {
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        std::array<unsigned char, 64> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
            throw AppError::internal("no random bytes for a random text");
        // Bytes of 248 or more are dropped so that every character keeps the same 4
        // of the 248 remaining values.
        for (unsigned char b : bytes)
            if (b < 248 && out.size() < count) out += ALPHABET[b % ALPHABET.size()];
    }
    return out;
}

} // namespace corvila::auth
