#include "error/app_error.hpp"
#include "fs/browse/browse.hpp"
#include "fs/browse/kept_folders.hpp"
#include "fs/browse/parallel.hpp"
#include "fs/entry.hpp"
#include "fs/names.hpp"
#include "runtime/spread.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace corvila::fs {

using browse_detail::FolderId;
using browse_detail::FolderName;
using browse_detail::FolderNames;
using browse_detail::kept_folders;
using browse_detail::threads_for;

namespace {

// Entries a thread takes at a time, statx-ing or writing JSON.
constexpr std::size_t DESCRIBE_CHUNK = 1024;
constexpr std::size_t WRITE_PART = 4096;
constexpr std::size_t PREFETCH = 16;
constexpr std::size_t TRIM_FROM = 100000;
// A page of a folder is described by up to this many threads, a chunk each at a time.
constexpr std::size_t PAGE_CHUNK = 128;
constexpr unsigned PAGE_THREADS = 4;

// The statx fields a listed entry needs: its type, size and two times.
constexpr unsigned LISTING_STATX_MASK = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

enum : std::uint8_t { LISTED = 1, DIR = 2, HAS_MODIFIED = 4, HAS_CREATED = 8, PLAIN_NAME = 16 };

// One entry as read: what its sort and its record need and no more, without strings of
// its own (a folder of a million entries keeps a million of these). The listing sorts
// these themselves, by keys computed once: the first bytes of the lower-cased name
// decide most comparisons without leaving the array.
struct Item {
    const char* name = nullptr;     // in the listing's FolderNames
    std::uint64_t head[2] = {0, 0}; // the key's first 16 bytes, big-endian, NUL-padded
    std::uint64_t size = 0;
    std::int64_t modified_sec = 0, created_sec = 0;
    std::uint32_t modified_nsec = 0, created_nsec = 0;
    std::uint32_t index = 0; // in read order
    std::uint16_t key_length = 0;
    std::uint8_t name_length = 0;
    std::uint8_t flags = 0;

    bool dir() const { return flags & DIR; }
    std::optional<FileTime> modified() const {
        if (!(flags & HAS_MODIFIED)) return std::nullopt;
        return FileTime{modified_sec, modified_nsec};
    }
    std::optional<FileTime> created() const {
        if (!(flags & HAS_CREATED)) return std::nullopt;
        return FileTime{created_sec, created_nsec};
    }
    std::string_view name_view() const { return {name, name_length}; }
    std::string_view key() const { return browse_detail::name_key(name, name_length, key_length); }
};

constexpr std::size_t HEAD_BYTES = sizeof(Item::head);
static_assert(sizeof(Item) == 64, "a million of these must stay small");

void set_head(Item& item) {
    const std::string_view key = item.key();
    unsigned char bytes[HEAD_BYTES] = {};
    std::memcpy(bytes, key.data(), std::min(key.size(), HEAD_BYTES));
    for (std::size_t w = 0; w < 2; ++w) {
        std::uint64_t value = 0;
        for (std::size_t b = 0; b < 8; ++b)
            value = value << 8 | bytes[w * 8 + b];
        item.head[w] = value;
    }
}

// Folders first, then by key (names hold no NUL, so the padded heads order as the keys
// do), then in read order: a total order, as one stable sort gives.
bool goes_before(const Item& a, const Item& b) {
    if (a.dir() != b.dir()) return a.dir();
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    const std::string_view ka = a.key(), kb = b.key();
    if (ka.size() > HEAD_BYTES || kb.size() > HEAD_BYTES) {
        const int c = ka.substr(std::min(ka.size(), HEAD_BYTES)).compare(kb.substr(std::min(kb.size(), HEAD_BYTES)));
        if (c != 0) return c < 0;
    }
    return a.index < b.index;
}

[[noreturn]] void path_not_found(std::string_view path) {
    throw AppError::not_found("path not found: " + util::lossy_utf8(path));
}

} // namespace

