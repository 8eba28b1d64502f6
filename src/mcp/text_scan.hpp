#pragma once
// What an answer about a text file needs of its bytes, gathered while they are read in
// a bounded buffer: whether they look binary, how many lines they hold, and their lossy
// UTF-8 text from one line on, as far as the answer can show it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvila::mcp {

struct ScannedText {
    bool binary = false;           // a zero byte among the first 8192
    std::uint64_t lines = 0;       // pieces ending in "\n", and a last one that does not
    std::string head;              // the text from the start line, its first bytes
    std::uint64_t rest_length = 0; // the whole length of that text
    bool open_end = false;         // the last byte is no "\n"
};

// Lossy decoding never makes or drops a "\n" (an invalid sequence ends before any byte
// below 0x80) and a line always starts a sequence, so lines are counted and found on
// the bytes as read, and only the text from the start line on is decoded.
class TextScan {
public:
    // `head_bytes`: how many bytes of the text from line `start_line` (from 1) to keep.
    // `file_start`: false for a later part of a file (joined by join_parts), which has no
    // binary test of its own.
    TextScan(std::uint64_t start_line, std::size_t head_bytes, bool file_start = true);

    std::span<char> room();  // where the next read goes
    void add(std::size_t n); // `n` bytes were read into room()
    ScannedText finish();    // after the last read

private:
    // Walks the sequences of `bytes` as lossy decoding does, adding what replacing the
    // invalid ones adds to the length; how far it got, short of a sequence at the end
    // that the next read may finish unless `last`.
    std::size_t decode(const char* bytes, std::size_t n, bool last);

    std::uint64_t start_line_;
    std::size_t head_bytes_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pending_ = 0; // undecided bytes at the buffer's front
    std::uint64_t read_ = 0;
    std::uint64_t newlines_ = 0;
    bool open_end_ = false; // the last byte read is no "\n"
    bool in_rest_;          // the start line has begun
    ScannedText out_;
    std::string head_raw_; // the bytes behind out_.head
    std::uint64_t growth_ = 0;
};

// The scan of a file read in parts side by side, from the scans of its parts in file
// order: each made from line 1 and begun on a byte no sequence continues, so each
// decodes as the whole text does there.
ScannedText join_parts(std::vector<ScannedText> parts);

} // namespace corvila::mcp
