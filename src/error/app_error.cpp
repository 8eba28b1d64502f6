/*
 * Builds errors from a kind, a message and, for a relayed answer, the other service's status and
 * JSON body. The kind then drives the rest: status() maps it to an HTTP code and to_log_string()
 * to a log form. I/O errors take their kind from the error number and their text from its
 * category.
 */
#include "error/app_error.hpp"

#include "util/json_text.hpp"

#include <cstring>

namespace corvila {

namespace {
const char* kind_name(AppError::Kind kind) {
    switch (kind) {
    case AppError::Kind::NotFound:
        return "NotFound";
    case AppError::Kind::BadRequest:
        return "BadRequest";
    case AppError::Kind::Unauthorized:
        return "Unauthorized";
    case AppError::Kind::Conflict:
        return "Conflict";
    case AppError::Kind::Forbidden:
        return "Forbidden";
    case AppError::Kind::Internal:
        return "Internal";
    case AppError::Kind::EmailNotVerified:
        return "EmailNotVerified";
    case AppError::Kind::Relayed:
        return "Relayed";
    }
    return "Internal";
}
} // namespace

std::string os_error_text(int error) {
    // The English description whatever the locale; null for numbers it does not know.
    const char* text = ::strerrordesc_np(error);
    // A number without a description, say 9999, gives "Unknown error 9999 (os error 9999)".
    return std::string(text ? text : "Unknown error " + std::to_string(error)) + " (os error " + std::to_string(error) +
           ")";
}

AppError AppError::relayed(unsigned status, nlohmann::ordered_json body) {
    AppError e(Kind::Relayed, {});
    e.relayed_status_ = status;
    e.relayed_ = std::move(body);
    // Reads e.relayed_ because body has already been moved from; status 503 gives a message
    // starting with "503 ".
    e.message_ = std::to_string(status) + " " + util::to_json_text(e.relayed_);
    return e;
}

AppError AppError::from_io(const std::error_code& error) {
    // os_error_text reads the value as an errno, so other categories supply their own text.
    std::string text = error.category() == std::generic_category() || error.category() == std::system_category()
                           ? os_error_text(error.value())
                           : error.message();
    switch (error.value()) {
    case ENOENT:
        return not_found(std::move(text));
    case EACCES:
    case EPERM:
        return forbidden(std::move(text));
    default:
        return internal(std::move(text));
    }
}

unsigned AppError::status() const {
    switch (kind_) {
    case Kind::NotFound:
        return 404;
    case Kind::BadRequest:
        return 400;
    case Kind::Unauthorized:
        return 401;
    case Kind::Conflict:
        return 409;
    // Both answer 403; kind() still tells them apart.
    case Kind::Forbidden:
    case Kind::EmailNotVerified:
        return 403;
    case Kind::Internal:
        return 500;
    case Kind::Relayed:
        return relayed_status_;
    }
    // Reached only when kind_ holds a value outside the enum.
    return 500;
}

std::string AppError::to_log_string() const {
    if (kind_ == Kind::Relayed)
        return std::string("Relayed(") + std::to_string(relayed_status_) + ", " + util::to_json_text(relayed_) + ")";
    // Written as a JSON string, the message gets quotes around it and its own quotes and line
    // breaks escaped.
    return std::string(kind_name(kind_)) + "(" + util::to_json_text(nlohmann::ordered_json(message_)) + ")";
}

} // namespace corvila
