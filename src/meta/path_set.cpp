#include "meta/path_set.hpp"

#include <algorithm>
#include <cstring>

namespace corvila::meta {

namespace {
constexpr std::size_t BLOCK = 1 << 20;
}

std::string_view TextArena::store(std::string_view text) {
    if (text.empty()) return {"", 0};
    if (capacity_ - used_ < text.size()) {
        capacity_ = std::max(BLOCK, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
}

} // namespace corvila::meta
