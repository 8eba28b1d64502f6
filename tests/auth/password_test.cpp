/*
 * Checks hash_password, verify_password and parse_phc, mostly against strings made by libargon2's
 * own encoder, so a mistake shared by hashing and verifying can't hide. foreign builds a valid
 * string, replace and with_salt alter one part of it, and a case table states whether
 * verify_password should accept the result. Other tests feed hash_password's output back to
 * verify_password, or read parse_phc's fields directly.
 */
#include "auth/guest.hpp"
#include "auth/password.hpp"
#include "auth/phc.hpp"
#include "util/base64.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

using namespace corvila::auth;

namespace {

// foreign hashes this password, so the table's cases differ only in the string, not in the
// password tried.
constexpr const char* PW = "correct horse";

// The defaults are the least Argon2 allows: 8 KiB of memory for one lane and a single pass.
// Designated initializers must follow the order of these members, so .m comes before .p.
struct Settings {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t m = 8, t = 1, p = 1;
    std::size_t tag = 32;
};

// A PHC string made by libargon2's own encoder, cheap settings unless asked otherwise.
std::string foreign(Settings s) {
    // These 16 bytes encode to MDEyMzQ1Njc4OWFiY2RlZg, the text that the salt cases below vary.
    const std::string salt = "0123456789abcdef";
    // argon2_encodedlen already counts the closing NUL; the 8 is spare room.
    std::string encoded(argon2_encodedlen(s.t, s.m, s.p, salt.size(), s.tag, s.type) + 8, '\0');
    int rc = argon2_hash(s.t, s.m, s.p, PW, std::strlen(PW), salt.data(), salt.size(), nullptr, s.tag, encoded.data(),
                         encoded.size(), s.type, s.version);
    EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
    // Cuts the string at the NUL the encoder wrote. Left in place, the zero bytes would sit
    // between the hash and anything a case appends, such as base + "x".
    encoded.resize(encoded.find('\0'));
    return encoded;
}

// Changes the first match only. A missing match fails the test, since an unchanged string would no
// longer exercise the case it is meant for.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The string with its salt field replaced.
std::string with_salt(const std::string& phc, const std::string& salt_b64) {
    // Searches from the back because the version and parameter fields may be absent, while salt
    // and hash are the last two fields.
    auto hash_at = phc.rfind('$');
    auto salt_at = phc.rfind('$', hash_at - 1);
    return phc.substr(0, salt_at + 1) + salt_b64 + phc.substr(hash_at);
}

} // namespace

