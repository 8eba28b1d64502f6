/*
 * Builds the quoted form in one pass over the bytes, with short escapes for the common characters
 * and hexadecimal ones for the other control characters.
 */
#include "util/debug_text.hpp"

#include <charconv>

namespace corvila::util {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            // The cast matters where char is signed: bytes from 0x80 up would be negative and pass
            // as control characters, breaking UTF-8 text into escapes.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char hex[8];
                auto end = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned char>(c), 16).ptr;
                out += "\\u{" + std::string(hex, end) + "}";
            } else {
                out.push_back(c);
            }
        }
    }
    return out + "\"";
}

} // namespace corvila::util
