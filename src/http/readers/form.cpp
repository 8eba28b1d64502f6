/*
 * Decodes and encodes URL text one byte at a time, with no failure result: a malformed escape is
 * kept as literal text. Parsing splits the text first and decodes the pieces after, and encoding
 * is the reverse walk.
 */
#include "http/readers/form.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace corvila::http {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

std::string form_decode(std::string_view text) {
    std::string spaced(text);
    // This must come before the percent decoding, or the "+" that "%2B" stands for would turn into
    // a blank too.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    // UTF-8 is repaired last, since one character may be spread over several escapes.
    return util::lossy_utf8(percent_decode(spaced));
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound keeps both digits inside the text, so a "%4" at the end stays literal.
        int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            // Decoded bytes are not looked at again: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!text.empty()) {
        auto amp = text.find('&');
        auto pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        auto key = pair.substr(0, eq);
        auto value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Decoding after the split lets "%26" and "%3D" put "&" and "=" inside a key or value.
        pairs.emplace_back(form_decode(key), form_decode(value));
    }
    return pairs;
}

namespace {
void append_form_encoded(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
}
} // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Each pair writes at least its "=", so `out` is empty only before the first one.
        if (!out.empty()) out += '&';
        append_form_encoded(out, key);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

} // namespace corvila::http
