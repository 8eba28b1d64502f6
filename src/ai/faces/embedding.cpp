/*
 * Moves recognition vectors to and from their stored bytes by plain memcpy and scores two of them
 * by their dot product.
 */
#include "ai/faces/embedding.hpp"

#include <bit>
#include <cstring>

namespace corvila::ai::faces {

// The BLOB's bytes are the floats' own only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

std::optional<Embedding> decode_embedding(std::span<const std::uint8_t> blob) {
    // The length is checked first because memcpy copies exactly 512 bytes: a 508-byte blob would
    // be read past its end.
    if (blob.size() != EMBEDDING_BYTES) return std::nullopt;
    Embedding vector;
    std::memcpy(vector.data(), blob.data(), EMBEDDING_BYTES);
    return vector;
}

std::vector<std::uint8_t> encode_embedding(const Embedding& vector) {
    std::vector<std::uint8_t> blob(EMBEDDING_BYTES);
    std::memcpy(blob.data(), vector.data(), EMBEDDING_BYTES);
    return blob;
}

float dot(const Embedding& a, const Embedding& b) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < EMBEDDING_LENGTH; ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace corvila::ai::faces
