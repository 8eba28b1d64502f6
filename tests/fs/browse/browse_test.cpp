// The listing, search and information cores on real folders.
#include "fs/browse/browse.hpp"
#include "fs/browse/browse_support.hpp"
#include "fs/browse/parallel.hpp"
#include "fs/text.hpp"
#include "support/temp_dir.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

using namespace corvila;
using namespace corvila::fs;
using namespace corvila::test;
namespace stdfs = std::filesystem;

namespace {

// The records as the record writer writes a list of them.
std::string records_json(const std::vector<FsEntry>& entries) {
    // The write_json calls share one writer, so the records become elements of a single array.
    // Tests compare this string with other output byte for byte, which catches a differing field
    // order or escape as well as a differing value.
    http::JsonWriter out;
    out.begin_array();
    for (const auto& e : entries)
        write_json(out, e);
    out.end_array();
    return out.take();
}

// The listing's JSON as it goes out, piece by piece, joined.
std::string listing_json(const std::string& path, std::size_t* pieces = nullptr) {
    // The false matches the second argument given to read_dir_entries wherever the two results are
    // compared, so both cover files as well as folders.
    ListingJson listing(path, false);
    std::string joined;
    // The count starts at 1 because the call that returns false ends the loop uncounted. Two calls
    // returning true and then one returning false give 3, and a listing finished by its first call
    // gives 1.
    std::size_t count = 1;
    while (listing.write_next(joined))
        ++count;
    if (pieces) *pieces = count;
    return joined;
}

std::vector<std::string> names_of(const std::vector<FsEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    return names;
}

// The names of `dir` in the order the system delivers them.
std::vector<std::string> read_order(const stdfs::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // The names are compared as string_view, by their characters, since comparing d_name with a
    // literal would compare pointers. Each kept name is copied into a string because a later
    // readdir may overwrite the entry.
    while (const dirent* e = ::readdir(d))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

// Every entry below `dir` as a path relative to `base`, depth first in the system's
// order, a folder before its contents, links not walked into.
void walk_order(const stdfs::path& dir, const std::string& base, std::vector<std::string>& out) {
    // read_order collects the names of one folder and closes it before the walk goes deeper, so
    // only one directory stream is open at a time, however deep the tree is.
    for (const auto& name : read_order(dir)) {
        // An empty base marks the top of the walk and keeps a leading "/" out: "REPORTS" at the
        // top, then "REPORTS/deep" one level down.
        const std::string rel = base.empty() ? name : base + "/" + name;
        out.push_back(rel);
        // symlink_status looks at the link itself, so a link to a folder is listed as one entry
        // and not entered. Following links here could repeat a subtree or run in a circle.
        if (stdfs::is_directory(stdfs::symlink_status(dir / name))) walk_order(dir / name, rel, out);
    }
}

} // namespace

TEST(Listing, OrdersFoldersFirstThenLowerCasedNames) {
    TempDir dir;
    // The literals are split after \x89 because a hex escape takes in every hex digit that
    // follows, and the "d" of "dition" is one.
    for (const char* name : {"b.txt", "A", "a.txt", "zebra",
                             "\xC3\x89"
                             "dition",
                             "bad\xFF"})
        write_file(dir / name, "x");
    stdfs::create_directory(dir / "Z");
    const auto entries = read_dir_entries(dir.path().string(), false);
    // "Z" leads only because it is a folder. "A" precedes "a.txt" as its lower-cased prefix,
    // "b.txt" precedes "bad" because "." sorts before "a", and É comes last because its lower-case
    // bytes C3 A9 lie above "z". The byte FF is not valid UTF-8 and comes back as U+FFFD, the
    // bytes EF BF BD.
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"Z", "A", "a.txt", "b.txt", "bad\xEF\xBF\xBD", "zebra",
                                                           "\xC3\x89"
                                                           "dition"}));
    EXPECT_EQ(entries[4].path, dir.path().string() + "/bad\xEF\xBF\xBD");
    EXPECT_TRUE(entries[0].is_dir);
    // A folder's size is given as 0, not as the size the file system keeps for the directory
    // itself.
    EXPECT_EQ(entries[0].size, 0u);
    EXPECT_EQ(entries[1].size, 1u);
}

