#pragma once
// Reading a text file for the assistant: at most 8 MiB, in a bounded buffer, without
// ever waiting on a FIFO.
#include "mcp/text_scan.hpp"

#include <cstdint>
#include <string>

namespace corvila::mcp {

inline constexpr std::size_t TEXT_READ_LIMIT = 8388608;

struct TextFile {
    std::uint64_t size = 0; // the whole file's, from its status
    ScannedText text;       // of its first TEXT_READ_LIMIT bytes at most
};

// Blocking; scans as TextScan(start_line, head_bytes). NotFound "nothing at {path}" when
// it cannot be opened; BadRequest "{path} is a folder - use list_directory"; status and
// read failures by the I/O error rule.
TextFile read_text_blocking(const std::string& path, std::uint64_t start_line, std::size_t head_bytes);

} // namespace corvila::mcp
