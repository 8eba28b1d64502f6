/*
 * Checks lower-casing of file names, by full Unicode mappings or for ASCII letters alone, and the
 * escaping of strings in JSON.
 */
#include "fs/text.hpp"
#include "http/json_stream.hpp"

#include <gtest/gtest.h>

using namespace corvila;

TEST(FileNameText, UnicodeLowerUsesFullMappings) {
    const std::pair<std::string, std::string> cases[] = {
        {"Readme.TXT", "readme.txt"},
        {"\xC3\x89"
         "dition",
         "\xC3\xA9"
         "dition"},                               // Édition
        {"\xC4\xB0", "i\xCC\x87"},                // İ -> i + combining dot
        {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"}, // ΟΣ -> ος (final sigma)
        {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"}, // ΣΟ -> σο
        {"A\xFF", "a\xEF\xBF\xBD"},
    };
    // One letter may become two code points, and sigma depends on its position.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(fs::unicode_lower(in), out);
    EXPECT_EQ(fs::ascii_lower("\xC3\x89.HEIC"), "\xC3\x89.heic");
}

TEST(FileNameText, JsonWriterEscapesOnlyWhatJsonRequires) {
    http::JsonWriter out;
    // 0x7F and é pass through raw, while the invalid 0xFF becomes U+FFFD.
    out.value(std::string("q\"b\\\b\f\n\r\t\x01\x1f\x7f\xC3\xA9\xFF"));
    EXPECT_EQ(out.text(), "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\xEF\xBF\xBD\"");
}