// The folder order from names and types must be the listing's own, and its pages the
// listing's records byte for byte: links, dotfiles, names differing in case, a FIFO.
TEST(Listing, FolderOrderPagesAreTheListingsOwn) {
    TempDir dir;
    for (const char* name : {"Readme", "readme", ".hidden", "B.txt", "a", "\xC3\x89t\xC3\xA9", "bad\xFF"})
        write_file(dir / name, "xyz");
    for (const char* name : {"Docs", "docs", ".config"})
        stdfs::create_directory(dir / name);
    // With the three links and the FIFO the folder holds 14 entries: 7 files, 3 folders and these
    // 4. Only the three real folders belong in the leading group.
    stdfs::create_directory_symlink("Docs", dir / "to_docs");
    stdfs::create_symlink("a", dir / "to_a");
    stdfs::create_symlink("missing-target", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::string path = dir.path().string();
    const auto all = read_dir_entries(path, false);
    const auto hidden = [](std::string_view name) { return name.starts_with('.'); };
    FolderOrder order(path);
    ASSERT_EQ(order.size(), all.size());
    // The two are the file ".hidden" and the folder ".config". Counting takes nothing out, so the
    // pages below still number all 14 entries.
    EXPECT_EQ(order.count_names(hidden), 2u);
    EXPECT_EQ(order.count_folders(), static_cast<std::size_t>(std::count_if(
                                         all.begin(), all.end(), [](const FsEntry& e) { return e.is_dir; })));
    // Each page from a fresh order too: only that page is sorted into place.
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, all.size()}, {2, 5}, {5, 100}, {100, 200}}) {
        // Both ends are cut to the number of entries, as the page itself must be: 5 to 100 gives
        // entries 5 to 13, and 100 to 200 gives an empty page, not an error.
        const std::vector<FsEntry> want(all.begin() + std::min(from, all.size()),
                                        all.begin() + std::min(to, all.size()));
        EXPECT_EQ(records_json(FolderOrder(path).entries(from, to)), records_json(want)) << from << "-" << to;
        // This order has already served the earlier pages, so placing one page must not disturb
        // what a later, overlapping page picks.
        EXPECT_EQ(records_json(order.entries(from, to)), records_json(want)) << from << "-" << to;
    }
    // What is done alongside the description sees the page's paths, as the records give them.
    std::vector<std::string> seen;
    // Entries 2 up to but not including 9 make seven records, and the callback must get the same
    // seven paths in the same order. It has run by the time entries returns, since seen is read
    // right after.
    const auto page = order.entries(2, 9, [&](const std::vector<std::string>& paths) { seen = paths; });
    std::vector<std::string> want_paths;
    for (const FsEntry& e : page)
        want_paths.push_back(e.path);
    EXPECT_EQ(seen, want_paths);
    FolderOrder shown_order(path);
    // Unlike count_names, drop_names removes the matches, so later positions count only what is
    // left: 12 of the 14 entries, with size() shrunk to match.
    EXPECT_EQ(shown_order.drop_names(hidden), 2u);
    std::vector<FsEntry> shown;
    // copy_if keeps the order of the full listing, so the expected page is that listing without
    // its dotfiles, not a sort of its own.
    std::copy_if(all.begin(), all.end(), std::back_inserter(shown), [](const FsEntry& e) { return e.name[0] != '.'; });
    EXPECT_EQ(records_json(shown_order.entries(3, 6)), records_json({shown.begin() + 3, shown.begin() + 6}));
    EXPECT_EQ(records_json(shown_order.entries(0, shown_order.size())), records_json(shown));
}

