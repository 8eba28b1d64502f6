#include "fs/text.hpp"
#include "http/json_stream.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

using namespace corvila;

TEST(FileNameText, LossyUtf8ReplacesEachMaximalInvalidSubsequence) {
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xE2\x82", R},                        // a truncated sequence is one subsequence
        {"\xE2\x82(", R + "("},
        {"\xF0\x9F\x98", R},
        {"\xC0\xAF", R + R},                    // an impossible lead, then a lone continuation
        {"\xED\xA0\x80", R + R + R},            // a surrogate: ED admits only 80..9F next
        {"\xF4\x90\x80\x80", R + R + R + R},    // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(util::lossy_utf8(in), out);
}

TEST(FileNameText, UnicodeLowerUsesFullMappings) {
    const std::pair<std::string, std::string> cases[] = {
        {"Readme.TXT", "readme.txt"},
        {"\xC3\x89" "dition", "\xC3\xA9" "dition"},        // Édition
        {"\xC4\xB0", "i\xCC\x87"},                         // İ -> i + combining dot
        {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},          // ΟΣ -> ος (final sigma)
        {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},          // ΣΟ -> σο
        {"A\xFF", "a\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(fs::unicode_lower(in), out);
    EXPECT_EQ(fs::ascii_lower("\xC3\x89.HEIC"), "\xC3\x89.heic");
}

TEST(FileNameText, JsonWriterEscapesOnlyWhatJsonRequires) {
    http::JsonWriter out;
    out.value(std::string("q\"b\\\b\f\n\r\t\x01\x1f\x7f\xC3\xA9\xFF"));
    EXPECT_EQ(out.text(), "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\xEF\xBF\xBD\"");
}
