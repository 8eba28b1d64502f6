/*
 * Checks the signed tokens that issue_token and issue_session_token make and verify_token reads.
 * The helpers build tokens from separate parts and sign them with OpenSSL directly, so a case can
 * carry a valid signature over a bad header or payload. A table then states which tokens are
 * accepted at a fixed time, and the last test ties a session's length to the expiry written into
 * its token.
 */
#include "auth/token.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

using namespace corvila::auth;
using std::chrono::seconds;

namespace {

constexpr std::string_view SECRET = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// verify_token takes the time as an argument, so a fixed value makes the expiry limits exact to
// the second. The 2000000000 used in many payloads lies after it.
constexpr std::int64_t NOW = 1'800'000'000;
const std::chrono::sys_seconds NOW_TP{seconds(NOW)};

std::string mac(const EVP_MD* md, std::string_view key, std::string_view input) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC sets length to the digest size, 32 bytes for SHA-256 and 48 for SHA-384, and only that
    // part of the buffer is encoded.
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), out, &length);
    return corvila::util::base64_encode(std::string_view(reinterpret_cast<const char*>(out), length),
                                        corvila::util::Base64::url);
}

std::string b64(std::string_view json) { return corvila::util::base64_encode(json, corvila::util::Base64::url); }

// header.payload signed as given, so tests can forge any part.
std::string sign(std::string header_b64, std::string payload_b64, const EVP_MD* md = EVP_sha256(),
                 std::string_view key = SECRET) {
    // The MAC covers the encoded text including the dot, not the JSON. Taking both parts already
    // encoded lets a case sign padded or otherwise irregular base64url.
    std::string input = header_b64 + "." + payload_b64;
    return input + "." + mac(md, key, input);
}

// Signs correctly whatever the JSON says, so a refusal must come from the rules for the header or
// the claims.
std::string mk(std::string_view header, std::string_view payload) { return sign(b64(header), b64(payload)); }

// Takes exp as text, so that a case can write what no std::int64_t holds: null, a quoted number or
// 18446744073709551616.
std::string claims_with_exp(std::string exp) { return R"({"sub":"u1","username":"alice","exp":)" + exp + "}"; }
std::string claims_at(std::int64_t exp) { return claims_with_exp(std::to_string(exp)); }

constexpr std::string_view HS256 = R"({"typ":"JWT","alg":"HS256"})";
const std::string GOOD = claims_at(NOW + 3600);

// The last signature character moved to its neighbour in the alphabet (index XOR 1),
// which changes only an unused bit.
std::string flip_last(std::string token) {
    // A character's position is its base64url value. The 43 characters of a 32-byte signature hold
    // 258 bits for 256, so the last one has two unused bits; turning A (0) into B (1) leaves the
    // decoded bytes as they were.
    constexpr std::string_view url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    token.back() = url[url.find(token.back()) ^ 1];
    return token;
}

std::string change_signature_start(std::string token) {
    // The first character holds six bits of the MAC's first byte, so unlike flip_last this changes
    // the signature itself.
    auto& c = token[token.rfind('.') + 1];
    c = c == 'A' ? 'B' : 'A';
    return token;
}

// A base64url text of `json` whose last character has a non-zero unused bit.
std::string loose_b64(std::string_view json) {
    std::string text = b64(json);
    // A length divisible by 4 means the bytes fill their characters exactly. That is why the case
    // using this says "ali": its 46 bytes leave unused bits, while "alice" would make 48 and leave
    // none.
    EXPECT_NE(text.size() % 4, 0u) << "the JSON needs a length that leaves unused bits";
    constexpr std::string_view url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The encoder writes unused bits as zero, so the OR always sets one.
    text.back() = url[url.find(text.back()) | 1];
    return text;
}

} // namespace

TEST(Token, IssuedTokenVerifiesToTheSameClaimsAndHasTheFixedHeader) {
    // The quotes, backslash and two-byte character in the name must survive JSON escaping on the
    // way out and parsing on the way back.
    Claims claims{"0b6c1b1e-0000-4000-8000-000000000001", "a \"quoted\" \xc3\xa9 name\\", NOW + 10};
    auto token = issue_token(SECRET, claims);
    EXPECT_TRUE(token.starts_with("eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."));
    EXPECT_EQ(verify_token(SECRET, token, NOW_TP), claims);
    EXPECT_EQ(verify_token("another secret", token, NOW_TP), std::nullopt);
}

