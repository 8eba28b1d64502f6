/*
 * Reads an Argon2 PHC string by cutting it at each "$" and working from both ends: the algorithm
 * comes first, salt and hash are the last two fields, and what lies between must be a version,
 * then parameters. Fields that are left out keep the defaults of PhcHash. A helper's refusal makes
 * parse_phc give nullopt, so no half-read result gets out.
 */
#include "auth/phc.hpp"

#include "util/base64.hpp"

#include <charconv>
#include <vector>

namespace corvila::auth {

namespace {

// These bounds count decoded bytes, not Base64 characters.
constexpr std::size_t MIN_SALT = 8;
constexpr std::size_t MIN_HASH = 10;
constexpr std::size_t MAX_HASH = 64;

// Keeps empty parts, so "$a$$b" gives "", "a", "", "b" and a doubled separator is not overlooked.
// The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<argon2_type> parse_type(std::string_view name) {
    if (name == "argon2d") return Argon2_d;
    if (name == "argon2i") return Argon2_i;
    if (name == "argon2id") return Argon2_id;
    return std::nullopt;
}

// Plain decimal: digits only, no sign, no leading zero, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so "19x" is caught by the end
    // check, while 4294967296 is caught as out of range.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An empty field fails too: it splits into one empty part, which has no "=".
bool parse_params(std::string_view text, PhcHash& out) {
    bool seen_m = false, seen_t = false, seen_p = false;
    for (auto param : split(text, ',')) {
        auto eq = param.find('=');
        if (eq == std::string_view::npos) return false;
        auto name = param.substr(0, eq);
        auto value = parse_u32(param.substr(eq + 1));
        if (!value) return false;
        auto take = [&](bool& seen, std::uint32_t& field) {
            // A name given twice, as in "m=8,m=16", is refused rather than letting the last one
            // win.
            if (seen) return false;
            seen = true;
            field = *value;
            return true;
        };
        bool ok = name == "m"   ? take(seen_m, out.memory_kib)
                  : name == "t" ? take(seen_t, out.passes)
                  : name == "p" ? take(seen_p, out.lanes)
                                : false;
        if (!ok) return false;
    }
    return true;
}

} // namespace

std::optional<PhcHash> parse_phc(std::string_view text) {
    auto fields = split(text, '$');
    // "", algorithm, [version], [parameters], salt, hash
    if (fields.size() < 4 || fields.size() > 6 || !fields[0].empty()) return std::nullopt;
    PhcHash out;
    auto type = parse_type(fields[1]);
    if (!type) return std::nullopt;
    out.type = *type;

    std::size_t next = 2;
    // With all six fields the salt is at 4; with only the four required ones it is at 2. The
    // checks against salt_at below keep the salt from being read as a version or as parameters.
    const std::size_t salt_at = fields.size() - 2;
    if (next < salt_at && fields[next].starts_with("v=")) {
        if (fields[next] == "v=19")
            out.version = ARGON2_VERSION_13;
        else if (fields[next] == "v=16")
            out.version = ARGON2_VERSION_10;
        else
            return std::nullopt;
        ++next;
    }
    if (next < salt_at && !parse_params(fields[next++], out)) return std::nullopt;
    // Something between was not used up. Six fields without a version, for example, leave `next`
    // at 3 while the salt is at 4.
    if (next != salt_at) return std::nullopt;

    auto salt = util::base64_decode(fields[salt_at], util::Base64::standard);
    auto hash = util::base64_decode(fields[salt_at + 1], util::Base64::standard);
    if (!salt || !hash || salt->size() < MIN_SALT || hash->size() < MIN_HASH || hash->size() > MAX_HASH)
        return std::nullopt;
    out.salt = std::move(*salt);
    out.hash = std::move(*hash);
    return out;
}

} // namespace corvila::auth
