#pragma once
// Argon2 hashes in PHC string form: "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>".
#include <argon2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::auth {

// The settings new hashes are made with; also what an omitted parameter means.
inline constexpr std::uint32_t ARGON2_MEMORY_KIB = 19456;
inline constexpr std::uint32_t ARGON2_PASSES = 2;
inline constexpr std::uint32_t ARGON2_LANES = 1;

struct PhcHash {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t memory_kib = ARGON2_MEMORY_KIB;
    std::uint32_t passes = ARGON2_PASSES;
    std::uint32_t lanes = ARGON2_LANES;
    std::string salt; // raw bytes, at least 8
    std::string hash; // raw bytes, 10 to 64
};

// Reads what libargon2's own decoder reads too loosely or too strictly: the version is
// optional (absent means 19), m, t and p may come in any order and each may be left
// out, and salt and hash must be canonical unpadded Base64. nullopt for anything else,
// unknown parameters and trailing text included.
std::optional<PhcHash> parse_phc(std::string_view text);

} // namespace corvila::auth