// A folder order may come from the names kept of an earlier reading: every change made
// before it was asked for must show, whichever path led to the folder.
TEST(Listing, FolderOrderShowsEveryChangeMadeBeforeIt) {
    TempDir dir;
    const stdfs::path folder = dir / "f", other = dir / "other";
    stdfs::create_directory(folder);
    stdfs::create_directory(other);
    stdfs::create_directory_symlink("f", dir / "link");
    // A new FolderOrder is built on each call, so names kept from the call before may be used,
    // while read_dir_entries gives the expected state. Whole records are compared, so a stale size
    // or type fails as well as a missing name.
    const auto same_as_listing = [&](const stdfs::path& path) {
        FolderOrder order(path.string());
        EXPECT_EQ(records_json(order.entries(0, order.size())), records_json(read_dir_entries(path.string(), false)))
            << path;
    };
    // The changes run in this order and build on each other: "a" is renamed to "c", which later
    // becomes a folder, and "e" needs the file that was moved out to other/d. Moving or dropping a
    // step can make a later one throw. "size changed" leaves the set of names as it was, so the
    // record has to be read anew even when the names are not.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"file made", [&] { write_file(folder / "a", "x"); }},
        {"folder made", [&] { stdfs::create_directory(folder / "B"); }},
        {"renamed inside", [&] { stdfs::rename(folder / "a", folder / "c"); }},
        {"moved in", [&] { write_file(other / "d", ""), stdfs::rename(other / "d", folder / "d"); }},
        {"moved out", [&] { stdfs::rename(folder / "d", other / "d"); }},
        {"hard link", [&] { stdfs::create_hard_link(other / "d", folder / "e"); }},
        {"symbolic link", [&] { stdfs::create_symlink("c", folder / "to_c"); }},
        {"file became folder", [&] { stdfs::remove(folder / "c"), stdfs::create_directory(folder / "c"); }},
        {"renamed over", [&] { stdfs::rename(folder / "e", folder / "to_c"); }},
        {"folder removed", [&] { stdfs::remove(folder / "B"); }},
        {"size changed", [&] { write_file(folder / "to_c", "longer"); }},
        {"through the link", [&] { write_file(dir / "link" / "g", ""); }},
        // A new folder at the same path, which may get the old one's inode number.
        {"folder replaced",
         [&] { stdfs::remove_all(folder), stdfs::create_directory(folder), write_file(folder / "h", ""); }},
    };
    // This first reading comes before any change, so the first step already has an earlier state
    // that could wrongly be reused.
    same_as_listing(folder);
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        // The folder is read by its own path and then through the link after every step, so names
        // kept under one path must not be out of date under the other.
        same_as_listing(folder);
        same_as_listing(dir / "link");
    }
    // The records name the entries by the path they were asked by.
    FolderOrder through_link((dir / "link").string());
    // After the last change the folder holds only "h". at(0) throws on an empty page, where [0]
    // would read past the end.
    EXPECT_EQ(through_link.entries(0, 1).at(0).path, (dir / "link" / "h").string());
}

// Folders read and changed side by side: a listing begun after a file was made holds it,
// however the readings of other threads and the notices of changes interleave.
TEST(Listing, FolderOrdersReadWhileTheFolderChangesMissNothingMadeBefore) {
    TempDir dir;
    constexpr int FILES = 300;
    std::atomic<int> made = 0;
    std::thread maker([&] {
        for (int i = 0; i < FILES; ++i) {
            write_file(dir / ("f" + std::to_string(i)), "");
            // The number is stored only after write_file has returned, so a reader that sees i + 1
            // knows that files f0 to f(i) are already in the folder.
            made.store(i + 1);
        }
    });
    std::vector<std::thread> readers;
    std::atomic<int> short_listings = 0;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (made.load() < FILES) {
                // The count has to be taken before the folder is read. Files are only added, so a
                // listing may hold more than this number but not fewer; a count taken afterwards
                // could include files made during the reading and report false misses.
                const int before = made.load();
                if (static_cast<int>(FolderOrder(dir.path().string()).size()) < before) ++short_listings;
            }
        });
    // The maker is joined first, and by then made has reached FILES, which is what ends the
    // readers' loops.
    maker.join();
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(short_listings.load(), 0);
    EXPECT_EQ(FolderOrder(dir.path().string()).size(), static_cast<std::size_t>(FILES));
}

TEST(Listing, EqualNamesKeepTheReadOrder) {
    TempDir dir;
    // All four names lower-case to "readme", so their sort keys are equal and only a stable sort
    // keeps them as the system delivered them. The expected order is read from the same unchanged
    // folder, because readdir promises no particular one.
    for (const char* name : {"Readme", "readme", "README", "ReadMe"})
        write_file(dir / name, "");
    EXPECT_EQ(names_of(read_dir_entries(dir.path().string(), false)), read_order(dir.path()));
}

TEST(Listing, ComparesByTheFullLowerCaseMapping) {
    TempDir dir;
    stdfs::create_directory(dir / "z");
    // Raw bytes would put "Σb" (CE A3) before "σa" (CF 83). In lower case both begin with CF 83,
    // so the "a" and "b" after it decide and "σa" comes first.
    for (const char* name : {"A", "a.txt", "zebra",
                             "\xC3\x89"
                             "dition",
                             "\xCE\xA3"
                             "b",
                             "\xCF\x83"
                             "a",
                             "\xC4\xB0", "i"})
        write_file(dir / name, "");
    // "a" is a prefix of "a.txt"; É sorts after z; Σ lower-cases to σ; İ is i + U+0307, after "i".
    EXPECT_EQ(names_of(read_dir_entries(dir.path().string(), false)),
              (std::vector<std::string>{"z", "A", "a.txt", "i", "\xC4\xB0", "zebra",
                                        "\xC3\x89"
                                        "dition",
                                        "\xCF\x83"
                                        "a",
                                        "\xCE\xA3"
                                        "b"}));
}

