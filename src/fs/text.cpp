/*
 * Lower-cases names, by a plain byte loop for ASCII and through ICU for the rest. Both Unicode
 * functions check for a byte of 0x80 or above first; the ICU path repairs invalid UTF-8 before
 * mapping it.
 */
#include "fs/text.hpp"

#include "util/utf8.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace corvila::fs {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

const UCaseMap& root_case_map() {
    // Opened on the first call and then shared. If opening throws, the static stays unset and the
    // next call tries again.
    static const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &status);
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU case map: ") + u_errorName(status));
        return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(m, ucasemap_close);
    }();
    return *map;
}

} // namespace

std::string unicode_lower(std::string_view text) {
    // Most names are ASCII: no need to go through ICU for them.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(text);
    const std::string valid = util::lossy_utf8(text);
    // Lower-casing can lengthen a text: "İ" has 2 bytes, its mapping 3. Half as much again plus 8
    // usually avoids a second pass; 10 bytes get a buffer of 23.
    std::string out(valid.size() + valid.size() / 2 + 8, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(&root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                                    valid.data(), static_cast<int32_t>(valid.size()), &status);
        // On overflow ICU still reports the full length needed, so the next pass has enough room.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) return valid; // cannot happen on valid UTF-8
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
}

void unicode_lower_into(std::string_view text, std::string& out) {
    if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out = unicode_lower(text);
        return;
    }
    out.assign(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

} // namespace corvila::fs
