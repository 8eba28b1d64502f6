/*
 * Turns an AppError into a JSON answer that carries the error's own status.
 */
#include "http/error_response.hpp"

#include "util/json_text.hpp"

namespace corvila::http {

Response error_response(const AppError& error) {
    // Returns early so that a relayed body is not wrapped in an error object.
    if (error.kind() == AppError::Kind::Relayed)
        return Response::json(error.status(), util::to_json_text(error.relayed_body()));
    nlohmann::ordered_json body{{"error", error.message()}};
    if (error.kind() == AppError::Kind::EmailNotVerified) body["code"] = "email_not_verified";
    return Response::json(error.status(), util::to_json_text(body));
}

} // namespace corvila::http
