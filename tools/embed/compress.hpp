#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace corvila::embed {

// One file of the folder being embedded.
struct Input {
    std::string key;                 // "/" + path below the folder, '/'-separated
    std::filesystem::path source;    // the file itself
    std::filesystem::path blob;      // where its .br goes
    std::size_t raw_size = 0;        // filled by compress_all
    std::size_t compressed_size = 0; // filled by compress_all
};

// Compresses every input with Brotli quality 11 into its blob, several files at once
// (quality 11 manages well under 1 MB/s per core). Throws std::runtime_error naming the
// file on any failure.
void compress_all(std::vector<Input>& inputs, unsigned jobs);

} // namespace corvila::embed
