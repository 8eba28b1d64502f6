#pragma once
// Metadata of many paths at once, keyed by the exact path text.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvila::meta {

using TagMap = std::map<std::string, std::vector<std::string>, std::less<>>; // tags oldest first
using RatingMap = std::map<std::string, std::int64_t, std::less<>>;

} // namespace corvila::meta
