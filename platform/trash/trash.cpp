/*
 * Moves files and folders into the Trash by renaming, with an info file beside each that records
 * where it came from. trash_item tries the home trash first; when the rename reports another file
 * system, it finds the item's mount and tries the trash there. Both attempts run through
 * trash_into, which reserves a free name by creating the info file, then moves the item. Helpers
 * return error numbers, and trash_item turns them into a thrown Failure.
 */
#include "platform/trash/trash.hpp"

#include "platform/mounts/mountinfo.hpp"
#include "util/debug_text.hpp"
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace corvila::trash {

Failure Failure::os(int code) {
    // Null for a number the C library doesn't know, hence the fallback text.
    const char* description = ::strerrordesc_np(code);
    const std::string text = description ? description : "Unknown error " + std::to_string(code);
    return Failure("Os { code: " + std::to_string(code) + ", description: " + util::debug_quoted(text) + " }");
}

Failure Failure::unknown(std::string_view description) {
    return Failure("Unknown { description: " + util::debug_quoted(description) + " }");
}

Failure Failure::canonicalize_path(std::string_view original) {
    return Failure("CanonicalizePath { original: " + util::debug_quoted(original) + " }");
}

Failure Failure::could_not_access(std::string_view target) {
    return Failure("CouldNotAccess { target: " + util::debug_quoted(target) + " }");
}

Failure Failure::targeted_root() { return Failure("TargetedRoot"); }

namespace {

std::optional<std::string> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::string(value);
}

// A descriptor closed when it goes out of scope.
// mkdir -p with 0700 for every folder made: the Trash is private to its user.
int make_private_dirs(const std::string& path) {
    // Starts at 1 to step over the leading slash. "/a/b" stops at 2 to make "/a" and at 4, the
    // end, to make "/a/b". Folders that already exist keep their mode.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

// A link as the last component makes the open fail instead of leading somewhere else; links
// earlier in the path are still followed.
int open_dir(int dirfd, const char* name) {
    return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Local time without a zone, the form the Trash's info files use. Its 19 characters fit the
// buffer.
std::string deletion_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The item's name in the trash: its last component, cut short enough to take the
// ".trashinfo" ending and a number (the info file keeps the whole path).
std::string trash_base_name(std::string_view full_path) {
    std::string name(full_path.substr(full_path.rfind('/') + 1));
    // In bytes: 200 plus ".trashinfo" and a number such as " (12)" makes 215, below the usual
    // limit of 255 for a file name.
    constexpr std::size_t MAX = 200;
    if (name.size() > MAX) {
        std::size_t cut = MAX;
        // Steps back while the first byte to be dropped continues a UTF-8 character, so none is
        // cut in half. With a two-byte character at 199 and 200, the cut moves to 199 and the
        // whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take just part of the bytes; the loop goes on with the rest. On failure
        // errno is left for the caller.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int rename_into(const std::string& from, int dirfd, const std::string& name) {
    // Fails with EEXIST instead of replacing an item that took the name in the meantime. Other
    // errors, EXDEV among them, go back unchanged, as trash_item decides by them.
    if (::renameat2(AT_FDCWD, from.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without the flag: the name was found free a moment ago.
    return ::renameat(AT_FDCWD, from.c_str(), dirfd, name.c_str()) == 0 ? 0 : errno;
}

// Moves `full_path` into the trash folder `trash_dir` (which exists): 0 or the error
// number, EXDEV when it lies on another file system.
int trash_into(const std::string& trash_dir, const std::string& full_path, Trashed& out) {
    // The folders are opened once and used through their descriptors, so all later steps reach the
    // same folders even if a path is renamed meanwhile.
    const util::UniqueFd trash(open_dir(AT_FDCWD, trash_dir.c_str()));
    if (trash.get() < 0) return errno;
    for (const char* sub : {"files", "info"})
        if (::mkdirat(trash.get(), sub, 0700) != 0 && errno != EEXIST) return errno;
    const util::UniqueFd files(open_dir(trash.get(), "files"));
    if (files.get() < 0) return errno;
    const util::UniqueFd info(open_dir(trash.get(), "info"));
    if (info.get() < 0) return errno;

    const std::string base = trash_base_name(full_path);
    const std::string content =
        "[Trash Info]\nPath=" + encode_trash_path(full_path) + "\nDeletionDate=" + deletion_date() + "\n";
    // Tries "a.txt", then "a (2).txt", "a (3).txt" and so on. Each pass that gives up a name after
    // reserving it must remove its info file first, or that name would stay taken with no item
    // behind it.
    for (unsigned n = 1;; ++n) {
        const std::string name = n == 1 ? base : numbered_name(base, n);
        const std::string info_name = name + ".trashinfo";
        // The info file reserves the name: whoever creates it first owns it.
        const int fd =
            ::openat(info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        // Synced before the item moves, so a crash can't leave a trashed item whose origin was
        // never stored. errno is saved on the next line because close could overwrite it.
        const bool written = write_all(fd, content) && ::fsync(fd) == 0;
        int error = written ? 0 : errno;
        if (::close(fd) != 0 && !error) error = errno;
        if (!error) {
            struct stat st;
            // A leftover in files/ without its info file keeps its name too.
            if (::fstatat(files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                ::unlinkat(info.get(), info_name.c_str(), 0);
                continue;
            }
            error = rename_into(full_path, files.get(), name);
            // Someone took the name between the check above and the rename; the next number is
            // tried.
            if (error == EEXIST) {
                ::unlinkat(info.get(), info_name.c_str(), 0);
                continue;
            }
        }
        // Reached by a failed write as well as a failed move. An item on another file system also
        // ends here with EXDEV, its info file created and removed again.
        if (error) {
            ::unlinkat(info.get(), info_name.c_str(), 0);
            return error;
        }
        out = Trashed{trash_dir, name};
        return 0;
    }
}

// lstat, so a link to a folder doesn't count.
bool is_own_private_dir(const std::string& path, uid_t uid) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// The trash of the file system mounted at `topdir` for user `uid`: $topdir/.Trash/$uid
// when an administrator made $topdir/.Trash a real sticky folder, else $topdir/.Trash-$uid.
// None when neither can be used.
std::optional<std::string> mount_trash(const std::string& topdir, uid_t uid) {
    // Keeps the root from giving "//.Trash". For "/mnt/usb" and user 1000 the candidates are
    // "/mnt/usb/.Trash/1000" and then "/mnt/usb/.Trash-1000".
    const std::string top = topdir == "/" ? "" : topdir;
    const std::string id = std::to_string(uid);
    struct stat st;
    const std::string shared = top + "/.Trash";
    // The sticky bit keeps users from removing or renaming each other's folders in the shared one.
    // Without it, or when .Trash is a link, the per-user folder at the top is used.
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const std::string own = shared + "/" + id;
        // An existing folder is accepted too, so its owner has to be checked: another user may
        // have made it.
        if ((::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) && is_own_private_dir(own, uid)) return own;
    }
    const std::string own = top + "/.Trash-" + id;
    if ((::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) && is_own_private_dir(own, uid)) return own;
    return std::nullopt;
}

} // namespace

Environment Environment::of_process() {
    Environment env;
    env.xdg_data_home = absolute_variable("XDG_DATA_HOME");
    env.home = absolute_variable("HOME");
    env.uid = ::geteuid();
    return env;
}

std::optional<std::string> home_trash(const Environment& env) {
    // Checked here again because an Environment can be filled in by hand, without
    // absolute_variable.
    auto absolute = [](const std::optional<std::string>& value) { return value && value->starts_with('/'); };
    if (absolute(env.xdg_data_home)) return *env.xdg_data_home + "/Trash";
    if (absolute(env.home)) return *env.home + "/.local/share/Trash";
    return std::nullopt;
}

Trashed trash_item(const std::string& full_path, const Environment& env) {
    if (full_path == "/" || full_path.empty()) throw Failure::targeted_root();
    const auto home = home_trash(env);
    if (!home) throw Failure::unknown("neither XDG_DATA_HOME nor HOME is set");
    Trashed out;
    // trash_into expects the trash folder to exist and makes just files/ and info/ inside it.
    if (const int error = make_private_dirs(*home)) throw Failure::os(error);
    int error = trash_into(*home, full_path, out);
    if (error == 0) return out;
    // EXDEV alone leads on to the mount's own trash; any other error is final.
    if (error != EXDEV) throw Failure::os(error);

    // Another file system: its own trash at the top of its mount, never a copy into home.
    const std::string folder = full_path.substr(0, std::max<std::size_t>(full_path.rfind('/'), 1));
    // Looks up the folder holding the item: "/mnt/usb/x" gives "/mnt/usb", and "/x" gives "/", as
    // at least one character is kept. A mount table that can't be read is passed on as an empty
    // list.
    const std::string topdir = mounts::mount_point_of(
        folder, mounts::read_mountinfo(env.mountinfo_file).value_or(std::vector<mounts::MountInfo>{}));
    const auto trash = mount_trash(topdir, env.uid);
    if (!trash) throw Failure::os(EXDEV);
    error = trash_into(*trash, full_path, out);
    if (error) throw Failure::os(error);
    return out;
}

std::string encode_trash_path(std::string_view path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Tested as an unsigned byte, since char may be signed. strchr also finds the terminating
        // zero, which is why the next condition rules out byte 0.
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || std::strchr("/-_.!~*'()", c) != nullptr;
        if (plain && byte != 0) {
            out += c;
        } else {
            out += '%';
            // High half first: a space, 0x20, becomes "%20", and a two-byte character becomes two
            // such groups.
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
    return out;
}

std::string numbered_name(std::string_view name, unsigned n) {
    const std::size_t dot = name.rfind('.');
    const std::string suffix = " (" + std::to_string(n) + ")";
    // A dot at the very start belongs to a hidden file's name and doesn't begin an ending, so the
    // number goes last.
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

} // namespace corvila::trash