TEST(Listing, DescribesLinksThemselves) {
    TempDir dir;
    stdfs::create_directory(dir / "real");
    stdfs::create_directory_symlink("real", dir / "to_folder");
    stdfs::create_symlink("missing-target", dir / "dangling");
    write_file(dir / "file", "12345");
    const auto entries = read_dir_entries(dir.path().string() + "/", false);
    ASSERT_EQ(names_of(entries), (std::vector<std::string>{"real", "dangling", "file", "to_folder"}));
    EXPECT_EQ(entries[3].path, dir.path().string() + "/to_folder"); // one "/" after the folder's own
    EXPECT_FALSE(entries[3].is_dir);
    // A link's size is the length of its target text, so "real" gives 4 here and "missing-target"
    // gives 14 below, whether or not the target exists.
    EXPECT_EQ(entries[3].size, 4u); // "real"
    EXPECT_EQ(entries[1].size, 14u);
    // With true only folders are listed, and the link to a folder is left out because the link
    // itself is not one.
    EXPECT_EQ(names_of(read_dir_entries(dir.path().string(), true)), std::vector<std::string>{"real"});
    // The path itself is followed.
    EXPECT_TRUE(read_dir_entries((dir / "to_folder").string(), false).empty());
    EXPECT_TRUE(read_dir_entries((dir / "real").string(), true).empty());
}

TEST(Listing, RefusesWhatIsNoFolder) {
    TempDir dir;
    write_file(dir / "f", "");
    // The messages repeat the path as it was sent, with its trailing slash or NUL byte. The NUL
    // strings are built with an explicit length, since a plain literal would end at the first NUL.
    const std::string d = dir.path().string();
    EXPECT_EQ(error_of([&] { read_dir_entries(d + "/missing/", false); }), "404 path not found: " + d + "/missing/");
    EXPECT_EQ(error_of([&] { read_dir_entries(d + "/f", false); }), "400 not a directory: " + d + "/f");
    // A NUL must never list the folder in front of it.
    EXPECT_EQ(error_of([&] { read_dir_entries(d + std::string("\0/etc", 5), false); }),
              "404 path not found: " + d + std::string("\0/etc", 5));
}

TEST(Listing, BigFoldersComeOutInTheSameOrderAsSmallOnes) {
    TempDir dir;
    // Enough entries for the threaded statx, sort and JSON writing.
    for (int i = 0; i < 6000; ++i) {
        // 7919 shares no factor with 6000, so i * 7919 % 6000 yields every number from 0 to 5999
        // once and no two names collide, while the creation order is well mixed. For i = 1 the
        // name is "F1919.txt".
        const std::string name = (i % 3 ? "F" : "f") + std::to_string(i * 7919 % 6000) + (i % 5 ? ".txt" : "");
        // Every fiftieth entry is a folder: 6000 / 50 gives the 120 expected below.
        if (i % 50 == 0)
            stdfs::create_directory(dir / name);
        else
            write_file(dir / name, std::string(static_cast<std::size_t>(i % 4), 'x'));
    }
    const auto entries = read_dir_entries(dir.path().string(), false);
    ASSERT_EQ(entries.size(), 6000u);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const FsEntry& e) { return e.is_dir; }), 120);
    // Folders first, then names by their lower case, as in a small folder.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const FsEntry &a = entries[i - 1], &b = entries[i];
        // a.is_dir > b.is_dir holds only where a folder is followed by something else, the one
        // allowed change of kind. A file followed by a folder fails both halves of the condition.
        ASSERT_TRUE(a.is_dir > b.is_dir || (a.is_dir == b.is_dir && unicode_lower(a.name) <= unicode_lower(b.name)))
            << i;
    }

    // The JSON written straight from the folder is the records' own.
    EXPECT_EQ(listing_json(dir.path().string()), records_json(entries));
}

