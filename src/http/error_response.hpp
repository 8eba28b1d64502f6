#pragma once
#include "error/app_error.hpp"
#include "http/response.hpp"

namespace corvila::http {

// An operation's error as its answer: {"error": message} with the kind's status,
// "code": "email_not_verified" beside it for that kind, or a relayed answer as it came.
Response error_response(const AppError& error);

} // namespace corvila::http
