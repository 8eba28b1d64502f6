#pragma once
// Session tokens: compact JWTs signed with HS256 under the text of `jwt_secret`.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::auth {

// What a session token says, in this order on the wire.
struct Claims {
    std::string sub; // the user's id
    std::string username;
    std::uint64_t exp = 0; // seconds since the epoch

    bool operator==(const Claims&) const = default;
};

// Expired tokens are still taken this long after `exp`.
inline constexpr std::int64_t TOKEN_LEEWAY_SECONDS = 60;

// 7 days for exactly 7, 30 days for exactly 30, 24 hours for anything else or nothing.
// Also the lifetime of kept cloud sessions.
std::chrono::seconds session_lifetime(std::optional<std::int64_t> remember_days);

// The signed token for `claims`: header {"typ":"JWT","alg":"HS256"}, claims
// {"sub","username","exp"}, both compact, base64url without padding.
std::string issue_token(std::string_view secret, const Claims& claims);

// A token for the user that ends session_lifetime(remember_days) from now.
std::string issue_session_token(std::string_view user_id, std::string_view username, std::string_view secret,
                                std::optional<std::int64_t> remember_days);

// The claims of `token` when it is a well-formed HS256 token signed with `secret`
// whose `exp` is no more than the leeway before `now`; nullopt for any fault, without
// saying which. Refused besides: any other algorithm, sub/username/exp/nbf/iss/aud
// given twice, a non-null `aud`, an `exp` that is not a JSON integer in 0..2^64-1.
std::optional<Claims> verify_token(std::string_view secret, std::string_view token, std::chrono::sys_seconds now);

} // namespace corvila::auth
