#pragma once
// The files an Add to Index request names: given files as given, and the files found in
// given folders. Blocking.
#include "meta/extensions.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::meta {

// Collected paths in one buffer: a big folder gives hundreds of thousands.
class CollectedPaths {
public:
    void add(std::string_view path) {
        bytes_.append(path);
        ends_.push_back(bytes_.size());
    }
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i ? ends_[i - 1] : 0;
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

// For each path in order: a folder (links followed) is walked; anything else, a missing
// path included, is kept as given when `extensions` is empty or holds its extension.
CollectedPaths collect_index_files(const std::vector<std::string>& paths, bool recursive,
                                   const ExtensionSet& extensions);

// Adds the files of `folder` depth first in the order the system lists them: links are
// kept and never walked, sub-folders walked only when `recursive`, folders that cannot
// be listed skipped. Paths are the folder joined with the names, made valid text.
void walk_folder_for_index(std::string_view folder, bool recursive, const ExtensionSet& extensions,
                           CollectedPaths& out);

} // namespace corvila::meta