// The 97 characters are 9 for the type, 5 for the version, 16 for the parameters, 23 for the salt
// and 44 for the hash, each with its leading $. Without padding, 22 characters hold a 16-byte salt
// and 43 a 32-byte hash.
TEST(Password, HashIsTheFixedArgon2idFormWithAFreshSalt) {
    auto first = hash_password(PW);
    auto second = hash_password(PW);
    EXPECT_TRUE(std::regex_match(
        first, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
        << first;
    EXPECT_EQ(first.size(), 97u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(verify_password(PW, first));
    EXPECT_TRUE(verify_password(PW, second));
    EXPECT_FALSE(verify_password("correct horse!", first));
}

// Trimming on either side would let "pw" match the padded password. An empty password has a real
// hash, unlike the empty stored value in the next test.
TEST(Password, BlanksAndEmptyPasswordsAreHashedAsGiven) {
    auto padded = hash_password("  pw  ");
    EXPECT_TRUE(verify_password("  pw  ", padded));
    EXPECT_FALSE(verify_password("pw", padded));
    auto empty = hash_password("");
    EXPECT_TRUE(verify_password("", empty));
    EXPECT_FALSE(verify_password(" ", empty));
}

// The candidates include the marker itself and the empty string, so falling back to a plain text
// comparison would show up here.
TEST(Password, GuestMarkerAndEmptyValueNeverVerify) {
    for (const char* candidate : {"", GUEST_PASSWORD_MARKER, "guest", PW}) {
        EXPECT_FALSE(verify_password(candidate, GUEST_PASSWORD_MARKER)) << candidate;
        EXPECT_FALSE(verify_password(candidate, "")) << candidate;
    }
}

// Where libargon2's own decoder would answer otherwise: a missing version is 19, the
// parameters are optional and unordered, the tag is 10 to 64 bytes, and the type comes
// from the string.
TEST(Password, VerifiesAnyArgon2PhcStringByItsOwnSettings) {
    const std::string base = foreign({});
    // The replacements below search for these exact fields, so the test stops here if the encoder
    // writes them differently.
    ASSERT_TRUE(base.starts_with("$argon2id$v=19$m=8,t=1,p=1$")) << base;
    struct Case {
        const char* name;
        std::string phc;
        bool valid;
    };
    // Some refused strings parse well but yield another tag: without v=16 the string is read as
    // version 19, and t=2 adds a pass. Others catch lenient parsing. 4294967297 is 2^32 + 1 and
    // would wrap to the correct t=1. The 22nd salt character carries only 2 bits of data, so
    // ending in h instead of g sets an unused bit and would decode to the same salt.
    const Case cases[] = {
        {"reference", base, true},
        {"argon2i", foreign({.type = Argon2_i}), true},
        {"argon2d", foreign({.type = Argon2_d}), true},
        {"version 16", foreign({.version = ARGON2_VERSION_10}), true},
        {"two lanes", foreign({.m = 16, .p = 2}), true},
        {"version 19 without v=", replace(base, "$v=19", ""), true},
        {"version 16 without v=", replace(foreign({.version = ARGON2_VERSION_10}), "$v=16", ""), false},
        {"parameters reordered", replace(base, "m=8,t=1,p=1", "t=1,p=1,m=8"), true},
        {"lanes left out", replace(base, "m=8,t=1,p=1", "m=8,t=1"), true},
        {"all parameters left out", replace(foreign({.m = 19456, .t = 2}), "$m=19456,t=2,p=1", ""), true},
        {"10-byte tag", foreign({.tag = 10}), true},
        {"64-byte tag", foreign({.tag = 64}), true},
        {"4-byte tag", foreign({.tag = 4}), false},
        {"9-byte tag", foreign({.tag = 9}), false},
        {"65-byte tag", foreign({.tag = 65}), false},
        {"type label of another type", replace(foreign({.type = Argon2_i}), "$argon2i$", "$argon2id$"), false},
        {"unknown algorithm", replace(base, "argon2id", "argon2x"), false},
        {"version 18", replace(base, "v=19", "v=18"), false},
        {"version twice", replace(base, "$v=19", "$v=19$v=19"), false},
        {"trailing text", base + "x", false},
        {"trailing field", base + "$", false},
        {"trailing blank", base + " ", false},
        {"no leading $", base.substr(1), false},
        {"padded salt", with_salt(base, "MDEyMzQ1Njc4OWFiY2RlZg=="), false},
        {"salt with unused bits set", with_salt(base, "MDEyMzQ1Njc4OWFiY2RlZh"), false},
        {"salt in the url alphabet", with_salt(base, "-_EyMzQ1Njc4OWFiY2RlZg"), false},
        {"7-byte salt", with_salt(base, corvila::util::base64_encode("0123456", corvila::util::Base64::standard)),
         false},
        {"keyid parameter", replace(base, "p=1", "p=1,keyid=Zm9v"), false},
        {"data parameter", replace(base, "p=1", "p=1,data=Zm9v"), false},
        {"parameter twice", replace(base, "m=8", "m=8,m=8"), false},
        {"parameter with zero prefix", replace(base, "m=8", "m=08"), false},
        {"parameter with sign", replace(base, "m=8", "m=+8"), false},
        {"parameter beyond 32 bits", replace(base, "t=1", "t=4294967297"), false},
        {"parameter without value", replace(base, "p=1", "p="), false},
        {"memory below 8 per lane", replace(base, "m=8", "m=7"), false},
        {"no passes", replace(base, "t=1", "t=0"), false},
        {"other settings than the tag's", replace(base, "t=1", "t=2"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify_password(PW, c.phc), c.valid) << c.name << ": " << c.phc;
        if (c.valid) {
            // A wrong password must fail too, or a verifier that accepts every well-formed string
            // would pass.
            EXPECT_FALSE(verify_password("wrong", c.phc)) << c.name;
        }
    }
}

TEST(Password, OmittedPhcFieldsTakeTheHashingSettings) {
    // The salt decodes to 8 bytes and the hash to 10, the shortest tag accepted. Only m is given,
    // so passes and lanes come from the hashing constants and the version is 19.
    auto parsed = parse_phc("$argon2d$m=64$MDEyMzQ1Njc$MDEyMzQ1Njc4OQ");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type, Argon2_d);
    EXPECT_EQ(parsed->version, ARGON2_VERSION_13);
    EXPECT_EQ(parsed->memory_kib, 64u);
    EXPECT_EQ(parsed->passes, ARGON2_PASSES);
    EXPECT_EQ(parsed->lanes, ARGON2_LANES);
    EXPECT_EQ(parsed->salt, "01234567");
    EXPECT_EQ(parsed->hash, "0123456789");
}
