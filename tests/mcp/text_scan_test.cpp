// The scan of a text file read piece by piece gives what decoding the whole text at once
// and then counting, finding and cutting its lines gives, wherever the reads end.
#include "mcp/text_file.hpp"
#include "mcp/text_scan.hpp"
#include "support/temp_dir.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

using namespace corvila;

namespace {

// The plain way: the whole text decoded, then its lines counted and found.
mcp::ScannedText whole_text_reading(std::string_view bytes, std::uint64_t start_line, std::size_t head_bytes) {
    mcp::ScannedText out;
    out.binary = bytes.substr(0, 8192).find('\0') != std::string_view::npos;
    const std::string text = util::lossy_utf8(bytes);
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        ++out.lines;
        if (out.lines + 1 == start_line) start = nl == std::string::npos ? text.size() : nl + 1;
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    if (start_line > out.lines + 1) start = text.size();
    out.head = text.substr(start, head_bytes);
    out.rest_length = text.size() - start;
    return out;
}

mcp::ScannedText scanned(std::string_view bytes, std::uint64_t start_line, std::size_t head_bytes, std::size_t piece) {
    mcp::TextScan scan(start_line, head_bytes);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::span<char> room = scan.room();
        const std::size_t n = std::min({piece, room.size(), bytes.size() - at});
        std::memcpy(room.data(), bytes.data() + at, n);
        scan.add(n);
        at += n;
    }
    return scan.finish();
}

void expect_same(const mcp::ScannedText& got, const mcp::ScannedText& want) {
    EXPECT_EQ(got.binary, want.binary);
    if (want.binary) return; // nothing else of a binary file is shown
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.head, want.head);
    EXPECT_EQ(got.rest_length, want.rest_length);
}

TEST(TextScan, EqualsDecodingTheWholeTextWhereverReadsEnd) {
    const std::string texts[] = {
        "",
        "a",
        "a\n",
        "a\n\n",
        "one\r\ntwo\r\n\r\nthree",
        "\xE2\x82\n\xE2\x82", // cut-off sequences before a line end and at the end
        "caf\xC3\xA9\n\xF0\x9F\x98\x80 ok\n\xE2\x82\xAC\xE2\x82\xAC\n",      // é, 😀, €€
        "\xFF\xFE\x80\n\xC0\xAF\n\xED\xA0\x80\n\xF4\x90\x80\x80\n\xE0\x80x", // invalid of every length
        "\xF0\x9F\x98\n\xF0\x9F\n\xF0\n\xC3",                                // 4-byte starts cut short
        "x\xE2\x82\xACy\xE2\x82\xACz\n\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
        std::string("bin\0ary\n", 8),
    };
    for (const std::string& text : texts)
        for (const std::uint64_t start_line : {1, 2, 3, 4, 7})
            for (const std::size_t head_bytes : {0, 1, 2, 3, 4, 5, 6, 7, 9, 100})
                for (const std::size_t piece : {1, 2, 3, 5, 1000}) {
                    SCOPED_TRACE(testing::Message()
                                 << testing::PrintToString(text) << " from line " << start_line << ", " << head_bytes
                                 << " bytes kept, read " << piece << " at a time");
                    expect_same(scanned(text, start_line, head_bytes, piece),
                                whole_text_reading(text, start_line, head_bytes));
                }
}

TEST(TextScan, EqualsDecodingTheWholeTextAcrossBufferRefills) {
    // Past the scan's own buffer, with characters and invalid bytes on every offset
    // around its end, and a zero byte only after the binary test's window.
    std::string text;
    while (text.size() < 600000)
        text += "line \xE2\x82\xAC\xF0\x9F\x98\x80 \xFF\xE2\x82 end\r\n";
    text[9000] = '\0';
    for (const std::uint64_t start_line : {1, 2, 5000, 20000})
        for (const std::size_t piece : {4093, 65536, 1 << 20}) {
            SCOPED_TRACE(testing::Message() << "from line " << start_line << ", read " << piece << " at a time");
            expect_same(scanned(text, start_line, 100001, piece), whole_text_reading(text, start_line, 100001));
        }
    text[8191] = '\0';
    EXPECT_TRUE(scanned(text, 1, 10, 3000).binary);
}

TEST(TextFile, ABigFileReadInPartsEqualsDecodingTheWholeText) {
    // Parts begin near fixed fractions of the file: patterns of prime lengths put
    // characters, invalid bytes and line ends on every side of them, and long runs of
    // continuation bytes make a part begin late or not at all; nothing but line ends
    // fills every count as fast as it can fill.
    const std::string patterns[] = {
        "\n",
        "caf\xC3\xA9\n\xF0\x9F\x98\x80 \xE2\x82\xAC\x80\xFF x",
        std::string(40, '\x80') + "\n",
        "plain ascii line\n",
        "no line end at all",
    };
    corvila::test::TempDir dir;
    const std::string path = (dir.path() / "big.txt").string();
    for (const std::string& pattern : patterns)
        for (const std::size_t size : {std::size_t{4} << 20, (std::size_t{6} << 20) + 7, std::size_t{9} << 20}) {
            std::string text;
            while (text.size() < size)
                text += pattern;
            text.resize(size);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
            SCOPED_TRACE(testing::Message()
                         << testing::PrintToString(pattern.substr(0, 12)) << ", " << size << " bytes");
            const mcp::TextFile file = mcp::read_text_blocking(path, 1, 100001);
            EXPECT_EQ(file.size, size);
            expect_same(file.text,
                        whole_text_reading(std::string_view(text).substr(0, mcp::TEXT_READ_LIMIT), 1, 100001));
        }
}

} // namespace
