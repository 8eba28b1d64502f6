#include "mcp/line_splitter.hpp"

#include <gtest/gtest.h>

#include <vector>

using corvila::mcp::LineSplitter;

namespace {

// Every line of `input` fed in chunks of `chunk` bytes, the unterminated rest last.
std::vector<std::string> split(const std::string& input, std::size_t chunk) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < input.size(); i += chunk) {
        splitter.feed(std::string_view(input).substr(i, chunk));
        while (auto line = splitter.next())
            lines.push_back(*line);
    }
    if (auto last = splitter.finish()) lines.push_back(*last);
    return lines;
}

} // namespace

TEST(LineSplitter, CutsAtLineFeedsWhateverTheReadSizes) {
    using Lines = std::vector<std::string>;
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\n", {"a\r"}}, // one "\r" only
        {"a\rb\n", {"a\rb"}}, // "\r" inside a line stays
        {"a\r", {"a\r"}},     // no "\n": nothing to strip
        {"\n\r\n\n", {"", "", ""}},
        {"x\ny", {"x", "y"}},
    };
    for (const auto& [input, expected] : cases) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{8192}}) {
            EXPECT_EQ(split(input, chunk), expected)
                << "input " << testing::PrintToString(input) << ", chunks of " << chunk;
        }
    }
}
