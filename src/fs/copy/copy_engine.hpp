#pragma once
#include "fs/ops/make_directories.hpp"
// The copy engine behind transfers, the move fallback and copy_tree. Every file is
// written to a temporary sibling and renamed into place, so a cancel or a failure leaves
// no partial file and an old target intact; folders are merged into.
#include "fs/sys_path.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

namespace corvila::fs {

// Chunk of one copy_file_range or read/write call: progress and cancel between them.
inline constexpr std::size_t COPY_CHUNK = 8 * 1024 * 1024;

struct CopyOptions {
    // True: a link is copied as what it points to (the transfer copy). False: links stay
    // links.
    bool follow_links = true;
    // Owner (as root, best effort), access and modification times, extended attributes
    // and folder modes; file mode bits are always kept.
    bool keep_metadata = false;
    // The top target's name is claimed exclusively (a file by O_EXCL, a folder by mkdir);
    // a taken name goes on with numbered_name(name, 2, 3, ...).
    bool claim_name = false;
    // Checked before each entry and each chunk; optional.
    const std::atomic<bool>* cancel = nullptr;
    // Bytes written and files finished; optional.
    std::atomic<std::uint64_t>* done_bytes = nullptr;
    std::atomic<std::uint64_t>* done_files = nullptr;
};

// Thrown when the cancel flag was seen.
struct CopyCancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// Thrown when the copy would land on or inside its own source.
struct CopyIntoItself : std::exception {
    const char* what() const noexcept override { return "copy into itself"; }
};

// Copies `source` to `target` (whose parent folders are created as needed). Returns the
// target path used: `target`, or the claimed numbered name. AppError from the system's
// first error (a folder met again below itself: ELOOP); CopyCancelled; CopyIntoItself.
// What was finished before stays.
std::string copy_item(const SysPath& source, const SysPath& target, const CopyOptions& options);

// The path with links and "." / ".." resolved. For a missing path, its nearest existing
// ancestor is resolved and the rest appended as given; `follow_last` false resolves
// only the parent. Empty when nothing can be resolved.
std::string canonical_path(const std::string& path, bool follow_last);

// True when `inner` is `outer` or lies below it, by components of canonical paths.
bool is_same_or_below(const std::string& inner, const std::string& outer);

} // namespace corvila::fs
