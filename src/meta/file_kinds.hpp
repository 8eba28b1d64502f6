#pragma once
// The kinds of file the metadata views divide paths into, by extension.
#include <cstddef>
#include <optional>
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

// The position in file_kinds() of the first kind that lists `extension` (lower case,
// without the dot); none when no kind does.
std::optional<std::size_t> file_kind_of_extension(std::string_view extension);

// The kinds offered to the assistant: the seven with their extensions, and "folder"
// (no extensions, standing for folders) fifth.
std::span<const FileKind> analytics_kinds();

} // namespace corvila::meta
