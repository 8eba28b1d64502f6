#pragma once
#include "auth/token.hpp"
#include "runtime/asio.hpp"

#include <string>

namespace corvila {
struct AppState;
namespace http {
struct Request;
}
} // namespace corvila

namespace corvila::auth {

// The session token a request presents: "Authorization: Bearer <token>", or, when that
// header is absent or holds bytes outside visible ASCII and tab, the `token` query
// parameter. Throws AppError Unauthorized "expected Bearer token" for a readable header
// of another form and "missing authorization header" when neither gives a token.
std::string presented_token(const http::Request& request);

// The signed-in user of a protected request: the first reader of every protected
// handler, so its 401 comes before any other refusal. Throws AppError: Unauthorized
// with the reasons of presented_token, "invalid or expired token", or "your account no
// longer exists - please sign in again"; a database failure as AppError::from_db.
// Logs nothing, caches nothing.
awaitable<Claims> session_guard(const http::Request& request, const AppState& state);

} // namespace corvila::auth