TEST(Listing, FoldersSplitAcrossThreadsListEachEntryOnceInOrder) {
    TempDir dir;
    // Enough entries for every thread, the sort in parts and more than one piece of JSON;
    // names that differ only in case, and some that are not ASCII.
    std::set<std::string> folders;
    for (int i = 0; i < 40000; ++i) {
        // Each number twice, in either case: equal keys, left in read order.
        const int k = i * 7919 % 40000, j = k % 20000;
        // k takes each value from 0 to 39999 once, so each j below 20000 comes up twice, once in
        // either case. For i = 3, k is 23757 and j is 3757, giving "A3757"; the k of 3757 gives
        // its twin "a3757".
        const bool upper = k >= 20000;
        const std::string name = (j % 7 == 0 ? (upper ? "\xC3\x89" : "\xC3\xA9")
                                  : upper    ? "A"
                                             : "a") +
                                 std::to_string(j) + (j % 3 ? "" : ".txt");
        // The choice depends on j alone, so both spellings of a number become folders or both
        // become files, and equal keys occur in each group.
        if (j % 97 == 0) {
            stdfs::create_directory(dir / name);
            folders.insert(name);
        } else {
            write_file(dir / name, "");
        }
    }
    // What one stable sort of the read order gives: folders first, then by lower case.
    std::vector<std::tuple<bool, std::string, std::string>> keyed;
    // The negated count is false for folders, and false sorts before true. std::move only casts
    // here: the string is moved inside emplace_back, after unicode_lower has read it.
    for (auto& name : read_order(dir.path()))
        keyed.emplace_back(!folders.count(name), unicode_lower(name), std::move(name));
    // Only the group and the lower-cased name are compared. Comparing whole tuples would let the
    // original spelling break ties and put "A3757" before "a3757", whatever the read order was.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<std::string> expected;
    for (auto& k : keyed)
        expected.push_back(std::move(std::get<2>(k)));
    const auto entries = read_dir_entries(dir.path().string(), false);
    EXPECT_EQ(names_of(entries), expected);
    std::size_t pieces = 0;
    EXPECT_EQ(listing_json(dir.path().string(), &pieces), records_json(entries));
    EXPECT_GT(pieces, 1u);
    // Pages picked out of the unsorted folder, equal keys among them, described by threads.
    for (const std::size_t from : {0, 17000, 39500}) {
        // The last page starts at 39500 and asks for entries up to 40500, so it is cut to the 500
        // that are left.
        const std::vector<FsEntry> want(entries.begin() + from,
                                        entries.begin() + std::min<std::size_t>(from + 1000, 40000));
        EXPECT_EQ(records_json(FolderOrder(dir.path().string()).entries(from, from + 1000)), records_json(want))
            << from;
    }
}

TEST(Listing, WritesSmallListingsAsJsonToo) {
    TempDir dir;
    EXPECT_EQ(listing_json(dir.path().string()), "[]");
    stdfs::create_directory(dir / "d");
    // The name holds a byte that is not valid UTF-8 and two quotes, so both the replacement and
    // the JSON escaping are exercised.
    write_file(dir / "bad\xFF\"q\"", "abc");
    // 1700000000 seconds is 2023-11-14T22:13:20 UTC, and 5000000 nanoseconds are the .005 looked
    // for below.
    set_mtime(dir / "d", 1700000000, 5000000);
    const std::string joined = listing_json(dir.path().string() + "/");
    EXPECT_EQ(joined, records_json(read_dir_entries(dir.path().string() + "/", false)));
    EXPECT_NE(joined.find(R"("modified_at":"2023-11-14T22:13:20.005+00:00")"), std::string::npos);
}

// --- Search ---

