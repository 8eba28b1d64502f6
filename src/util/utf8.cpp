/*
 * Checks, repairs and splits UTF-8 text. Checking, trimming and splitting step through code points
 * with ICU's macros, which give a negative value for malformed bytes. The repair uses a
 * hand-written sequence check instead, because it must know how many bytes each U+FFFD replaces.
 * Trimming and splitting return views into the caller's text, which must outlive them.
 */
#include "util/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace corvila::util {

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    if (static_cast<size_t>(length) != text.size()) return false; // beyond ICU's index range
    for (int32_t i = 0; i < length;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// `text` must not be empty, since its first byte is read at once. `*bad` is written only when the
// result is 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t* bad) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t n = text.size();
    const uint8_t lead = s[0];
    if (lead < 0x80) return 1;
    // The ranges of the second byte by lead byte (Unicode table 3-7); the others are
    // always 80..BF.
    std::size_t length;
    // Narrower second-byte ranges rule out overlong forms (after E0 and F0), surrogates (after ED)
    // and values above U+10FFFF (after F4).
    uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The bytes accepted so far form the invalid part: E2 82 41 gives 2, so the 41 is read
        // again as a letter, while E0 80 gives 1. Running out of text counts as a failure too.
        const bool ok = i < n && (i == 1 ? (s[i] >= lo && s[i] <= hi) : (s[i] >= 0x80 && s[i] <= 0xBF));
        if (!ok) {
            *bad = i;
            return 0;
        }
    }
    return length;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
    // `clean` is where the valid bytes not yet copied begin, so valid runs are appended whole.
    std::size_t i = 0, clean = 0;
    while (i < bytes.size()) {
        if (static_cast<uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t length = utf8_sequence_length(bytes.substr(i), &bad);
        if (length != 0) {
            i += length;
            continue;
        }
        out.append(bytes.data() + clean, i - clean);
        out += "\xEF\xBF\xBD";
        // At least 1, so the loop moves on.
        i += bad;
        clean = i;
    }
    out.append(bytes.data() + clean, bytes.size() - clean);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_lossy_utf8(out, bytes);
    return out;
}

namespace {

// Takes a decoded, non-negative code point; the ASCII range is answered without asking ICU.
bool is_white_space(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_isUWhiteSpace(c);
}

} // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        // Reads ahead on a copy, so `begin` stays in front of the first character that is not
        // white space.
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !is_white_space(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        // Steps back over one whole character, not going before `begin`, so text that is all white
        // space ends as an empty view.
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !is_white_space(c)) break;
        end = prev;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = -1; // where the current piece began; -1 between pieces
    for (int32_t at = 0; at < length;) {
        const int32_t here = at;
        UChar32 c;
        U8_NEXT(s, at, length, c);
        // Malformed bytes count as part of a piece, not as a separator.
        const bool blank = c >= 0 && is_white_space(c);
        if (blank && start >= 0) {
            out.push_back(text.substr(start, here - start));
            start = -1;
        } else if (!blank && start < 0) {
            start = here;
        }
    }
    // The last piece has no white space after it to close it.
    if (start >= 0) out.push_back(text.substr(start));
    return out;
}

} // namespace corvila::util
