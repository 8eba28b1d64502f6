#pragma once
// Reading a text file for the assistant: at most 8 MiB, without ever waiting on a FIFO.
#include <cstdint>
#include <string>

namespace corvila::mcp {

inline constexpr std::size_t TEXT_READ_LIMIT = 8388608;

struct TextFileBytes {
    std::string bytes;      // the first TEXT_READ_LIMIT bytes at most
    std::uint64_t size = 0; // the whole file's, from its status
};

// Blocking. NotFound "nothing at {path}" when it cannot be opened; BadRequest "{path} is
// a folder - use list_directory"; status and read failures by the I/O error rule.
TextFileBytes read_text_blocking(const std::string& path);

} // namespace corvila::mcp
