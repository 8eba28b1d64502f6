#pragma once
// The model files and tables built into the program.
#include <cstddef>
#include <span>
#include <string_view>

namespace corvila::ai::embedded {

std::span<const std::byte> yunet_model();
std::span<const std::byte> sface_model();
// 129 rows of 512 little-endian floats, row i for term i of the vocabulary.
std::string_view clip_term_embeddings();
// One term per line.
std::string_view clip_vocabulary();

// Logs one warning, on the first call only, when this build carries stand-in face models
// or the placeholder term table: faces and tags are then not meaningful.
void warn_if_placeholders();

} // namespace corvila::ai::embedded
