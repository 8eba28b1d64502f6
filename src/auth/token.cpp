/*
 * Issues and checks the signed session tokens. issue_session_token works out the end time and
 * passes the claims to issue_token, which encodes header and payload and appends the signature of
 * that text. verify_token goes the other way: it splits the text, checks the algorithm, recomputes
 * the signature, and only then reads the payload and its expiry. Both directions share
 * signature(), so they must agree on the exact encoded text. The functions keep no state; secret
 * and, for checking, the time come from the caller.
 */
#include "auth/token.hpp"

#include "error/app_error.hpp"
#include "http/readers/json_parse.hpp"
#include "util/base64.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace corvila::auth {

namespace {

constexpr std::string_view HEADER_JSON = R"({"typ":"JWT","alg":"HS256"})";

struct TokenHeader {
    std::string alg;
};

// The claims as read, with the registered claims this system does not use kept only to
// notice them twice (and an audience at all).
struct TokenPayload {
    std::string sub;
    std::string username;
    std::uint64_t exp = 0;
    nlohmann::ordered_json nbf;
    nlohmann::ordered_json iss;
    nlohmann::ordered_json aud;
};

} // namespace
} // namespace corvila::auth

namespace corvila::http {
template <> struct Describe<auth::TokenHeader> {
    static constexpr auto fields = std::make_tuple(field("alg", &auth::TokenHeader::alg));
};
template <> struct Describe<auth::TokenPayload> {
    using P = auth::TokenPayload;
    // Tokens from issue_token carry no nbf, iss or aud, so these three have a default; a missing
    // aud stays null, which verify_token relies on.
    static constexpr auto fields = std::make_tuple(
        field("sub", &P::sub), field("username", &P::username), field("exp", &P::exp),
        field("nbf", &P::nbf).or_default(), field("iss", &P::iss).or_default(), field("aud", &P::aud).or_default());
};
} // namespace corvila::http

namespace corvila::auth {

namespace {

// The body reader's record fitting, which refuses repeated known members (nlohmann
// would keep the last one silently); nothing may follow the object.
template <typename T> std::optional<T> read_json(std::string_view base64url) {
    auto text = util::base64_decode(base64url, util::Base64::url);
    if (!text) return std::nullopt;
    try {
        http::json_detail::Parser parser(*text);
        T value{};
        http::json_detail::read(parser, value);
        if (parser.peek() != -1) return std::nullopt;
        return value;
    } catch (const http::Rejection&) {
        return std::nullopt;
    }
}

// The input is the encoded "header.payload" text, not the JSON behind it. The 32-byte MAC becomes
// 43 base64url characters, the last of which holds only 4 bits of it.
std::string signature(std::string_view secret, std::string_view signing_input) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac.data(), &length))
        throw AppError::internal("HMAC-SHA-256 failed");
    return util::base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), length), util::Base64::url);
}

// With exp 1000, a token still passes at 1060 (1000 < 1000 is false) and is expired at 1061. The
// test for oldest > 0 matters for clocks near the epoch: a negative value cast to unsigned would
// be huge and expire every token.
bool expired(std::uint64_t exp, std::chrono::sys_seconds now) {
    std::int64_t oldest = now.time_since_epoch().count() - TOKEN_LEEWAY_SECONDS;
    return oldest > 0 && exp < static_cast<std::uint64_t>(oldest);
}

} // namespace

std::chrono::seconds session_lifetime(std::optional<std::int64_t> remember_days) {
    using namespace std::chrono_literals;
    // An empty optional equals no number, so it falls through to 24 hours.
    if (remember_days == 7) return 7 * 24h;
    if (remember_days == 30) return 30 * 24h;
    return 24h;
}

std::string issue_token(std::string_view secret, const Claims& claims) {
    nlohmann::ordered_json payload;
    payload["sub"] = claims.sub;
    payload["username"] = claims.username;
    payload["exp"] = claims.exp;
    std::string input = util::base64_encode(HEADER_JSON, util::Base64::url);
    input += '.';
    // With the replace handler, invalid UTF-8 in a name becomes U+FFFD instead of making dump()
    // throw.
    input += util::base64_encode(payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                                 util::Base64::url);
    std::string sig = signature(secret, input);
    input += '.';
    input += sig;
    return input;
}

std::string issue_session_token(std::string_view user_id, std::string_view username, std::string_view secret,
                                std::optional<std::int64_t> remember_days) {
    // Rounded down to whole seconds, so that count() below is in the unit of `exp`.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto exp = (now + session_lifetime(remember_days)).time_since_epoch().count();
    return issue_token(secret, {std::string(user_id), std::string(username), static_cast<std::uint64_t>(exp)});
}

std::optional<Claims> verify_token(std::string_view secret, std::string_view token, std::chrono::sys_seconds now) {
    // Split from the right: the last dot starts the signature, the one before it the payload. A
    // surplus part would leave a dot in the header text, which is not a base64url character.
    auto last = token.rfind('.');
    if (last == std::string_view::npos) return std::nullopt;
    auto signing_input = token.substr(0, last);
    auto presented = token.substr(last + 1);
    auto middle = signing_input.rfind('.');
    if (middle == std::string_view::npos) return std::nullopt;

    // The header does not choose the algorithm, it only has to name the one that signature() uses.
    auto header = read_json<TokenHeader>(signing_input.substr(0, middle));
    if (!header || header->alg != "HS256") return std::nullopt;

    // Texts, not decoded bytes: the last character has unused bits a lenient decoder
    // would ignore, and a forger could flip them.
    std::string expected = signature(secret, signing_input);
    // Sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both sides.
    // Its running time does not depend on where the texts differ.
    if (presented.size() != expected.size() || CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) != 0)
        return std::nullopt;

    auto payload = read_json<TokenPayload>(signing_input.substr(middle + 1));
    if (!payload || !payload->aud.is_null() || expired(payload->exp, now)) return std::nullopt;
    return Claims{std::move(payload->sub), std::move(payload->username), payload->exp};
}

} // namespace corvila::auth