TEST(Token, ForgedOrMalformedTokensAreRefused) {
    struct Case {
        const char* name;
        std::string token;
        bool valid;
    };
    // The accepted reference from which the signature cases are derived, each with one change.
    const std::string good = mk(HS256, GOOD);
    const std::string payload_b64 = b64(GOOD);
    // HS256 is the only algorithm accepted, even when an HS384 token carries a matching HS384 MAC.
    // Expiry has 60 seconds of grace: NOW - 60 passes and NOW - 61 fails. The largest u64 must
    // pass as well, though adding 60 to it in 64 bits would wrap to 59 and look long expired.
    // Repeating alg, sub, username, exp, nbf or iss is refused, while a repeated iat is ignored.
    // An aud string or array is refused, but null counts as absent.
    const Case cases[] = {
        {"reference", good, true},
        {"alg alone", mk(R"({"alg":"HS256"})", GOOD), true},
        {"other header members ignored", mk(R"({"alg":"HS256","kid":"k","x":[1]})", GOOD), true},
        {"signature's last character flipped", flip_last(good), false},
        {"signature's first character changed", change_signature_start(good), false},
        {"signed with another key", sign(b64(HS256), payload_b64, EVP_sha256(), "other"), false},
        {"alg none, empty signature", b64(R"({"alg":"none"})") + "." + payload_b64 + ".", false},
        {"alg none, HS256 signature", mk(R"({"alg":"none"})", GOOD), false},
        {"HS384 header, HS256 MAC", mk(R"({"alg":"HS384"})", GOOD), false},
        {"HS384 header, HS384 MAC", sign(b64(R"({"alg":"HS384"})"), payload_b64, EVP_sha384()), false},
        {"alg lower case", mk(R"({"alg":"hs256"})", GOOD), false},
        {"alg missing", mk(R"({"typ":"JWT"})", GOOD), false},
        {"alg not a string", mk(R"({"alg":256})", GOOD), false},
        {"alg twice", mk(R"({"alg":"HS256","alg":"HS256"})", GOOD), false},
        {"header not an object", mk(R"(["HS256"])", GOOD), false},
        {"exp 59 s ago", mk(HS256, claims_at(NOW - 59)), true},
        {"exp 60 s ago", mk(HS256, claims_at(NOW - 60)), true},
        {"exp 61 s ago", mk(HS256, claims_at(NOW - 61)), false},
        {"exp largest u64", mk(HS256, claims_with_exp("18446744073709551615")), true},
        {"exp beyond u64", mk(HS256, claims_with_exp("18446744073709551616")), false},
        {"exp fractional", mk(HS256, claims_with_exp("1.7e9")), false},
        {"exp x.0", mk(HS256, claims_with_exp("2000000000.0")), false},
        {"exp negative", mk(HS256, claims_with_exp("-1")), false},
        {"exp a string", mk(HS256, claims_with_exp("\"2000000000\"")), false},
        {"exp null", mk(HS256, claims_with_exp("null")), false},
        {"exp missing", mk(HS256, R"({"sub":"u1","username":"alice"})"), false},
        {"sub not a string", mk(HS256, R"({"sub":1,"username":"alice","exp":2000000000})"), false},
        {"username missing", mk(HS256, R"({"sub":"u1","exp":2000000000})"), false},
        {"sub twice", mk(HS256, R"({"sub":"u1","sub":"u2","username":"alice","exp":2000000000})"), false},
        {"username twice", mk(HS256, R"({"sub":"u1","username":"a","username":"b","exp":2000000000})"), false},
        {"exp twice", mk(HS256, R"({"sub":"u1","username":"alice","exp":1,"exp":2000000000})"), false},
        {"nbf twice", mk(HS256, R"({"sub":"u1","username":"a","exp":2000000000,"nbf":1,"nbf":1})"), false},
        {"iss twice", mk(HS256, R"({"sub":"u1","username":"a","exp":2000000000,"iss":"x","iss":"x"})"), false},
        {"other member twice", mk(HS256, R"({"sub":"u1","username":"a","exp":2000000000,"iat":1,"iat":1})"), true},
        {"aud string", mk(HS256, R"({"sub":"u1","username":"a","exp":2000000000,"aud":"x"})"), false},
        {"aud array", mk(HS256, R"({"sub":"u1","username":"a","exp":2000000000,"aud":["x"]})"), false},
        {"aud null", mk(HS256, R"({"sub":"u1","username":"a","exp":2000000000,"aud":null})"), true},
        {"future nbf", mk(HS256, R"({"sub":"u1","username":"a","exp":2000000000,"nbf":2000000000})"), true},
        {"text after the payload object", mk(HS256, GOOD + "x"), false},
        {"payload not JSON", mk(HS256, "not json"), false},
        {"payload padded", sign(b64(HS256), payload_b64 + "="), false},
        {"payload with unused bits set",
         sign(b64(HS256), loose_b64(R"({"sub":"u1","username":"ali","exp":2000000000})")), false},
        {"payload with a character outside the alphabet", sign(b64(HS256), "+" + payload_b64.substr(1)), false},
        {"signature padded", good + "=", false},
        {"three dots", mk(HS256, GOOD) + ".x", false},
        {"one dot", b64(HS256) + "." + payload_b64, false},
        {"no dot", payload_b64, false},
        {"empty", "", false},
    };
    // Only acceptance is compared here; the first test checks the claims themselves.
    for (const auto& c : cases)
        EXPECT_EQ(verify_token(SECRET, c.token, NOW_TP).has_value(), c.valid) << c.name;
}

TEST(Token, LifetimeIsSevenOrThirtyDaysOnlyForThoseExactValues) {
    struct Case {
        std::optional<std::int64_t> remember_days;
        std::int64_t seconds;
    };
    // Only 7 and 30 count as days, giving 7 * 86400 = 604800 and 30 * 86400 = 2592000 seconds.
    // Every other value here, like an absent one, gives one day; 14 is not rounded and 365 is not
    // capped at 30.
    const Case cases[] = {{7, 604'800}, {30, 2'592'000}, {std::nullopt, 86'400}, {0, 86'400},
                          {1, 86'400},  {14, 86'400},    {-7, 86'400},           {365, 86'400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remember_days ? std::to_string(*c.remember_days) : "absent");
        EXPECT_EQ(session_lifetime(c.remember_days).count(), c.seconds);
        // issue_session_token takes no time argument, so the clock is read on both sides of the
        // call. If the second changes in between, the expiry may count from either reading, hence
        // a range rather than one value.
        auto before = std::chrono::floor<seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
        auto token = issue_session_token("u1", "alice", SECRET, c.remember_days);
        auto after = std::chrono::floor<seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
        auto claims = verify_token(SECRET, token, std::chrono::sys_seconds(seconds(before)));
        // Stops before claims is dereferenced, which an empty optional doesn't allow.
        ASSERT_TRUE(claims);
        EXPECT_GE(static_cast<std::int64_t>(claims->exp), before + c.seconds);
        EXPECT_LE(static_cast<std::int64_t>(claims->exp), after + c.seconds);
    }
}
