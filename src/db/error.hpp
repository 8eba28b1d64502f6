#pragma once
#include <exception>
#include <string>

struct sqlite3;

namespace corvila::db {

// The one error type of the database layer. Its what() is the text callers show:
//   Database      "error returned from database: (code: 2067) UNIQUE constraint failed: users.username"
//   NoRow         a statement that had to return one row returned none
//   PoolTimedOut  "pool timed out while waiting for an open connection"
//   Decode        a column could not be read as the asked type
//   Usage         the layer was called wrongly (bad parameter count, several statements...)
class Error : public std::exception {
public:
    enum class Kind { Database, NoRow, PoolTimedOut, Decode, Usage };

    // Captures SQLite's extended result code and message of the call that just failed on `db`.
    static Error from_connection(sqlite3* db);
    static Error database(int extended_code, std::string message);
    static Error no_row();
    static Error pool_timed_out();
    static Error decode(std::string message);
    static Error usage(std::string message);

    Kind kind() const noexcept { return kind_; }
    bool is_no_row() const noexcept { return kind_ == Kind::NoRow; }
    // SQLite's extended result code (2067 UNIQUE, 787 FOREIGN KEY, 275 CHECK, ...); 0 unless Database.
    int code() const noexcept { return code_; }
    // SQLite's own message for Database errors, else the same as what().
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Error(Kind kind, int code, std::string message, std::string text);

    Kind kind_;
    int code_;
    std::string message_;
    std::string text_;
};

} // namespace corvila::db
