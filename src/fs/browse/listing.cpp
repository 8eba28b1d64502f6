#include "error/app_error.hpp"
#include "fs/browse/browse.hpp"
#include "fs/browse/parallel.hpp"
#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "fs/text.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace corvila::fs {

using browse_detail::DirNames;
using browse_detail::parallel_chunks;

namespace {

// statx costs a few microseconds per entry, mostly in the kernel: big folders are
// described, sorted and written by several threads at once.
constexpr std::size_t PARALLEL_FROM = 2048;
constexpr unsigned LIST_THREADS = 8;

// One entry as read: what its record needs, without the record's strings, which big
// listings write straight into the JSON text instead.
struct Described {
    std::string key; // lower-cased name, computed once; short names need no allocation
    std::uint64_t size = 0;
    std::optional<FileTime> modified, created;
    bool ok = false; // false: left out
    bool dir = false;
};

struct Listing {
    std::string folder; // as the caller gave it
    DirNames names;
    std::vector<Described> items;     // in read order
    std::vector<std::uint32_t> order; // the listed items, sorted
};

bool goes_before(const Described& a, std::uint32_t ia, const Described& b, std::uint32_t ib) {
    if (a.dir != b.dir) return a.dir;
    if (const int c = a.key.compare(b.key); c != 0) return c < 0;
    return ia < ib; // equal names keep the read order
}

// Sorts the read indices; with the index as the last key the order is total, so sorting
// parts on their own and merging them gives what one stable sort would.
void sort_order(std::vector<std::uint32_t>& order, const std::vector<Described>& items) {
    const auto less = [&](std::uint32_t a, std::uint32_t b) { return goes_before(items[a], a, items[b], b); };
    const std::size_t n = order.size();
    if (n < PARALLEL_FROM * 4) {
        std::sort(order.begin(), order.end(), less);
        return;
    }
    constexpr std::size_t PARTS = 4;
    std::size_t bounds[PARTS + 1];
    for (std::size_t p = 0; p <= PARTS; ++p)
        bounds[p] = n * p / PARTS;
    const auto at = [&](std::size_t i) { return order.begin() + static_cast<std::ptrdiff_t>(bounds[i]); };
    parallel_chunks(PARTS, PARTS, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p)
            std::sort(at(p), at(p + 1), less);
    });
    std::thread left([&] { std::inplace_merge(at(0), at(1), at(2), less); });
    std::inplace_merge(at(2), at(3), at(4), less);
    left.join();
    std::inplace_merge(at(0), at(2), at(4), less);
}

[[noreturn]] void path_not_found(std::string_view path) {
    throw AppError::not_found("path not found: " + util::lossy_utf8(path));
}

Listing list_folder(std::string_view path, bool dirs_only) {
    const auto sys = SysPath::try_make(path);
    if (!sys) path_not_found(path);
    struct statx st;
    if (!stat_path(*sys, true, st)) path_not_found(path);
    if (!is_dir(st)) throw AppError::bad_request("not a directory: " + util::lossy_utf8(path));

    const util::UniqueFd dir(::open(sys->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throw AppError::from_errno(errno);
    Listing listing;
    listing.folder = std::string(path);
    DirNames& names = listing.names;
    if (const int error = browse_detail::read_dir_names(dir.get(), names)) throw AppError::from_errno(error);

    listing.items.resize(names.size());
    const auto describe = [&](std::size_t begin, std::size_t end) {
        struct statx entry_st;
        for (std::size_t i = begin; i < end; ++i) {
            // Only folders can pass the folders-only test; the type from the folder
            // itself spares a statx of every file.
            if (dirs_only && names.types[i] != DT_DIR && names.types[i] != DT_UNKNOWN) continue;
            if (!stat_at(dir.get(), names.name(i), false, entry_st)) continue; // vanished: left out
            if (dirs_only && !is_dir(entry_st)) continue;
            Described& item = listing.items[i];
            item.dir = is_dir(entry_st);
            item.size = item.dir ? 0 : entry_st.stx_size;
            item.modified = modified_time(entry_st);
            item.created = birth_time(entry_st);
            item.key = unicode_lower(names.name_view(i));
            item.ok = true;
        }
    };
    parallel_chunks(names.size(), names.size() >= PARALLEL_FROM ? LIST_THREADS : 1, 512, describe);

    listing.order.reserve(names.size());
    for (std::uint32_t i = 0; i < listing.items.size(); ++i)
        if (listing.items[i].ok) listing.order.push_back(i);
    sort_order(listing.order, listing.items);
    return listing;
}

// The text of `time` written into `buffer`, without allocating; none without a time.
std::optional<std::string_view> time_text(char (&buffer)[SYSTEM_TIME_MAX], const std::optional<FileTime>& time) {
    const std::size_t n = time ? write_system_time(buffer, *time) : 0;
    if (n == 0) return std::nullopt;
    return std::string_view(buffer, n);
}

} // namespace

std::vector<FsEntry> read_dir_entries(std::string_view path, bool dirs_only) {
    const Listing listing = list_folder(path, dirs_only);
    std::vector<FsEntry> entries;
    entries.reserve(listing.order.size());
    for (const std::uint32_t i : listing.order) {
        const Described& item = listing.items[i];
        const std::string_view name = listing.names.name_view(i);
        entries.push_back(FsEntry{util::lossy_utf8(name), util::lossy_utf8(join(path, name)), item.dir, item.size,
                                  format_system_time(item.created), format_system_time(item.modified)});
    }
    return entries;
}

std::vector<std::string> list_dir_json(std::string_view path, bool dirs_only) {
    const Listing listing = list_folder(path, dirs_only);
    const std::size_t n = listing.order.size();
    const std::size_t parts = n >= PARALLEL_FROM ? LIST_THREADS * 2 : 1;
    std::vector<std::string> pieces(parts);
    // Each part is written as an array of its own; the pieces drop all but the first
    // "[" and gain the commas between parts (which are never empty).
    parallel_chunks(parts, parts > 1 ? LIST_THREADS : 1, 1, [&](std::size_t begin, std::size_t end) {
        std::string entry_path = listing.folder;
        if (!entry_path.empty() && entry_path.back() != '/') entry_path += '/';
        const std::size_t folder_length = entry_path.size();
        for (std::size_t p = begin; p < end; ++p) {
            const std::size_t from = n * p / parts, to = n * (p + 1) / parts;
            http::JsonWriter out;
            out.text().reserve((to - from) * (2 * folder_length + 160) + 2);
            out.begin_array();
            for (std::size_t k = from; k < to; ++k) {
                const std::uint32_t i = listing.order[k];
                const Described& item = listing.items[i];
                const std::string_view name = listing.names.name_view(i);
                entry_path.resize(folder_length);
                entry_path += name;
                char created[SYSTEM_TIME_MAX], modified[SYSTEM_TIME_MAX];
                write_json(out, FsEntryFields{name, entry_path, item.dir, item.size, time_text(created, item.created),
                                              time_text(modified, item.modified)});
            }
            std::string text = out.take();
            if (p > 0) text[0] = ','; // in place of the part's own "["
            if (p + 1 == parts) text += ']';
            pieces[p] = std::move(text);
        }
    });
    return pieces;
}

} // namespace corvila::fs
