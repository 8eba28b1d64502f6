/*
 * Holds the extension tables and finds the kind an extension belongs to. FILE_KINDS sets the
 * order: file_kind_of_extension returns positions in it, and the home statistics count by those
 * positions. ANALYTICS_KINDS is built from the same entries with "folder" put in between. The
 * tables are compile-time constants, so the spans handed out stay valid for the whole run.
 */
#include "meta/file_kinds.hpp"

#include <array>
#include <unordered_map>

namespace corvila::meta {

namespace {

using namespace std::string_view_literals;

// The spans in FILE_KINDS point into these arrays. Entries must be lower case and without the dot,
// since the lookup compares them exactly.
constexpr std::array IMAGES = {"jpg"sv,  "jpeg"sv, "png"sv,  "gif"sv, "webp"sv, "bmp"sv, "svg"sv,
                               "heic"sv, "heif"sv, "tiff"sv, "tif"sv, "ico"sv,  "avif"sv};
constexpr std::array VIDEOS = {"mp4"sv, "mov"sv, "avi"sv, "mkv"sv,  "webm"sv, "m4v"sv,
                               "wmv"sv, "flv"sv, "mpg"sv, "mpeg"sv, "3gp"sv};
constexpr std::array AUDIO = {"mp3"sv, "wav"sv, "aac"sv,  "flac"sv, "m4a"sv,
                              "ogg"sv, "wma"sv, "opus"sv, "aiff"sv, "mid"sv};
constexpr std::array DOCUMENTS = {"txt"sv, "pdf"sv, "doc"sv,  "docx"sv, "rtf"sv,  "odt"sv, "md"sv,      "pages"sv,
                                  "csv"sv, "xls"sv, "xlsx"sv, "ppt"sv,  "pptx"sv, "key"sv, "numbers"sv, "epub"sv};
constexpr std::array CODE = {"js"sv,  "jsx"sv,  "ts"sv,   "tsx"sv,  "py"sv,    "rb"sv,   "go"sv,    "rs"sv,  "java"sv,
                             "c"sv,   "cpp"sv,  "h"sv,    "hpp"sv,  "cs"sv,    "php"sv,  "swift"sv, "kt"sv,  "json"sv,
                             "yml"sv, "yaml"sv, "toml"sv, "html"sv, "css"sv,   "scss"sv, "sh"sv,    "sql"sv, "xml"sv,
                             "vue"sv, "lua"sv,  "r"sv,    "dart"sv, "scala"sv, "pl"sv,   "m"sv};
constexpr std::array PACKAGES = {"zip"sv, "rar"sv, "7z"sv,  "tar"sv, "gz"sv,  "bz2"sv,
                                 "xz"sv,  "pkg"sv, "deb"sv, "rpm"sv, "dmg"sv, "iso"sv};
constexpr std::array EXECUTABLE = {"exe"sv, "app"sv,      "msi"sv, "bat"sv,    "cmd"sv,
                                   "apk"sv, "appimage"sv, "bin"sv, "command"sv};

// HomeStats::by_type has one slot for each entry here, so a new kind means enlarging that array
// too.
constexpr std::array<FileKind, 7> FILE_KINDS = {{
    {"images", IMAGES},
    {"videos", VIDEOS},
    {"audio", AUDIO},
    {"documents", DOCUMENTS},
    {"code", CODE},
    {"packages", PACKAGES},
    {"executable", EXECUTABLE},
}};

// Positions part ways after "documents": "code" is 4 in FILE_KINDS but 5 here, so a result of
// file_kind_of_extension must not index this list.
constexpr std::array<FileKind, 8> ANALYTICS_KINDS = {{
    FILE_KINDS[0],
    FILE_KINDS[1],
    FILE_KINDS[2],
    FILE_KINDS[3],
    {"folder", {}},
    FILE_KINDS[4],
    FILE_KINDS[5],
    FILE_KINDS[6],
}};

} // namespace

std::span<const FileKind> file_kinds() { return FILE_KINDS; }

std::optional<std::size_t> file_kind_of_extension(std::string_view extension) {
    // Built on the first call, which the language makes safe between threads; later calls only
    // read it. The keys are views of string literals and need no copies.
    static const auto lookup = [] {
        std::unordered_map<std::string_view, std::size_t> map;
        for (std::size_t kind = 0; kind < FILE_KINDS.size(); ++kind)
            for (const std::string_view ext : FILE_KINDS[kind].extensions)
                map.emplace(ext, kind); // an earlier kind keeps its extension
        return map;
    }();
    // "jpg" gives 0, while "JPG" or ".jpg" gives none, so callers lower-case first.
    const auto found = lookup.find(extension);
    if (found == lookup.end()) return std::nullopt;
    return found->second;
}

std::span<const FileKind> analytics_kinds() { return ANALYTICS_KINDS; }

} // namespace corvila::meta
