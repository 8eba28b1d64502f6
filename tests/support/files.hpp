#pragma once
// Whole small files, for tests that set up and check file trees.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvila::test {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace corvila::test
