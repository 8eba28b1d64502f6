#pragma once
#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <system_error>

namespace corvila {

namespace db {
class Error;
}

// What a handler answers instead of its result. Handlers throw it; the route boundary
// turns it into its answer.
class AppError : public std::exception {
public:
    enum class Kind { NotFound, BadRequest, Unauthorized, Conflict, Forbidden, Internal, EmailNotVerified, Relayed };

    static AppError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
    static AppError bad_request(std::string message) { return {Kind::BadRequest, std::move(message)}; }
    static AppError unauthorized(std::string message) { return {Kind::Unauthorized, std::move(message)}; }
    static AppError conflict(std::string message) { return {Kind::Conflict, std::move(message)}; }
    static AppError forbidden(std::string message) { return {Kind::Forbidden, std::move(message)}; }
    static AppError internal(std::string message) { return {Kind::Internal, std::move(message)}; }
    static AppError email_not_verified(std::string message) { return {Kind::EmailNotVerified, std::move(message)}; }
    // Another service's answer, passed on as it came.
    static AppError relayed(unsigned status, nlohmann::ordered_json body);

    // "No row" becomes NotFound "resource not found"; anything else Internal with the
    // database layer's text. Defined by the database layer, which owns db::Error.
    static AppError from_db(const db::Error& error);
    // ENOENT becomes NotFound, EACCES and EPERM Forbidden, anything else Internal; the
    // message is the system's description and " (os error N)".
    static AppError from_io(const std::error_code& error);
    static AppError from_errno(int error) { return from_io(std::error_code(error, std::generic_category())); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    unsigned status() const;
    const nlohmann::ordered_json& relayed_body() const { return relayed_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // For log lines: NotFound("transfer not found"), Relayed(503, {...}).
    std::string to_log_string() const;

private:
    AppError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    unsigned relayed_status_ = 0;
    nlohmann::ordered_json relayed_;
};

// The system's text for an error number: "No such file or directory (os error 2)".
std::string os_error_text(int error);

} // namespace corvila
