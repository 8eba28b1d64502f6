// The disk side of the metadata search: each matching path's status, links followed,
// against the folder and size and time conditions, made into its entry.
#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "meta/search_parts.hpp"
#include "util/utf8.hpp"

namespace corvila::meta::search_detail {

namespace {

// Sets size for the entry as well as testing it, so the caller may use size only when this returns
// true.
bool passes(const Criteria& k, const struct statx& st, std::uint64_t& size) {
    const bool folder = fs::is_dir(st);
    if (k.dirs_only) {
        if (!folder) return false;
        // A folder counts as 0 bytes, so with dirs_only a min_size of 1 rejects every folder,
        // while a max_size alone rejects none.
        size = 0;
    } else {
        if (folder && k.size_bound()) return false;
        size = folder ? 0 : st.stx_size;
    }
    // Both bounds are inclusive: 100 to 200 keeps files of exactly 100 and 200 bytes.
    if ((k.min_size && size < *k.min_size) || (k.max_size && size > *k.max_size)) return false;
    if (k.time_bound()) {
        const auto modified = fs::modified_time(st);
        // A missing modification time fails the path only when a time bound was asked for.
        if (!modified) return false;
        if ((k.modified_after && *modified < *k.modified_after) ||
            (k.modified_before && *modified > *k.modified_before))
            return false;
    }
    return true;
}

} // namespace

// Walks by index because ratings[i] belongs to paths[i]. Paths that fail are skipped without
// shifting that pairing, and the entries keep the order of paths.
std::vector<MetadataSearchEntry> check_files(const Criteria& k, const Matches& matches) {
    std::vector<MetadataSearchEntry> entries;
    entries.reserve(matches.paths.size());
    for (std::size_t i = 0; i < matches.paths.size(); ++i) {
        const std::string_view path = matches.paths[i];
        const auto sys = fs::SysPath::try_make(path); // a NUL would name a shorter path
        struct statx st;
        if (!sys || !fs::stat_path(*sys, true, st)) continue;
        std::uint64_t size = 0;
        if (!passes(k, st, size)) continue;
        const auto name = fs::last_component(path);
        if (!name) continue;
        entries.push_back({util::lossy_utf8(*name), std::string(path), fs::is_dir(st), size,
                           fs::format_system_time(fs::birth_time(st)), fs::format_system_time(fs::modified_time(st)),
                           matches.ratings[i]});
    }
    return entries;
}

} // namespace corvila::meta::search_detail
