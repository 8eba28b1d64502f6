/*
 * Turns a request into the claims of a signed-in user. presented_token picks the token out of the
 * header or the query, verify_token checks it against the secret and the current time, and
 * session_guard then looks for the user's row. That query runs on every call, so a token stops
 * working as soon as its account is deleted, even if it has not expired.
 */
#include "auth/middleware.hpp"

#include "error/app_error.hpp"
#include "http/readers/query_parse.hpp"
#include "http/request.hpp"
#include "state/app_state.hpp"

#include <algorithm>
#include <optional>

namespace corvila::auth {

namespace {

struct TokenQuery {
    std::optional<std::string> token;
};

} // namespace
} // namespace corvila::auth

// Tells parse_query which parameter fills which member. A specialisation must stand in a namespace
// that encloses the template's own, which is why corvila::auth is closed before it and opened
// again after.
template <> struct corvila::http::Describe<corvila::auth::TokenQuery> {
    static constexpr std::string_view name = "TokenQuery";
    static constexpr auto fields = std::make_tuple(field("token", &corvila::auth::TokenQuery::token));
};

namespace corvila::auth {

namespace {

constexpr std::string_view BEARER = "Bearer ";

bool readable(std::string_view value) {
    // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7e). An empty
    // value passes, and is then refused for lacking the prefix.
    return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::optional<std::string> token_from_query(std::string_view query) {
    if (query.empty()) return std::nullopt;
    try {
        return http::parse_query<TokenQuery>(query).token;
    } catch (const http::Rejection&) {
        return std::nullopt; // a repeated `token`
    }
}

} // namespace

std::string presented_token(const http::Request& request) {
    if (auto value = request.header("authorization"); value && readable(*value)) {
        // The match is exact in case and spacing: "bearer abc" is refused here, and the query is
        // not tried after a readable header.
        if (!value->starts_with(BEARER)) throw AppError::unauthorized("expected Bearer token");
        return std::string(value->substr(BEARER.size()));
    }
    auto token = token_from_query(request.query());
    if (!token) throw AppError::unauthorized("missing authorization header");
    return std::move(*token);
}

awaitable<Claims> session_guard(const http::Request& request, const AppState& state) {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto claims = verify_token(state.jwt_secret, presented_token(request), now);
    // Comes before the database is asked, so a bad token costs no query.
    if (!claims) throw AppError::unauthorized("invalid or expired token");

    bool exists = false;
    try {
        exists = co_await state.pool->with([&](db::Connection& c) {
            return c.query_optional("SELECT 1 FROM users WHERE id = $1", claims->sub).has_value();
        });
    } catch (const db::Error& e) {
        throw AppError::from_db(e);
    }
    if (!exists) throw AppError::unauthorized("your account no longer exists - please sign in again");
    co_return std::move(*claims);
}

} // namespace corvila::auth
