/*
 * Builds the database layer's errors through named factories that fix the kind, code and text, and
 * maps them to application errors. Database errors keep SQLite's bare message beside a longer
 * text; the other kinds use one string for both.
 */
#include "db/error.hpp"

#include "error/app_error.hpp"

#include <sqlite3.h>

namespace corvila::db {

Error::Error(Kind kind, int code, std::string message, std::string text)
    : kind_(kind), code_(code), message_(std::move(message)), text_(std::move(text)) {}

Error Error::from_connection(sqlite3* db) {
    // SQLite leaves a null handle when it cannot allocate the connection, hence the out-of-memory
    // code.
    if (!db) return database(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
    return database(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

Error Error::database(int extended_code, std::string message) {
    // Built first, because message is moved away on the next line.
    std::string text = "error returned from database: (code: " + std::to_string(extended_code) + ") " + message;
    return Error(Kind::Database, extended_code, std::move(message), std::move(text));
}

Error Error::no_row() {
    std::string text = "no rows returned by a query that expected to return at least one row";
    return Error(Kind::NoRow, 0, text, text);
}

Error Error::pool_timed_out() {
    std::string text = "pool timed out while waiting for an open connection";
    return Error(Kind::PoolTimedOut, 0, text, text);
}

Error Error::decode(std::string message) { return Error(Kind::Decode, 0, message, message); }

Error Error::usage(std::string message) { return Error(Kind::Usage, 0, message, message); }

} // namespace corvila::db

namespace corvila {

AppError AppError::from_db(const db::Error& error) {
    // Time-outs, decode and usage errors take the internal path below, like database errors.
    if (error.is_no_row()) return not_found("resource not found");
    return internal(error.what());
}

} // namespace corvila
