#include "meta/index_files.hpp"

#include "fs/browse/parallel.hpp"
#include "fs/entry.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace corvila::meta {

namespace {

bool wanted(const ExtensionSet& extensions, std::string_view path) {
    return extensions.empty() || extension_in(extensions, path);
}

// A folder being listed: its names read at once, the next one to visit, and the length
// of its path in the walk's path text.
struct Frame {
    int fd;
    fs::browse_detail::DirNames names;
    std::size_t next = 0;
    std::size_t path_length = 0;
};

// The type of an entry the listing left unknown, links not followed; DT_UNKNOWN when it
// cannot be read.
unsigned char type_of(int dirfd, const char* name) {
    struct statx st;
    if (!fs::stat_at(dirfd, name, false, st)) return DT_UNKNOWN;
    return fs::is_dir(st) ? DT_DIR : DT_REG;
}

} // namespace

void walk_folder_for_index(std::string_view folder, bool recursive, const ExtensionSet& extensions,
                           CollectedPaths& out) {
    const auto sys = fs::SysPath::try_make(folder);
    if (!sys) return;
    const int top = ::open(sys->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return;
    // No recursion: a deep tree costs heap, not stack.
    std::vector<Frame> stack;
    std::string path(folder);
    std::string entry;
    auto push = [&stack, &path](int fd) {
        stack.push_back({fd, {}, 0, path.size()});
        fs::browse_detail::read_dir_names(fd, stack.back().names); // what was read before a failure stays
    };
    push(top);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.names.size()) {
            ::close(frame.fd);
            stack.pop_back();
            continue;
        }
        const std::size_t i = frame.next++;
        const char* name = frame.names.name(i);
        unsigned char type = frame.names.types[i];
        if (type == DT_UNKNOWN) type = type_of(frame.fd, name);
        path.resize(frame.path_length);
        if (!path.empty() && path.back() != '/') path += '/';
        path += frame.names.name_view(i);
        if (type == DT_DIR) {
            if (!recursive) continue;
            // O_NOFOLLOW: a link put in its place since the listing is not walked.
            const int fd = ::openat(frame.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) push(fd); // `frame` is not used past here
            continue;
        }
        if (!wanted(extensions, path)) continue;
        if (util::is_valid_utf8(path)) {
            out.add(path);
        } else {
            entry.clear();
            util::append_lossy_utf8(entry, path);
            out.add(entry);
        }
    }
}

CollectedPaths collect_index_files(const std::vector<std::string>& paths, bool recursive,
                                   const ExtensionSet& extensions) {
    CollectedPaths out;
    for (const std::string& given : paths) {
        const auto sys = fs::SysPath::try_make(given);
        struct statx st;
        if (sys && fs::stat_path(*sys, true, st) && fs::is_dir(st))
            walk_folder_for_index(given, recursive, extensions, out);
        else if (wanted(extensions, given))
            out.add(given);
    }
    return out;
}

} // namespace corvila::meta
