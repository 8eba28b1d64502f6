#include "error/app_error.hpp"
#include "fs/browse/browse.hpp"
#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "fs/text.hpp"
#include "util/rfc3339.hpp"
#include "util/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace corvila::fs {

namespace {

constexpr std::size_t DENTS_BUFFER = 32 * 1024;

// Lower-cases `name` into `scratch` without allocating for ASCII names, the usual case.
const std::string& lowered_name(std::string_view name, std::string& scratch) {
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return scratch = unicode_lower(name);
    scratch.assign(name);
    for (char& c : scratch)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scratch;
}

class Walker {
public:
    Walker(const SearchCriteria& criteria, std::vector<FsEntry>& hits, std::string path)
        : c_(criteria), hits_(hits), path_(std::move(path)) {
        // A size bound or an extension set leaves the folders out (unless only folders
        // are asked for); the time test needs every candidate's metadata.
        folders_are_candidates_ = c_.dirs_only || (!c_.extensions && !c_.min_size && !c_.max_size);
    }

    // Walks the open folder `fd` (taken over) whose path is path_; true at the limit.
    bool walk(int fd) {
        // One read buffer per depth: a folder's entries are still being gone through
        // while its sub-folders are walked.
        if (depth_ == buffers_.size()) buffers_.push_back(std::make_unique_for_overwrite<char[]>(DENTS_BUFFER));
        char* buffer = buffers_[depth_].get();
        ++depth_;
        bool stop = false;
        while (!stop) {
            const ssize_t n = ::getdents64(fd, buffer, DENTS_BUFFER);
            if (n < 0 && errno == EINTR) continue;
            // A read error cannot be stepped over: the folder ends there, the walk goes on.
            if (n <= 0) break;
            for (ssize_t at = 0; at < n && !stop;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                stop = visit(fd, name, entry->d_type);
            }
        }
        --depth_;
        ::close(fd);
        return stop;
    }

private:
    bool name_passes(std::string_view name) {
        if (!c_.name_part) return true;
        return lowered_name(name, scratch_).find(*c_.name_part) != std::string::npos;
    }

    bool time_passes(const struct statx& st) const {
        if (!c_.earliest && !c_.latest) return true;
        const auto modified = modified_time(st);
        if (!modified) return false;
        if (c_.earliest && *modified < *c_.earliest) return false;
        if (c_.latest && *modified > *c_.latest) return false;
        return true;
    }

    bool extension_passes(std::string_view name) {
        if (!c_.extensions) return true;
        const std::string text = util::lossy_utf8(name);
        const auto ext = extension(text);
        if (!ext) return false;
        const std::string lower = unicode_lower(*ext);
        return std::find(c_.extensions->begin(), c_.extensions->end(), lower) != c_.extensions->end();
    }

    bool size_passes(const struct statx& st) const {
        return (!c_.min_size || st.stx_size >= *c_.min_size) && (!c_.max_size || st.stx_size <= *c_.max_size);
    }

    bool add(std::string_view name, const struct statx& st) {
        hits_.push_back(fs_entry_from_statx(path_, name, st));
        return hits_.size() >= SEARCH_HIT_LIMIT;
    }

    // One entry of the folder `dirfd`. Metadata is read only when the entry may be a
    // hit, or its type is unknown: most entries of a big tree fail the name test.
    bool visit(int dirfd, const char* name_c, unsigned char type) {
        const std::string_view name(name_c);
        struct statx st;
        bool have_st = false;
        if (type == DT_UNKNOWN) {
            if (!stat_at(dirfd, name_c, false, st)) return false;
            have_st = true;
            type = is_dir(st) ? DT_DIR : DT_REG;
        }
        if (type == DT_DIR) {
            if (folders_are_candidates_ && name_passes(name)) {
                if (!have_st && !stat_at(dirfd, name_c, false, st)) return false;
                if (time_passes(st) && add(name, st)) return true;
            }
            if (!c_.recursive) return false;
            // O_NOFOLLOW: a link put here since the folder was read is not walked into.
            const int fd = ::openat(dirfd, name_c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return false;
            const std::size_t length = path_.size();
            if (!path_.empty() && path_.back() != '/') path_ += '/';
            path_ += name;
            const bool stop = walk(fd);
            path_.resize(length);
            return stop;
        }
        if (c_.dirs_only || !name_passes(name) || !extension_passes(name)) return false;
        if (!have_st && !stat_at(dirfd, name_c, false, st)) return false;
        if (!size_passes(st) || !time_passes(st)) return false;
        return add(name, st);
    }

    const SearchCriteria& c_;
    std::vector<FsEntry>& hits_;
    std::string path_; // the current folder's path: the caller's bytes, then raw names
    std::string scratch_;
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::size_t depth_ = 0;
    bool folders_are_candidates_ = true;
};

} // namespace

std::optional<FileTime> parse_rfc3339(std::string_view text) {
    // Searches also take a blank between the date and the time.
    std::string normal(text);
    if (normal.size() > 10 && normal[10] == ' ') normal[10] = 'T';
    const auto instant = util::parse_rfc3339(normal);
    if (!instant) return std::nullopt;
    return FileTime{instant->sec, instant->nsec};
}

SearchCriteria SearchCriteria::from(const FileSearchQuery& query) {
    SearchCriteria c;
    if (query.query && !query.query->empty()) c.name_part = unicode_lower(*query.query);
    if (query.extensions) {
        c.extensions.emplace();
        const std::string all = util::lossy_utf8(*query.extensions);
        std::string_view rest = all;
        for (;;) {
            const std::size_t comma = rest.find(',');
            const std::string_view piece = util::trim_unicode_whitespace(rest.substr(0, comma));
            if (!piece.empty()) c.extensions->push_back(unicode_lower(piece));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    c.min_size = query.min_size;
    c.max_size = query.max_size;
    if (query.modified_after) c.earliest = parse_rfc3339(*query.modified_after);
    if (query.modified_before) c.latest = parse_rfc3339(*query.modified_before);
    c.recursive = query.recursive.value_or(true);
    c.dirs_only = query.dirs_only;
    return c;
}

bool search_walk(const SysPath& path, const SearchCriteria& criteria, std::vector<FsEntry>& hits) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false; // adds nothing, not even an error
    Walker walker(criteria, hits, path.bytes());
    return walker.walk(fd);
}

SearchResponse search_folder(const FileSearchQuery& query) {
    const auto path = SysPath::try_make(query.path);
    struct statx st;
    if (!path || !stat_path(*path, true, st))
        throw AppError::not_found("path not found: " + util::lossy_utf8(query.path));
    if (!is_dir(st)) throw AppError::bad_request("not a directory: " + util::lossy_utf8(query.path));
    const SearchCriteria criteria = SearchCriteria::from(query);
    SearchResponse response;
    response.truncated = search_walk(*path, criteria, response.entries);
    return response;
}

void write_json(http::JsonWriter& out, const SearchResponse& response) {
    out.begin_object();
    out.key("entries");
    out.begin_array();
    for (const FsEntry& entry : response.entries)
        write_json(out, entry);
    out.end_array();
    out.key("truncated");
    out.value(response.truncated);
    out.end_object();
}

} // namespace corvila::fs
