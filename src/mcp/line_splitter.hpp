#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::mcp {

// Cuts a byte stream into lines. A line ends at "\n"; the "\n" and one "\r" right
// before it are removed.
class LineSplitter {
public:
    void feed(std::string_view chunk);

    // The next complete line, if one has arrived.
    std::optional<std::string> next();

    // At end of input: the last line when it had no "\n".
    std::optional<std::string> finish();

private:
    std::string buffer_;
    std::size_t start_ = 0; // of the first line not yet handed out
};

} // namespace corvila::mcp
