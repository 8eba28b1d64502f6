/*
 * Chooses an error's wording by its kind: a relayed answer keeps its HTTP status and body, and
 * kinds without a case of their own give the bare message.
 */
#include "mcp/error_text.hpp"

#include "http/status.hpp"
#include "util/json_text.hpp"

namespace corvila::mcp {

std::string setup_error_text(const AppError& error) {
    switch (error.kind()) {
    case AppError::Kind::Internal:
        return "server error: " + error.message();
    case AppError::Kind::Relayed:
        return http::status_text(static_cast<int>(error.status())) + ": " + util::to_json_text(error.relayed_body());
    default:
        return error.message();
    }
}

} // namespace corvila::mcp
