/*
 * Pins down how four UTF-8 helpers treat ordinary text, Unicode white space and malformed bytes.
 * Validation and trimming run as parameterised tables, while splitting and lossy decoding loop
 * over local arrays of input and expected output. Several malformed sequences stand in both the
 * validity and the lossy table, so a change to what counts as well-formed touches both.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace corvila::util {
namespace {

using namespace std::string_view_literals;

struct ValidityCase {
    std::string_view bytes;
    bool valid;
};

// PrintToString escapes unprintable bytes, so a failing row stays readable even when its input is
// malformed or holds a NUL.
void PrintTo(const ValidityCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.bytes)); }

class IsValidUtf8 : public testing::TestWithParam<ValidityCase> {};

TEST_P(IsValidUtf8, AcceptsOnlyWellFormedText) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

// The sv suffix keeps the full literal length: "a\0b"sv has three bytes, where a conversion from
// const char* would stop at the NUL and test only "a".
INSTANTIATE_TEST_SUITE_P(Table, IsValidUtf8,
                         testing::Values(ValidityCase{""sv, true}, ValidityCase{"plain ascii"sv, true},
                                         ValidityCase{"a\0b"sv, true},
                                         ValidityCase{"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"sv, true}, // é € 𝄞
                                         ValidityCase{"\xf4\x8f\xbf\xbf"sv, true},                     // U+10FFFF
                                         ValidityCase{"\xff"sv, false},
                                         ValidityCase{"a\x80"sv, false},              // stray continuation
                                         ValidityCase{"\xc3"sv, false},               // cut short
                                         ValidityCase{"\xc0\xaf"sv, false},           // overlong "/"
                                         ValidityCase{"\xe0\x80\xaf"sv, false},       // overlong "/"
                                         ValidityCase{"\xed\xa0\x80"sv, false},       // surrogate
                                         ValidityCase{"\xf4\x90\x80\x80"sv, false})); // above U+10FFFF

struct TrimCase {
    std::string_view text;
    std::string_view expected;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }

class TrimUnicodeWhitespace : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimUnicodeWhitespace, RemovesWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_unicode_whitespace(GetParam().text), GetParam().expected);
}

// Only the ends are cut, so the space inside "x y" stays, and text made up of white space alone
// becomes empty.
INSTANTIATE_TEST_SUITE_P(Table, TrimUnicodeWhitespace,
                         testing::Values(TrimCase{"", ""}, TrimCase{" \t\r\n\v\f", ""}, TrimCase{"  x y  ", "x y"},
                                         TrimCase{"\u00a0x\u00a0", "x"},       // no-break space
                                         TrimCase{"\u3000x\u2029\u0085", "x"}, // ideographic, paragraph, NEL
                                         TrimCase{"\u200bx", "\u200bx"},       // zero width space is not white
                                         TrimCase{" \u00e9 ", "\u00e9"}));

TEST(SplitUnicodeWhitespace, CutsAtRunsOfWhiteSpaceAndDropsEmptyPieces) {
    using Pieces = std::vector<std::string_view>;
    // The expected pieces are views of string literals, which live for the whole program, and they
    // are compared by content, not by address.
    const std::pair<std::string_view, Pieces> cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"one", {"one"}},
        {"  beach   SUN\t", {"beach", "SUN"}},
        {"a\u00a0b\u3000c\u2029d", {"a", "b", "c", "d"}}, // no-break, ideographic, paragraph
        {"a\u200bb", {"a\u200bb"}},                       // zero width space joins
        {"100% a_b", {"100%", "a_b"}},
    };
    for (const auto& [text, pieces] : cases)
        EXPECT_EQ(split_unicode_whitespace(text), pieces) << text;
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubsequence) {
    // One U+FFFD stands for the longest run that could still begin a valid character. E2 82 could,
    // so it gives one; ED cannot be followed by A0, so ED, A0 and 80 give one each. The literal
    // after FF is split because a hex escape takes every hex digit that follows, and b is one.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain \u00e9 \U0001F600", "plain \u00e9 \U0001F600"},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xE2\x82", "\uFFFD"}, // cut-off sequence: one
        {"\xE2\x82(", "\uFFFD("},
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xE0\x80", "\uFFFD\uFFFD"},                     // E0 cannot go on with 80: two
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(lossy_utf8(bytes), text) << bytes;
}

} // namespace
} // namespace corvila::util
