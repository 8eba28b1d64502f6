#pragma once
// The stored form of a face's recognition vector: a 512-byte BLOB holding 128
// little-endian 32-bit floats of a unit-length vector.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvila::ai::faces {

inline constexpr std::size_t EMBEDDING_LENGTH = 128;
inline constexpr std::size_t EMBEDDING_BYTES = EMBEDDING_LENGTH * sizeof(float);

using Embedding = std::array<float, EMBEDDING_LENGTH>;

// The vector a BLOB holds; nullopt unless it is exactly EMBEDDING_BYTES long.
std::optional<Embedding> decode_embedding(std::span<const std::uint8_t> blob);

// The stored BLOB of a vector.
std::vector<std::uint8_t> encode_embedding(const Embedding& vector);

// The dot product summed in float, in index order: the same bits on every machine.
float dot(const Embedding& a, const Embedding& b);

} // namespace corvila::ai::faces
