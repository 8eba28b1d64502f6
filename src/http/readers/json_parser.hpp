#pragma once
// The token level of the JSON body reader: reads one value from the start of a body,
// never building more than the caller asks for, and words its failures with the
// position they were found at (line from 1; column = bytes read on that line).
//
// Failures throw Rejection: 400 for text that is not JSON, 422 for JSON that does not
// fit the caller's type ("misfit"). Both carry the path of the value being read
// ("items[2].name: ") when it is inside one.
#include "http/readers/rejection.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvila::http::json_detail {

// Arrays and objects may nest this deep; the next level is refused (a body of "[[[[..."
// must not exhaust the stack or memory).
inline constexpr int MAX_DEPTH = 128;

inline bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

struct Number {
    enum class Kind { unsigned_integer, negative_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // The next byte after white space, or -1 at the end; only the white space is read.
    int peek();
    // The first byte of a value, which must come.
    char peek_value();

    // Reading values. Each expects peek_value() to have shown the right first byte.
    std::string read_string();
    Number read_number();
    bool read_bool();
    void read_null();
    nlohmann::ordered_json read_any();
    void skip_value();

    // Objects and arrays: begin_*, then next_* until it says false, then end_*.
    // `first` starts true. next_key stores the key in *key (nullptr: skipped).
    void begin_object();
    bool next_key(bool& first, std::string* key);
    void colon();
    void end_object();
    void begin_array();
    bool next_element(bool& first);
    void end_array();

    // Where in the value the reader is, for messages.
    std::size_t push_key(std::string_view key);
    std::size_t push_index(std::size_t index);
    void pop_path(std::size_t mark) { path_.resize(mark); }

    // Misfits (422) at the current position.
    [[noreturn]] void invalid_type(std::string_view expected); // describes (and reads) the value ahead
    [[noreturn]] void invalid_number_type(const Number& number, std::string_view expected);
    [[noreturn]] void invalid_value(const Number& number, std::string_view expected);
    [[noreturn]] void duplicate_field(std::string_view name);
    [[noreturn]] void missing_field(std::string_view name);

private:
    // `ahead`: the byte about to be read counts as read, as it is the one at fault.
    [[noreturn]] void syntax(std::string_view message, bool ahead);
    [[noreturn]] void misfit(std::string_view message);
    [[noreturn]] void fail(unsigned status, std::string_view prefix, std::string_view message, std::size_t offset);

    void read_literal(std::string_view rest);
    void read_string_into(std::string* out);
    void read_escape(std::string* out);
    void read_unicode_escape(std::string* out);
    unsigned read_hex4();
    Number scan_number(bool convert);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::string path_;
};

} // namespace corvila::http::json_detail
