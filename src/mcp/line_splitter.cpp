/*
 * Collects chunks in one buffer and hands out lines by advancing an offset instead of erasing
 * after each line.
 */
#include "mcp/line_splitter.hpp"

namespace corvila::mcp {

void LineSplitter::feed(std::string_view chunk) {
    // Lines already handed out are removed here, once per chunk.
    buffer_.erase(0, start_);
    start_ = 0;
    buffer_.append(chunk);
}

std::optional<std::string> LineSplitter::next() {
    std::size_t end = buffer_.find('\n', start_);
    if (end == std::string::npos) return std::nullopt;
    std::size_t next_start = end + 1;
    // The first test keeps an empty line from looking at bytes before its start.
    if (end > start_ && buffer_[end - 1] == '\r') --end;
    std::string line = buffer_.substr(start_, end - start_);
    start_ = next_start;
    return line;
}

std::optional<std::string> LineSplitter::finish() {
    if (start_ == buffer_.size()) return std::nullopt;
    std::string rest = buffer_.substr(start_);
    buffer_.clear();
    start_ = 0;
    return rest;
}

} // namespace corvila::mcp
