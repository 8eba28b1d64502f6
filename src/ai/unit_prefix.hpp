#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace corvila::ai {

// The first N values of a model's output (0 for missing ones), scaled to unit length
// unless all are 0: embeddings compared by dot product.
template <std::size_t N> std::array<float, N> unit_prefix(std::span<const float> output) {
    std::array<float, N> embedding{};
    std::copy_n(output.begin(), std::min(output.size(), N), embedding.begin());
    float sum = 0.0f;
    for (float v : embedding)
        sum += v * v;
    if (sum > 0.0f) {
        const float length = std::sqrt(sum);
        for (float& v : embedding)
            v /= length;
    }
    return embedding;
}

} // namespace corvila::ai