struct ListedFolder {
    std::string folder; // as the caller gave it
    util::UniqueFd dir; // open while entries may still be described
    std::shared_ptr<const FolderNames> names;
    std::vector<Item> items;        // the listed ones, sorted
    unsigned threads = 1;           // that describe and write it
    std::vector<std::string> parts; // one per writing thread, reused
};

namespace {

std::shared_ptr<FolderNames> read_all_names(int fd, bool dirs_only) {
    auto names = std::make_shared<FolderNames>();
    if (const int error = names->read(fd, dirs_only)) throw AppError::from_errno(error);
    return names;
}

// The names of the open folder `fd`; with `keep`, those kept of it when it has not
// changed since, and else kept for the next time.
std::shared_ptr<const FolderNames> read_names(int fd, bool dirs_only, bool keep) {
    struct stat st;
    if (!keep || dirs_only || ::fstat(fd, &st) != 0) return read_all_names(fd, dirs_only);
    const FolderId id{st.st_dev, st.st_ino};
    auto found = kept_folders().find(fd, id);
    if (found.names) return found.names;
    auto names = read_all_names(fd, dirs_only);
    if (found.reading) {
        names->trim();
        kept_folders().keep(std::move(*found.reading), id, names);
    }
    return names;
}

// The folder opened and its names read, each an unlisted item in read order; `keep`
// as read_names.
std::unique_ptr<ListedFolder> read_folder(std::string_view path, bool dirs_only, bool keep = false) {
    const auto sys = SysPath::try_make(path);
    if (!sys) path_not_found(path);
    struct statx st;
    if (!stat_path(*sys, true, st)) path_not_found(path);
    if (!is_dir(st)) throw AppError::bad_request("not a directory: " + util::lossy_utf8(path));

    auto listing = std::make_unique<ListedFolder>();
    listing->dir = util::UniqueFd(::open(sys->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing->dir.get() < 0) throw AppError::from_errno(errno);
    listing->folder = std::string(path);
    listing->names = read_names(listing->dir.get(), dirs_only, keep);

    std::vector<Item>& items = listing->items;
    items.reserve(listing->names->size());
    listing->names->for_each([&](const FolderName& name) {
        Item& item = items.emplace_back();
        item.name = name.name;
        item.name_length = name.name_length;
        item.key_length = name.key_length;
        item.index = static_cast<std::uint32_t>(items.size() - 1);
        item.flags = name.plain ? PLAIN_NAME : 0;
    });
    listing->threads = threads_for(items.size());
    return listing;
}

void mark_listed(Item& item, bool folder) {
    item.flags = (item.flags & PLAIN_NAME) | LISTED | (folder ? DIR : 0);
    set_head(item);
}

// Fills `item` from a statx of its name in the folder `at`; false when it is gone or,
// with `dirs_only`, no folder.
bool describe(int at, Item& item, bool dirs_only) {
    struct statx st;
    if (!stat_at(at, item.name, false, st, LISTING_STATX_MASK)) return false;
    const bool folder = is_dir(st);
    if (dirs_only && !folder) return false;
    mark_listed(item, folder);
    item.size = folder ? 0 : st.stx_size;
    if (st.stx_mask & STATX_MTIME) {
        item.flags |= HAS_MODIFIED;
        item.modified_sec = st.stx_mtime.tv_sec;
        item.modified_nsec = st.stx_mtime.tv_nsec;
    }
    if (st.stx_mask & STATX_BTIME) {
        item.flags |= HAS_CREATED;
        item.created_sec = st.stx_btime.tv_sec;
        item.created_nsec = st.stx_btime.tv_nsec;
    }
    return true;
}

// Describes `items` (unlisted ones, which a statx makes listed) on up to `threads`
// threads, a chunk at a time, calling then(i) on the same thread for each one listed; an
// entry gone meanwhile stays unlisted.
template <typename Then>
void describe_items(unsigned threads, int dir, std::span<Item> items, std::size_t chunk, bool dirs_only,
                    const Then& then) {
    spread_chunks(threads, items.size(), chunk, [&](std::size_t begin, std::size_t end) {
        // Threads of one process sharing one descriptor contend on its count in the
        // kernel: each chunk looks its names up through a descriptor of its own.
        util::UniqueFd own;
        if (threads > 1) own = util::UniqueFd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int at = own.get() >= 0 ? own.get() : dir;
        for (std::size_t i = begin; i < end; ++i)
            if (describe(at, items[i], dirs_only)) then(i);
    });
}

void drop_unlisted(std::vector<Item>& items) {
    std::erase_if(items, [](const Item& item) { return !(item.flags & LISTED); });
}

// The one order of a listing: the unlisted left out, the rest sorted.
void sort_listed(std::vector<Item>& items) {
    drop_unlisted(items);
    // Many folders are read in this order already (names made in turn, on file systems
    // that list entries as they were made): one pass tells.
    if (!std::is_sorted(items.begin(), items.end(), goes_before)) std::sort(items.begin(), items.end(), goes_before);
}

std::unique_ptr<ListedFolder> list_folder(std::string_view path, bool dirs_only) {
    auto listing = read_folder(path, dirs_only);
    std::vector<Item>& items = listing->items;
    describe_items(listing->threads, listing->dir.get(), items, DESCRIBE_CHUNK, dirs_only, [](std::size_t) {});
    listing->dir.close();
    sort_listed(items);
    return listing;
}

std::string path_of(std::string_view folder, const Item& item) {
    return util::lossy_utf8(join(folder, item.name_view()));
}

FsEntry record_of(const Item& item, std::string path) {
    return FsEntry{
        util::lossy_utf8(item.name_view()), std::move(path), item.dir(), item.size, format_system_time(item.created()),
        format_system_time(item.modified())};
}

} // namespace

std::vector<FsEntry> read_dir_entries(std::string_view path, bool dirs_only) {
    const auto listing = list_folder(path, dirs_only);
    std::vector<FsEntry> entries;
    entries.reserve(listing->items.size());
    for (const Item& item : listing->items)
        entries.push_back(record_of(item, path_of(path, item)));
    return entries;
}

FolderOrder::FolderOrder(std::string_view path) : listing_(read_folder(path, false, true)) {
    const int dir = listing_->dir.get();
    std::size_t i = 0; // the items are still in read order
    listing_->names->for_each([&](const FolderName& name) {
        Item& item = listing_->items[i++];
        // A link is typed as such, never as what it points to, as statx without
        // following tells; only a folder that gives no types costs a statx.
        if (name.type != DT_UNKNOWN) return mark_listed(item, name.type == DT_DIR);
        struct statx st;
        if (stat_at(dir, item.name, false, st, STATX_TYPE)) mark_listed(item, fs::is_dir(st));
    });
    drop_unlisted(listing_->items);
}

FolderOrder::FolderOrder(FolderOrder&&) noexcept = default;
FolderOrder& FolderOrder::operator=(FolderOrder&&) noexcept = default;
FolderOrder::~FolderOrder() = default;

std::size_t FolderOrder::size() const { return listing_->items.size(); }

std::size_t FolderOrder::count_names(bool (*holds)(std::string_view name)) const {
    return static_cast<std::size_t>(std::count_if(listing_->items.begin(), listing_->items.end(),
                                                  [holds](const Item& item) { return holds(item.name_view()); }));
}

std::size_t FolderOrder::count_folders() const {
    return static_cast<std::size_t>(
        std::count_if(listing_->items.begin(), listing_->items.end(), [](const Item& item) { return item.dir(); }));
}

std::size_t FolderOrder::drop_names(bool (*drop)(std::string_view name)) {
    return std::erase_if(listing_->items, [drop](const Item& item) { return drop(item.name_view()); });
}

std::vector<FsEntry> FolderOrder::entries(std::size_t from, std::size_t to,
                                          const std::function<void(const std::vector<std::string>&)>& alongside) {
    std::vector<Item>& items = listing_->items;
    to = std::min(to, items.size());
    std::vector<FsEntry> records;
    if (from >= to) return records;
    // The page's items to their places, and those before and after it to their sides:
    // the order is total, so the page is the one a whole sort gives.
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = items.begin() + static_cast<std::ptrdiff_t>(to);
    if (first != items.begin()) std::nth_element(items.begin(), first, items.end(), goes_before);
    if (last != items.end()) std::nth_element(first, last, items.end(), goes_before);
    std::sort(first, last, goes_before);

    // Described on copies, unlisted until their statx, by a few threads for a big page.
    std::vector<Item> page(first, last);
    for (Item& item : page)
        item.flags &= static_cast<std::uint8_t>(~LISTED);
    // Each record is made on the thread that described its entry, and takes its path
    // once `alongside` is done with the paths.
    std::vector<std::string> paths;
    paths.reserve(page.size());
    for (const Item& item : page)
        paths.push_back(path_of(listing_->folder, item));
    records.resize(page.size());
    spread_blocking(alongside ? 2 : 1, [&](std::size_t job) {
        if (job == 1) return alongside(paths);
        describe_items(PAGE_THREADS, listing_->dir.get(), page, PAGE_CHUNK, false,
                       [&](std::size_t i) { records[i] = record_of(page[i], {}); });
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (!(page[i].flags & LISTED)) continue;
        records[i].path = std::move(paths[i]);
        if (kept != i) records[kept] = std::move(records[i]);
        ++kept;
    }
    records.resize(kept);
    return records;
}

ListingJson::ListingJson(std::string_view path, bool dirs_only) : listing_(list_folder(path, dirs_only)) {
    listing_->parts.resize(listing_->threads);
}

ListingJson::ListingJson(ListingJson&&) noexcept = default;
ListingJson& ListingJson::operator=(ListingJson&&) noexcept = default;
ListingJson::~ListingJson() {
    const bool big = listing_ && listing_->items.size() >= TRIM_FROM;
    listing_.reset();
    // The next big listing may run on another thread and so take memory from another
    // of malloc's arenas: what this one freed goes back to the system first, so that
    // repeated listings do not add up.
    if (big) ::malloc_trim(0);
}

bool ListingJson::write_next(std::string& out) {
    ListedFolder& listing = *listing_;
    const std::size_t n = listing.items.size();
    if (next_ == 0) out += '[';
    const std::size_t from = next_, to = std::min(n, from + WRITE_PART * listing.threads);
    const std::size_t parts = (to - from + WRITE_PART - 1) / WRITE_PART;
    // Each part is written by one thread into its own text, then all are joined in order.
    spread_chunks(listing.threads, parts, 1, [&](std::size_t begin, std::size_t end) {
        FolderEntryJson entries(listing.folder);
        for (std::size_t p = begin; p < end; ++p) {
            std::string& part = listing.parts[p];
            part.clear();
            const std::size_t part_from = from + p * WRITE_PART, part_to = std::min(to, part_from + WRITE_PART);
            for (std::size_t k = part_from; k < part_to; ++k) {
                // Sorted, the names are visited out of their read order: each is fetched
                // from memory a few entries ahead of its use.
                if (k + PREFETCH < n) __builtin_prefetch(listing.items[k + PREFETCH].name);
                const Item& item = listing.items[k];
                if (k > 0) part += ',';
                entries.append(part, item.name_view(), item.flags & PLAIN_NAME, item.dir(), item.size, item.created(),
                               item.modified());
            }
        }
    });
    std::size_t length = out.size();
    for (std::size_t p = 0; p < parts; ++p)
        length += listing.parts[p].size();
    out.reserve(length + 1);
    for (std::size_t p = 0; p < parts; ++p)
        out += listing.parts[p];
    next_ = to;
    if (to < n) return true;
    out += ']';
    for (auto& part : listing.parts) // the listing may stay a while: its texts go now
        std::string().swap(part);
    return false;
}

} // namespace corvila::fs