TEST(Rfc3339, ReadsDateTimesWithTheirOffsets) {
    // An offset is taken off to reach UTC: 02:00 at +02:00 and 20:30 the day before at -03:30 are
    // both midnight. Digits past the ninth of a fraction are cut, not rounded, and a time before
    // 1970 gives negative seconds. A missing time or offset, a day the month lacks, hour 24, a
    // bare "." and trailing text all give nullopt.
    const std::pair<const char*, std::optional<FileTime>> cases[] = {
        {"2024-05-01T00:00:00Z", FileTime{1714521600, 0}},
        {"2024-05-01t00:00:00z", FileTime{1714521600, 0}},
        {"2024-05-01 00:00:00Z", FileTime{1714521600, 0}},
        {"2024-05-01T02:00:00+02:00", FileTime{1714521600, 0}},
        {"2024-04-30T20:30:00-03:30", FileTime{1714521600, 0}},
        {"2024-05-01T00:00:00.5Z", FileTime{1714521600, 500000000}},
        {"2024-05-01T00:00:00.123456789123Z", FileTime{1714521600, 123456789}},
        {"2024-02-29T00:00:00Z", FileTime{1709164800, 0}},
        {"1969-12-31T23:59:59Z", FileTime{-1, 0}},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T00:00:00", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T00:00:00.Z", std::nullopt},
        {"2024-05-01T00:00:00+2:00", std::nullopt},
        {"2024-05-01T00:00:00Z ", std::nullopt},
        {"2024-5-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_rfc3339(text), expected) << text;
}

// Each test gets its own fixture object, and SetUp fills a new folder for it. The expected sets in
// the tests rest on the exact sizes and times given there, so a file added here changes several of
// them.
class Search : public ::testing::Test {
protected:
    // a.JPG 3 B at 2024-05-01T00:00:00Z exactly, b.png 10 B one ns before, the rest
    // later; REPORTS holds inner.jpg and deep/x.txt; link_to_reports is a folder link.
    void SetUp() override {
        write_file(dir / "a.JPG", "abc");
        write_file(dir / "b.png", "0123456789");
        write_file(dir / ".jpg", "12");
        write_file(dir / "annual report.pdf", "12345");
        write_file(dir / "empty", "");
        stdfs::create_directories(dir / "REPORTS" / "deep");
        write_file(dir / "REPORTS" / "inner.jpg", "1");
        write_file(dir / "REPORTS" / "deep" / "x.txt", "1234");
        stdfs::create_directory(dir / "pics.jpg");
        stdfs::create_directory_symlink("REPORTS", dir / "link_to_reports");
        std::vector<std::string> all;
        walk_order(dir.path(), "", all);
        // The times are set only once the whole tree exists, because making an entry updates the
        // time of the folder holding it. Links get their own time, since set_mtime does not follow
        // them.
        for (const auto& rel : all)
            set_mtime(dir / rel, 1717200000); // 2024-06-01
        // These two overwrite the common time and so must come after the loop. They lie one
        // nanosecond apart on either side of the bound used in the time cases.
        set_mtime(dir / "a.JPG", 1714521600);
        set_mtime(dir / "b.png", 1714521599, 999999999);
    }

    // The query is taken by value, so its path can be set here and the cases leave it out. The
    // result is a set, which hides order and duplicates; the depth-first test compares those as a
    // list.
    std::set<std::string> hits(FileSearchQuery query, bool* truncated = nullptr) {
        query.path = root();
        const auto response = search_folder(query);
        if (truncated) *truncated = response.truncated;
        std::set<std::string> rel;
        for (const auto& e : response.entries)
            rel.insert(e.path.substr(root().size() + 1));
        return rel;
    }
    std::string root() const { return dir.path().string(); }

    TempDir dir;
};

TEST_F(Search, FiltersByNameExtensionSizeAndTime) {
    using S = std::set<std::string>;
    // The link to a folder belongs with the files: it is not walked, and a size filter keeps it,
    // with the 7 bytes of its target text "REPORTS".
    const S files = {
        "a.JPG",          "b.png", ".jpg", "annual report.pdf", "empty", "REPORTS/inner.jpg", "REPORTS/deep/x.txt",
        "link_to_reports"};
    S everything = files;
    everything.insert({"REPORTS", "REPORTS/deep", "pics.jpg"});
    struct Case {
        const char* what;
        FileSearchQuery query;
        S expected;
    };
    // Extensions are split at commas, trimmed and matched in any case. The file ".jpg" counts as
    // having no extension, and the folder "pics.jpg" is not matched by its own. An empty query
    // matches everything, but an empty extension list matches nothing. Size and time bounds
    // include their ends: 3 to 5 keeps the files of 3 and 5 bytes, and a.JPG passes both time
    // bounds at its exact instant.
    const Case cases[] = {
        {"query part, any case", {.query = "Report"}, {"annual report.pdf", "REPORTS", "link_to_reports"}},
        {"empty query", {.query = ""}, everything},
        {"extensions", {.extensions = "jpg, PNG"}, {"a.JPG", "b.png", "REPORTS/inner.jpg"}},
        {"dot stays", {.extensions = ".jpg"}, {}},
        {"empty extensions", {.extensions = ""}, {}},
        {"min_size=0 drops folders", {.min_size = 0}, files},
        {"size range", {.min_size = 3, .max_size = 5}, {"a.JPG", "annual report.pdf", "REPORTS/deep/x.txt"}},
        {"dirs_only ignores extensions",
         {.extensions = "jpg", .dirs_only = true},
         {"REPORTS", "REPORTS/deep", "pics.jpg"}},
        {"bare date is no bound", {.modified_after = "2024-05-01"}, everything},
        {"exact instant kept",
         {.modified_after = "2024-05-01T00:00:00Z"},
         [&] {
             S s = everything;
             // b.png is one nanosecond older than the bound, so it is the only entry to drop out;
             // comparing whole seconds of the bound alone would not show this precision.
             s.erase("b.png");
             return s;
         }()},
        {"offset honoured", {.modified_before = "2024-05-01T02:00:00+02:00"}, {"a.JPG", "b.png"}},
        {"not recursive",
         {.recursive = false},
         {"a.JPG", "b.png", ".jpg", "annual report.pdf", "empty", "REPORTS", "pics.jpg", "link_to_reports"}},
        {"links are not walked", {.query = "inner"}, {"REPORTS/inner.jpg"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hits(c.query), c.expected) << c.what;
}

TEST_F(Search, WalksDepthFirstInTheSystemsOrder) {
    std::vector<std::string> expected;
    walk_order(dir.path(), "", expected);
    FileSearchQuery query{.path = root()};
    const auto response = search_folder(query);
    std::vector<std::string> got;
    for (const auto& e : response.entries)
        got.push_back(e.path.substr(root().size() + 1));
    // Comparing lists checks the order and also that no entry is reported twice.
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(response.truncated);
    const auto link = std::find_if(response.entries.begin(), response.entries.end(),
                                   [](const FsEntry& e) { return e.name == "link_to_reports"; });
    ASSERT_NE(link, response.entries.end());
    EXPECT_FALSE(link->is_dir);
    EXPECT_EQ(link->size, 7u);
}

TEST(SearchLimit, StopsAtTheThousandthHit) {
    for (const int count : {999, 1000, 1001}) {
        TempDir dir;
        for (int i = 0; i < count; ++i)
            write_file(dir / ("n" + std::to_string(i)), "");
        const auto response = search_folder({.path = dir.path().string()});
        EXPECT_EQ(response.entries.size(), std::min(count, 1000)) << count;
        // The flag is set on reaching 1000 hits, even when nothing more was there to find: 999
        // files give false, exactly 1000 give true.
        EXPECT_EQ(response.truncated, count >= 1000) << count;
    }
}

TEST(SearchErrors, RefuseOnlyTheStartPath) {
    TempDir dir;
    write_file(dir / "f", "");
    const std::string d = dir.path().string();
    EXPECT_EQ(error_of([&] { search_folder({.path = d + "/nope"}); }), "404 path not found: " + d + "/nope");
    EXPECT_EQ(error_of([&] { search_folder({.path = d + "/f"}); }), "400 not a directory: " + d + "/f");
    EXPECT_EQ(error_of([&] { search_folder({.path = d + std::string("\0", 1)}); }),
              "404 path not found: " + d + std::string("\0", 1));
}

// --- Entry information ---

TEST(EntryInformation, TotalsAFolderAndShowsPermissions) {
    TempDir dir;
    stdfs::create_directories(dir / "top" / "sub");
    write_file(dir / "top" / "ten", "0123456789");
    write_file(dir / "top" / "sub" / "five", "12345");
    ::chmod((dir / "top" / "ten").c_str(), 0644);
    // The folder itself is not counted: "ten", "sub" and "sub/five" make 3 items. Only the files
    // add bytes, 10 + 5.
    const auto info = entry_info((dir / "top").string());
    EXPECT_EQ(info.name, "top");
    EXPECT_TRUE(info.is_dir);
    EXPECT_EQ(info.size, 15u);
    EXPECT_EQ(info.item_count, 3u);
    EXPECT_TRUE(info.modified_at.has_value());

    const auto file = entry_info((dir / "top" / "ten").string());
    EXPECT_EQ(file.permissions, "644");
    EXPECT_EQ(file.size, 10u);
    // A file has no item count at all, which differs from the count of 0 that an empty folder gets
    // below.
    EXPECT_EQ(file.item_count, std::nullopt);
    // Only the lowest nine mode bits are shown, in octal without leading zeros: 0044 gives "44",
    // while the set-user-ID bit of 04755 and the sticky bit of 01777 are dropped.
    for (const auto& [mode, text] : {std::pair{0044, "44"}, {0, "0"}, {04755, "755"}, {01777, "777"}}) {
        ::chmod((dir / "top" / "ten").c_str(), static_cast<mode_t>(mode));
        EXPECT_EQ(entry_info((dir / "top" / "ten").string()).permissions, text);
    }

    stdfs::create_directory(dir / "empty");
    const auto empty = entry_info((dir / "empty").string());
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.item_count, 0u);
    // No last component: the name is the path as sent.
    EXPECT_EQ(entry_info((dir / "top" / "sub" / "..").string()).name, (dir / "top" / "sub" / "..").string());
    const std::string d = dir.path().string();
    EXPECT_EQ(error_of([&] { entry_info(d + "/nope"); }), "404 path not found: " + d + "/nope");
}

TEST(EntryInformation, FollowsTheGivenLinkButNoLinkInside) {
    TempDir dir;
    stdfs::create_directory(dir / "real");
    write_file(dir / "real" / "f", "abc");
    stdfs::create_directory_symlink("real", dir / "real" / "loop"); // 4 bytes, not walked
    stdfs::create_directory_symlink("real", dir / "link");
    const auto info = entry_info((dir / "link").string());
    EXPECT_TRUE(info.is_dir);
    EXPECT_EQ(info.name, "link");
    // The 3 bytes of "f" and the 4 of the inner link make 7, and the two are the 2 items. The name
    // above is the link's own, while the type and totals are those of the folder it leads to.
    EXPECT_EQ(info.size, 7u);
    EXPECT_EQ(info.item_count, 2u);
}

TEST(EntryInformation, BigTreesAddUpAcrossThreads) {
    TempDir dir;
    // More sub-folders in one folder than the walk queues, so some are walked at once.
    std::uint64_t bytes = 0, count = 0;
    for (int a = 0; a < 600; ++a) {
        const auto sub = dir / ("a" + std::to_string(a));
        stdfs::create_directory(sub);
        write_file(sub / "f", std::string(static_cast<std::size_t>(a % 7), 'x'));
        bytes += static_cast<std::uint64_t>(a % 7);
        // Each round adds the sub-folder and its file "f". Every sixth also adds "b", "c" and "g",
        // hence the 3 below, for 1500 entries and 1995 bytes in all.
        count += 2;
        if (a % 6 == 0) {
            stdfs::create_directories(sub / "b" / "c");
            write_file(sub / "b" / "c" / "g", "12");
            bytes += 2;
            count += 3;
        }
    }
    EXPECT_EQ(dir_size_and_count(SysPath(dir.path().string())), std::make_pair(bytes, count));
}

TEST(EntryInformation, SlashIsNamedBySlash) {
    TempDir dir;
    write_file(dir / "f", "12345");
    const std::string root = dir.path().string();
    // chroot changes the root of the whole process and would break the tests that follow, so it
    // happens in a child and only the text comes back.
    const std::string got = in_child([&] {
        if (::chroot(root.c_str()) != 0) return std::string("no chroot");
        const auto info = entry_info("/");
        // 99 stands in for a missing item count, so its absence shows up as a wrong number in the
        // comparison.
        return info.name + " " + std::to_string(info.size) + " " + std::to_string(info.item_count.value_or(99));
    });
    // The skip is decided here in the parent, because the child can only hand back a string before
    // it exits.
    if (got == "no chroot") GTEST_SKIP() << "chroot is not permitted here";
    EXPECT_EQ(got, "/ 5 1");
}

TEST(Permissions, AnUnreadableFolderAsAnUnprivilegedUser) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    stdfs::create_directories(dir / "open" / "locked");
    write_file(dir / "open" / "locked" / "hidden", "123456");
    write_file(dir / "open" / "seen", "12");
    ::chmod((dir / "open").c_str(), 0755);
    ::chmod((dir / "open" / "locked").c_str(), 0);
    const std::string open = (dir / "open").string(), locked = (dir / "open" / "locked").string();
    const std::string got = in_child([&] {
        // The rights have to be given up because root reads a folder of mode 0 regardless. This
        // happens in the child, since the process could not take its old user back and clean up or
        // run further tests as before.
        if (!become_nobody()) return std::string("no uid");
        // An unreadable start folder gives an empty, untruncated search result, whereas the
        // listing and the information call below answer 403 for the same path.
        const auto search = search_folder({.path = locked});
        const auto totals = entry_info(open);
        return error_of([&] { read_dir_entries(locked, false); }) + "|" + error_of([&] { entry_info(locked); }) + "|" +
               std::to_string(search.entries.size()) + (search.truncated ? " truncated" : "") + "|" +
               std::to_string(totals.size) + " " + std::to_string(totals.item_count.value_or(99));
    });
    if (got == "no uid") GTEST_SKIP() << "cannot switch to uid 65534";
    // The last part is the total of "open": "seen" and "locked" are the 2 items and "seen" gives
    // the 2 bytes. The locked folder is counted, but the 6 bytes of the file inside it cannot be
    // seen and raise no error.
    EXPECT_EQ(got, "403 Permission denied (os error 13)|403 Permission denied (os error 13)|0|2 2");
}
