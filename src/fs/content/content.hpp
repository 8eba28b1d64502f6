#pragma once
// GET /api/fs/content: which file answers a request, and the JPEG previews of HEIC and
// HEIF photos, which the web view cannot show.
#include "fs/file_time.hpp"
#include "fs/sys_path.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::fs {

// The content type a file is answered with, by the ASCII-lower-cased extension of
// `path`; "application/octet-stream" for any other extension or none.
std::string_view content_type_of(std::string_view path);

// True for the extensions "heic" and "heif" in any ASCII case: those are answered as
// a JPEG preview.
bool is_heic_photo(std::string_view path);

// SipHash-1-3 with both keys 0, as `heic_path_hash` feeds it.
std::uint64_t siphash13(std::string_view bytes);

// The hash of a path by its chunks: split at "/", empty chunks and a "." after a "/"
// dropped, the chunks' bytes in order, then the little-endian 64-bit count C, where
// C = rotr64(C + chunk length, 2) per chunk. "/a/b", "/a//b/" and "/a/./b" hash alike.
std::uint64_t heic_path_hash(std::string_view path);

// "<hash in lower-case hex>_<modification seconds>.jpg"; the seconds are 0 without a
// time or before 1970. The path is hashed as sent.
std::string heic_cache_name(std::string_view path, std::optional<FileTime> modified);

// Creates `dir` and its missing parents, mode 0700. Internal "couldn't create the HEIC
// preview cache: <error>" on failure.
void create_heic_cache_dir(const std::filesystem::path& dir);

// Writes the JPEG preview of `photo` to `cache_file`, whose folder exists: decoded by
// libvips (HEIF through libheif, its orientation already applied), alpha flattened onto
// white, quality 90. Written beside its name and renamed into place, so the cache file
// is complete whenever it exists and a failure leaves nothing. Internal "couldn't run
// sips: <error>" when the converter cannot start (no temporary file), Internal "sips
// failed to convert the HEIC image to JPEG" when decoding or encoding fails. Blocking.
void convert_heic_blocking(const SysPath& photo, const std::filesystem::path& cache_file);

// The file whose bytes answer a request for `path`: the file itself, or for a HEIC or
// HEIF photo its cache file, converted first unless it exists. NotFound "path not
// found: <path>" when `path` cannot be examined (links followed), BadRequest "not a
// file: <path>" for a folder or anything else that is not a regular file. Blocking.
std::string content_file_blocking(std::string_view path, const std::filesystem::path& cache_dir);

} // namespace corvila::fs
