/*
 * Pins the base64 functions to unpadded text in two alphabets, and the decoder to refusing any
 * spelling the encoder would not produce.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

using namespace corvila::util;

TEST(Base64, EncodesWithoutPaddingInEitherAlphabet) {
    EXPECT_EQ(base64_encode("", Base64::url), "");
    EXPECT_EQ(base64_encode("f", Base64::url), "Zg");
    EXPECT_EQ(base64_encode("fo", Base64::url), "Zm8");
    EXPECT_EQ(base64_encode("foo", Base64::url), "Zm9v");
    // The bits of fb ff, cut into sixes and filled with zeros, are 62, 63 and 60. Only 62 and 63
    // differ between the alphabets, so these two bytes show both differences.
    EXPECT_EQ(base64_encode("\xfb\xff", Base64::url), "-_8");
    EXPECT_EQ(base64_encode("\xfb\xff", Base64::standard), "+/8");
}

TEST(Base64, DecodesOnlyTheCanonicalText) {
    struct Case {
        const char* text;
        Base64 alphabet;
        std::optional<std::string> bytes;
    };
    // Three characters carry 18 bits for 16 bits of data, so the last two must be zero: "Zm8" ends
    // in 60 (111100) and passes, "Zm9" ends in 61 (111101) and is refused.
    const Case cases[] = {
        {"", Base64::url, ""},
        {"Zm9v", Base64::url, "foo"},
        {"Zm8", Base64::url, "fo"},
        {"-_8", Base64::url, "\xfb\xff"},
        {"+/8", Base64::standard, "\xfb\xff"},
        {"+/8", Base64::url, std::nullopt},      // the other alphabet
        {"-_8", Base64::standard, std::nullopt}, // the other alphabet
        {"Zm8=", Base64::url, std::nullopt},     // padding
        {"Zm9", Base64::url, std::nullopt},      // non-zero unused bits
        {"Zh", Base64::url, std::nullopt},       // non-zero unused bits
        {"Zm9vY", Base64::url, std::nullopt},    // length 1 mod 4
        {"Zm 9v", Base64::url, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64_decode(c.text, c.alphabet), c.bytes) << c.text;
}
