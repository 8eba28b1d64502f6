/*
 * Reads JSON from a text in small steps: the caller peeks at the next byte and calls the step that
 * fits it. The templates in json_parse.hpp drive these steps to fill records, read_any builds a
 * document from them, and skip_value walks past a member that has no field. All of them share the
 * read position, the nesting depth and the path shown in messages, so each begin needs its end and
 * each push its pop. Failures leave as a thrown Rejection, 400 for text that is not JSON and 422
 * for a value that does not fit, so callers have no error result to test.
 */
#include "http/readers/json_parser.hpp"

#include "http/readers/form.hpp"
#include "util/debug_text.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

namespace corvila::http::json_detail {

namespace {

constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view EXPECTED_COLON = "expected `:`";
constexpr std::string_view EXPECTED_LIST_COMMA = "expected `,` or `]`";
constexpr std::string_view EXPECTED_OBJECT_COMMA = "expected `,` or `}`";
constexpr std::string_view EXPECTED_IDENT = "expected ident";
constexpr std::string_view EXPECTED_VALUE = "expected value";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
constexpr std::string_view CONTROL_CHARACTER = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view KEY_MUST_BE_STRING = "key must be a string";
constexpr std::string_view LONE_SURROGATE = "lone leading surrogate in hex escape";
constexpr std::string_view END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr std::string_view TRAILING_COMMA = "trailing comma";
constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";

// parse_json_whole spells this prefix out again in its own Rejection, so the two must change
// together.
constexpr std::string_view SYNTAX_PREFIX = "Failed to parse the request body as JSON: ";
constexpr std::string_view MISFIT_PREFIX = "Failed to deserialize the JSON body into the target type: ";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The lead byte tells the length and each later byte carries six bits: U+20AC takes the third
// branch and gives E2 82 AC. Nothing here checks for surrogates; the caller must have joined or
// refused them.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Plain decimal, shortest text that reads back the same, always with a decimal point:
// 1e3 shows as 1000.0.
std::string float_text(double value) {
    // 512 bytes hold any finite double in fixed notation: 1e308 needs 309 digits and 5e-324 needs
    // 326 characters.
    char buffer[512];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string describe(const Number& number) {
    switch (number.kind) {
    case Number::Kind::unsigned_integer:
        return "integer `" + std::to_string(number.u) + "`";
    case Number::Kind::negative_integer:
        return "integer `" + std::to_string(number.i) + "`";
    case Number::Kind::floating:
        break;
    }
    return "floating point `" + float_text(number.f) + "`";
}

// For a number double cannot hold: whether it is too large (rather than too close to
// zero), from the position of its first significant digit and its exponent.
bool too_large(std::string_view number) {
    // The text must already have passed scan_number's grammar, since the reads at the front and
    // after the "e" are not checked. `lead` becomes the power of ten of the first significant
    // digit: 0 for "1e400", 2 for "123", -3 for "0.001".
    std::size_t i = number.front() == '-' ? 1 : 0;
    std::size_t int_start = i;
    while (i < number.size() && is_digit(number[i]))
        ++i;
    long long lead = 0;
    // The grammar allows a leading zero only as the whole integer part, so one "0" here means the
    // significant digits, if there are any, come after the point.
    bool found = number[int_start] != '0';
    if (found) lead = static_cast<long long>(i - int_start) - 1;
    if (i < number.size() && number[i] == '.') {
        ++i;
        for (long long k = 0; i < number.size() && is_digit(number[i]); ++i, ++k) {
            if (!found && number[i] != '0') {
                lead = -k - 1;
                found = true;
            }
        }
    }
    long long exponent = 0;
    if (i < number.size()) {
        ++i; // e or E
        bool negative = number[i] == '-';
        if (number[i] == '-' || number[i] == '+') ++i;
        // The cap keeps a long run of exponent digits from overflowing.
        for (; i < number.size(); ++i)
            exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    // The sign of the sum is enough, because only numbers far outside double's range get here:
    // "1e400" gives 400, "0.001e-400" gives -403.
    return found && lead + exponent > 0;
}

} // namespace

// Leaves pos_ on the next byte that is not white space, without consuming it. The unsigned cast
// keeps a 0xFF byte apart from the -1 that marks the end of the text.
int Parser::peek() {
    while (pos_ < text_.size() && is_space(text_[pos_]))
        ++pos_;
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

char Parser::peek_value() {
    int c = peek();
    if (c < 0) syntax(EOF_VALUE, true);
    return static_cast<char>(c);
}

// ---- failures

void Parser::fail(unsigned status, std::string_view prefix, std::string_view message, std::size_t offset) {
    auto before = text_.substr(0, offset);
    auto newline = before.rfind('\n');
    std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    auto line = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
    std::string body(prefix);
    if (!path_.empty()) body += path_ + ": ";
    body += message;
    body += " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
    throw Rejection(status, std::move(body));
}

void Parser::syntax(std::string_view message, bool ahead) {
    // `ahead` is for a byte that was looked at but not consumed: it is counted as read, so the
    // column includes it, capped at the end of the text. Steps that have already moved past the
    // bad byte pass false.
    fail(400, SYNTAX_PREFIX, message, ahead ? std::min(text_.size(), pos_ + 1) : pos_);
}

void Parser::misfit(std::string_view message) { fail(422, MISFIT_PREFIX, message, pos_); }

// Consumes the misfitting scalar before reporting it, so the position lies behind it, and a scalar
// that is itself broken JSON fails as a 400 instead of a 422.
void Parser::invalid_type(std::string_view expected) {
    char c = peek_value();
    std::string unexpected;
    if (c == '"') {
        unexpected = "string " + util::debug_quoted(read_string());
    } else if (starts_number(c)) {
        unexpected = describe(read_number());
    } else if (c == 't' || c == 'f') {
        unexpected = read_bool() ? "boolean `true`" : "boolean `false`";
    } else if (c == 'n') {
        read_null();
        unexpected = "null";
    } else if (c == '[' || c == '{') {
        unexpected = c == '[' ? "sequence" : "map"; // not read: the misfit is found at its start
    } else {
        syntax(EXPECTED_VALUE, true);
    }
    misfit("invalid type: " + unexpected + ", expected " + std::string(expected));
}

void Parser::invalid_number_type(const Number& number, std::string_view expected) {
    // For a number of the wrong kind, such as 1.5 in an integer field; one of the right kind but
    // out of range, such as 300 for a u8, goes to invalid_value. Both are called with the number
    // already consumed.
    misfit("invalid type: " + describe(number) + ", expected " + std::string(expected));
}

void Parser::invalid_value(const Number& number, std::string_view expected) {
    misfit("invalid value: " + describe(number) + ", expected " + std::string(expected));
}

void Parser::duplicate_field(std::string_view name) {
    peek(); // the position after the key and any white space
    misfit("duplicate field `" + std::string(name) + "`");
}

// read_record calls this after end_object, so the position is just past the "}" and the path is
// that of the record, not of a member.
void Parser::missing_field(std::string_view name) { misfit("missing field `" + std::string(name) + "`"); }

// ---- scalars

void Parser::read_literal(std::string_view rest) {
    // The first letter is already consumed. What follows the word is left to the next step: in
    // "[truex]" the "x" fails in next_element as a missing comma.
    for (char expected : rest) {
        if (pos_ == text_.size()) syntax(EOF_VALUE, false);
        if (text_[pos_++] != expected) syntax(EXPECTED_IDENT, false);
    }
}

bool Parser::read_bool() {
    // The caller must have seen "t" or "f" here, as any other byte would be read as the start of
    // "false".
    bool value = text_[pos_++] == 't';
    read_literal(value ? "rue" : "alse");
    return value;
}

void Parser::read_null() {
    ++pos_;
    read_literal("ull");
}

std::string Parser::read_string() {
    std::string out;
    read_string_into(&out);
    return out;
}

// Skipped strings (out == nullptr) are checked for their syntax only, not for UTF-8 or
// surrogate pairs.
void Parser::read_string_into(std::string* out) {
    ++pos_; // the opening quote
    for (;;) {
        // Bytes that need no decoding are taken as one run and appended together; a quote, a
        // backslash or a control character ends the run.
        std::size_t run = pos_;
        while (run < text_.size()) {
            auto c = static_cast<unsigned char>(text_[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++run;
        }
        if (out) out->append(text_.substr(pos_, run - pos_));
        pos_ = run;
        if (pos_ == text_.size()) syntax(EOF_STRING, false);
        char c = text_[pos_++];
        if (c == '"') break;
        // The run stops at three kinds of byte and the quote is dealt with, so anything but a
        // backslash is a control character.
        if (c != '\\') syntax(CONTROL_CHARACTER, false);
        read_escape(out);
    }
    // Raw bytes were copied unchecked, so the whole string is tested once, after its closing
    // quote.
    if (out && !util::is_valid_utf8(*out)) syntax(INVALID_CODE_POINT, false);
}

void Parser::read_escape(std::string* out) {
    if (pos_ == text_.size()) syntax(EOF_STRING, false);
    char c = text_[pos_++];
    // Set on each path that reaches the push below: "u" returns early and an unknown letter
    // throws.
    char simple;
    switch (c) {
    case '"':
        simple = '"';
        break;
    case '\\':
        simple = '\\';
        break;
    case '/':
        simple = '/';
        break;
    case 'b':
        simple = '\b';
        break;
    case 'f':
        simple = '\f';
        break;
    case 'n':
        simple = '\n';
        break;
    case 'r':
        simple = '\r';
        break;
    case 't':
        simple = '\t';
        break;
    case 'u':
        read_unicode_escape(out);
        return;
    default:
        syntax(INVALID_ESCAPE, false);
    }
    if (out) out->push_back(simple);
}

void Parser::read_unicode_escape(std::string* out) {
    // The digits are read before the null test, so a skipped string still fails on a malformed
    // escape.
    unsigned cp = read_hex4();
    if (!out) return;
    // The second half of a pair cannot come first.
    if (cp >= 0xDC00 && cp <= 0xDFFF) syntax(LONE_SURROGATE, false);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        for (char expected : {'\\', 'u'}) {
            if (pos_ == text_.size()) syntax(EOF_STRING, false);
            if (text_[pos_++] != expected) syntax(END_OF_HEX_ESCAPE, false);
        }
        unsigned low = read_hex4();
        if (low < 0xDC00 || low > 0xDFFF) syntax(LONE_SURROGATE, false);
        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(*out, cp);
}

unsigned Parser::read_hex4() {
    if (text_.size() - pos_ < 4) {
        // Moving to the end makes the message point at where the text breaks off.
        pos_ = text_.size();
        syntax(EOF_STRING, false);
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_value(text_[pos_++]);
        if (digit < 0) syntax(INVALID_ESCAPE, false);
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

Number Parser::read_number() { return scan_number(true); }

// JSON's number grammar. Integers that fit 64 bits are integers; anything with a
// fraction or exponent, larger integers and -0 are floats.
Number Parser::scan_number(bool convert) {
    // pos_ must be on a byte that starts_number accepted, since the first read is not checked
    // against the end.
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == text_.size()) syntax(EOF_VALUE, false);
    char first = text_[pos_++];
    if (first == '0') {
        // A zero may not be followed by another digit: "01" is refused, "0" and "0.1" pass.
        if (pos_ < text_.size() && is_digit(text_[pos_])) syntax(INVALID_NUMBER, true);
    } else if (is_digit(first)) {
        while (pos_ < text_.size() && is_digit(text_[pos_]))
            ++pos_;
    } else {
        syntax(INVALID_NUMBER, false);
    }
    const std::size_t integer_end = pos_;
    bool floating = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        floating = true;
        ++pos_;
        if (pos_ == text_.size()) syntax(EOF_VALUE, true);
        if (!is_digit(text_[pos_])) syntax(INVALID_NUMBER, true);
        while (pos_ < text_.size() && is_digit(text_[pos_]))
            ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        floating = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ == text_.size()) syntax(EOF_VALUE, false);
        if (!is_digit(text_[pos_++])) syntax(INVALID_NUMBER, false);
        while (pos_ < text_.size() && is_digit(text_[pos_]))
            ++pos_;
    }

    Number number;
    // Skipped numbers are held to the grammar only, so 1e999 passes in an unknown member but fails
    // in a field that reads it.
    if (!convert) return number;
    // The magnitude is parsed without its sign, because from_chars takes no minus for an unsigned
    // type.
    const char* digits = text_.data() + start + (negative ? 1 : 0);
    if (!floating) {
        std::uint64_t magnitude = 0;
        auto [end, error] = std::from_chars(digits, text_.data() + integer_end, magnitude);
        if (error == std::errc() && !negative) {
            number.u = magnitude;
            return number;
        }
        constexpr std::uint64_t min_magnitude = std::uint64_t(1) << 63; // of INT64_MIN
        // A magnitude of 2^63 fits int64_t only as a negative number, so it cannot be cast first
        // and negated after; it gets the minimum directly. Zero is left out so that -0 goes on to
        // the double, which can keep its sign.
        if (error == std::errc() && magnitude != 0 && magnitude <= min_magnitude) {
            number.kind = Number::Kind::negative_integer;
            number.i = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
            return number;
        }
    }
    auto text = text_.substr(start, pos_ - start);
    number.kind = Number::Kind::floating;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number.f);
    // The same error covers both ends of the range, so too_large tells them apart: 1e400 is
    // refused, while 1e-400 becomes 0.0 and -1e-400 becomes -0.0.
    if (error == std::errc::result_out_of_range) {
        if (too_large(text)) syntax(NUMBER_OUT_OF_RANGE, false);
        number.f = negative ? -0.0 : 0.0;
    } else if (error != std::errc()) {
        syntax(INVALID_NUMBER, false);
    }
    return number;
}

// ---- structures

void Parser::begin_object() {
    // Objects and arrays share this count, which bounds the recursion of the readers and so their
    // use of the call stack. It rises by one at a time, so testing for equality is enough.
    if (depth_ == MAX_DEPTH) syntax(RECURSION_LIMIT, true);
    ++depth_;
    ++pos_;
}

bool Parser::next_key(bool& first, std::string* key) {
    // Returns false with pos_ still on the "}", which end_object then consumes. The caller starts
    // with `first` true and passes the same variable each time, which is how a comma is demanded
    // before every key but the first.
    int c = peek();
    if (c == '}') return false;
    if (c < 0) syntax(EOF_OBJECT, true);
    if (!first) {
        if (c != ',') syntax(EXPECTED_OBJECT_COMMA, true);
        ++pos_;
        c = peek();
    }
    first = false;
    if (c == '"') {
        // read_string_into appends, and callers reuse one string for all the keys of an object.
        if (key) key->clear();
        read_string_into(key);
        return true;
    }
    // A "}" directly after the opening brace has already returned above, so this one follows a
    // comma, as in {"a":1,}.
    if (c == '}') syntax(TRAILING_COMMA, true);
    if (c < 0) syntax(EOF_VALUE, true);
    syntax(KEY_MUST_BE_STRING, true);
}

void Parser::colon() {
    int c = peek();
    if (c == ':') {
        ++pos_;
        return;
    }
    syntax(c < 0 ? EOF_OBJECT : EXPECTED_COLON, true);
}

void Parser::end_object() {
    // Call only after next_key has returned false: the byte stepped over is not checked to be "}".
    --depth_;
    ++pos_;
}

void Parser::begin_array() {
    if (depth_ == MAX_DEPTH) syntax(RECURSION_LIMIT, true);
    ++depth_;
    ++pos_;
}

bool Parser::next_element(bool& first) {
    // Works like next_key, but on true it leaves pos_ at the element's first byte for the caller
    // to read.
    int c = peek();
    if (c == ']') return false;
    if (c < 0) syntax(EOF_LIST, true);
    if (!first) {
        if (c != ',') syntax(EXPECTED_LIST_COMMA, true);
        ++pos_;
        c = peek();
    }
    first = false;
    if (c == ']') syntax(TRAILING_COMMA, true);
    if (c < 0) syntax(EOF_VALUE, true);
    return true;
}

void Parser::end_array() {
    --depth_;
    ++pos_;
}

std::size_t Parser::push_key(std::string_view key) {
    // The mark is the length before the push, which pop_path needs to restore the path. Pushing
    // "items", index 2 and "name" gives "items[2].name". A throw skips the pop, so the path still
    // names the place of the failure when the message is built.
    auto mark = path_.size();
    if (!path_.empty()) path_ += '.';
    path_ += key;
    return mark;
}

std::size_t Parser::push_index(std::size_t index) {
    auto mark = path_.size();
    path_ += '[' + std::to_string(index) + ']';
    return mark;
}

// ---- whole values

nlohmann::ordered_json Parser::read_any() {
    // Calls itself for nested values; the depth check in begin_object and begin_array ends that
    // recursion.
    char c = peek_value();
    if (c == '{') {
        begin_object();
        auto object = nlohmann::ordered_json::object();
        auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
        // ordered_json finds keys by a linear search; a repeated key keeps its first
        // place and takes the last value.
        std::unordered_map<std::string, std::size_t> index;
        bool first = true;
        std::string key;
        while (next_key(first, &key)) {
            colon();
            auto mark = push_key(key);
            auto value = read_any();
            pop_path(mark);
            // The map holds positions, not pointers, because `members` may move its elements as it
            // grows. For {"a":1,"b":2,"a":3} the second "a" finds position 0, and the result is
            // a=3, b=2.
            auto [at, added] = index.try_emplace(key, members.size());
            if (added)
                members.Container::emplace_back(key, std::move(value));
            else
                (members.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(value);
        }
        end_object();
        return object;
    }
    if (c == '[') {
        begin_array();
        auto array = nlohmann::ordered_json::array();
        bool first = true;
        while (next_element(first)) {
            // The size before the push is the index of the element about to be read, counted from
            // 0.
            auto mark = push_index(array.size());
            array.push_back(read_any());
            pop_path(mark);
        }
        end_array();
        return array;
    }
    if (c == '"') return read_string();
    if (c == 't' || c == 'f') return read_bool();
    if (c == 'n') {
        read_null();
        return nullptr;
    }
    if (!starts_number(c)) syntax(EXPECTED_VALUE, true);
    auto number = read_number();
    // Integers stay integers in the document, so 9007199254740993 is not rounded by passing
    // through a double.
    switch (number.kind) {
    case Number::Kind::unsigned_integer:
        return number.u;
    case Number::Kind::negative_integer:
        return number.i;
    case Number::Kind::floating:
        break;
    }
    return number.f;
}

void Parser::skip_value() {
    // Follows the same grammar and depth limit as reading, so broken JSON in a member nobody wants
    // still fails the request. It pushes no path of its own; messages name the unknown member that
    // read_record pushed. Repeated keys inside go unnoticed.
    char c = peek_value();
    // One flag serves both loops, as only one branch runs, and each nested call has its own.
    bool first = true;
    if (c == '{') {
        begin_object();
        while (next_key(first, nullptr)) {
            colon();
            skip_value();
        }
        end_object();
    } else if (c == '[') {
        begin_array();
        while (next_element(first))
            skip_value();
        end_array();
    } else if (c == '"') {
        read_string_into(nullptr);
    } else if (c == 't' || c == 'f') {
        read_bool();
    } else if (c == 'n') {
        read_null();
    } else if (starts_number(c)) {
        scan_number(false);
    } else {
        syntax(EXPECTED_VALUE, true);
    }
}

} // namespace corvila::http::json_detail
