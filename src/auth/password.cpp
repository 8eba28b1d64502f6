/*
 * Makes and checks Argon2 password hashes. hash_password uses the fixed settings from phc.hpp and
 * lets libargon2 write the PHC text. verify_password reads such a text with parse_phc and
 * recomputes the tag under the settings stored in it, so changing the constants leaves hashes that
 * spell out their settings verifiable.
 */
#include "auth/password.hpp"

#include "auth/phc.hpp"
#include "error/app_error.hpp"

#include <openssl/rand.h>

#include <array>
#include <limits>
#include <vector>

namespace corvila::auth {

namespace {
// In unpadded Base64, 16 bytes take 22 characters (128 bits / 6, rounded up) and 32 bytes take 43.
constexpr std::uint32_t SALT_BYTES = 16;
constexpr std::uint32_t HASH_BYTES = 32;

std::uint8_t* bytes(std::string_view text) {
    // libargon2 takes non-const pointers but only reads inputs.
    return text.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
}
} // namespace

std::string hash_password(std::string_view password) {
    std::array<unsigned char, SALT_BYTES> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw AppError::internal("the system's random source failed");
    std::string encoded(
        argon2_encodedlen(ARGON2_PASSES, ARGON2_MEMORY_KIB, ARGON2_LANES, SALT_BYTES, HASH_BYTES, Argon2_id), '\0');
    int rc = argon2id_hash_encoded(ARGON2_PASSES, ARGON2_MEMORY_KIB, ARGON2_LANES, password.data(), password.size(),
                                   salt.data(), salt.size(), HASH_BYTES, encoded.data(), encoded.size());
    if (rc != ARGON2_OK) throw AppError::internal(argon2_error_message(rc));
    // The length from argon2_encodedlen includes the terminating zero, which must not stay part of
    // the string.
    encoded.resize(encoded.find('\0'));
    return encoded;
}

bool verify_password(std::string_view password, std::string_view phc) noexcept {
    try {
        // libargon2 takes a 32-bit length, so a longer password would be cut by the cast below and
        // checked as a shorter one.
        if (phc.empty() || password.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        auto parsed = parse_phc(phc);
        if (!parsed) return false;
        // Sized by the stored tag, because the length is an input to Argon2 and the comparison
        // covers that many bytes.
        std::vector<std::uint8_t> out(parsed->hash.size());
        // Zeroed so that the optional secret, associated data and allocator callbacks count as
        // absent.
        argon2_context ctx{};
        ctx.out = out.data();
        ctx.outlen = static_cast<std::uint32_t>(out.size());
        ctx.pwd = bytes(password);
        ctx.pwdlen = static_cast<std::uint32_t>(password.size());
        ctx.salt = bytes(parsed->salt);
        ctx.saltlen = static_cast<std::uint32_t>(parsed->salt.size());
        ctx.t_cost = parsed->passes;
        ctx.m_cost = parsed->memory_kib;
        ctx.lanes = parsed->lanes;
        // Lanes change the resulting hash; threads only say how many of them are computed in
        // parallel.
        ctx.threads = parsed->lanes;
        ctx.version = parsed->version;
        ctx.flags = ARGON2_DEFAULT_FLAGS;
        // Computes into ctx.out and compares with the stored tag in constant time.
        return argon2_verify_ctx(&ctx, parsed->hash.data(), parsed->type) == ARGON2_OK;
    } catch (...) {
        return false;
    }
}

} // namespace corvila::auth
