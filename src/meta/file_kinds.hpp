#pragma once
// The kinds of file the metadata views divide paths into, by extension.
#include <span>
#include <string_view>

namespace corvila::meta {

struct FileKind {
    std::string_view name;
    std::span<const std::string_view> extensions; // lower case, without the dot
};

// Seven kinds, each extension in exactly one of them; a path's kind is the first that
// lists its extension.
std::span<const FileKind> file_kinds();

// The kinds offered to the assistant: the seven with their extensions, and "folder"
// (no extensions, standing for folders) fifth.
std::span<const FileKind> analytics_kinds();

} // namespace corvila::meta
