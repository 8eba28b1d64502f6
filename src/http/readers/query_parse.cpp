/*
 * Checks and words the value conversions of query records; each failure ends in reject, so it
 * leaves as a 400 with the same prefix.
 */
#include "http/readers/query_parse.hpp"

namespace corvila::http::query_detail {

void reject(std::string_view reason) {
    throw Rejection(400, "Failed to deserialize query string: " + std::string(reason));
}

void reject_field(std::string_view what, std::string_view field) {
    reject(std::string(what) + " `" + std::string(field) + "`");
}

bool parse_flag(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    reject("provided string was not `true` or `false`");
}

// from_chars takes "-" but not "+", so "+7" becomes "7"; without the second check "+-7" would pass
// as -7.
std::string_view integer_digits(std::string_view text) {
    if (text.empty()) reject("cannot parse integer from empty string");
    if (text == "+" || text == "-") reject("invalid digit found in string");
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.front() == '-') reject("invalid digit found in string");
    }
    return text;
}

// "12x" stops early without an error code and lands on the last line, as plain non-digits do.
void reject_integer(std::errc error, std::string_view digits) {
    if (error == std::errc::result_out_of_range)
        reject(digits.front() == '-' ? "number too small to fit in target type"
                                     : "number too large to fit in target type");
    reject("invalid digit found in string");
}

} // namespace corvila::http::query_detail
