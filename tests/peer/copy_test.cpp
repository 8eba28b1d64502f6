// Copying between this desktop and the simulated device, in both directions.
#include "peer/peer_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace corvila;
using namespace corvila::test;
namespace fsys = std::filesystem;

namespace {

// Parsing without exceptions turns a body that is not JSON into a discarded value, which is no
// object and so gives "". An empty result therefore means either no "error" key or no JSON object
// at all.
std::string error_of(const RawResponse& r) {
    const auto body = Json::parse(r.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "";
}

// The temporary stream closes at the end of the statement, so the bytes can be read by the next
// one. The parent folder must exist already; otherwise nothing is written and no failure is
// reported.
void write_file(const fsys::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const fsys::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path below `root`, relative, "/" after folders.
std::set<std::string> tree(const fsys::path& root) {
    std::set<std::string> out;
    // The iterator throws if `root` does not exist, so a test that expects an empty tree also
    // requires that the folder was made.
    for (const auto& e : fsys::recursive_directory_iterator(root))
        out.insert(fsys::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    return out;
}

// Path and name are separate on purpose: the path says what to read, the name what the copy is to
// be called, and tests let them differ.
Json item(const fsys::path& path, const std::string& name, bool is_dir) {
    return {{"path", path.string()}, {"name", name}, {"is_dir", is_dir}};
}

// Items as a list: a braced single item would be taken for the item itself.
std::string to_local(const std::vector<Json>& items, const fsys::path& destination, bool copy_tags = false) {
    return Json{{"items", Json(items)}, {"local_destination", destination.string()}, {"copy_tags", copy_tags}}.dump();
}

std::string to_remote(const std::vector<Json>& items, const std::string& destination, bool copy_tags = false) {
    return Json{{"items", Json(items)}, {"remote_destination", destination}, {"copy_tags", copy_tags}}.dump();
}

const std::string TO_LOCAL = "/api/peer/devices/" + SIM_DEVICE_ID + "/copy-to-local";
const std::string TO_REMOTE = "/api/peer/devices/" + SIM_DEVICE_ID + "/copy-to-remote";

// The device's files and a local folder to copy into.
struct CopySetup {
    // Both folders are on this machine; the simulated device reads and writes its "remote" paths
    // in the same file system, which lets a test prepare and inspect them directly.
    TempDir remote, local;
    CopySetup() {
        write_file(remote.path() / "a.txt", "alpha");
        fsys::create_directories(remote.path() / "pics" / "inner");
        write_file(remote.path() / "pics" / "p.png", std::string(200000, 'p'));
        write_file(remote.path() / "pics" / "inner" / "q.txt", "q");
    }
};

long peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    // VmHWM is the highest resident size the process has reached so far, in KiB. The number is
    // taken from behind the six characters of the label, and stol skips the blanks before it and
    // stops at the unit after it.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

} // namespace

// The destination lacks two levels at first. Three rounds then send the same items, and a clash is
// settled at the top name alone: the second round makes "pics (2)", while the files inside keep
// their own names.
TEST(PeerCopy, ToLocalMakesTheDestinationAndNeverOverwrites) {
    PeerBackend peer;
    CopySetup files;
    SimDevice device;
    pair_device(peer, "127.0.0.1", device.port());
    const auto destination = files.local.path() / "new" / "deeper";
    const std::vector<Json> items{item(files.remote.path() / "a.txt", "a.txt", false),
                                  item(files.remote.path() / "pics", "pics", true)};
    for (int round = 0; round < 3; ++round) {
        const auto r = peer.call("POST", TO_LOCAL, to_local(items, destination));
        // The count is of the items asked for, not of the files found inside them: a file and a
        // folder give 2.
        ASSERT_EQ(r.body, R"({"copied":2})");
    }
    EXPECT_EQ(tree(destination), (std::set<std::string>{"a.txt", "a (2).txt", "a (3).txt", "pics/", "pics (2)/",
                                                        "pics (3)/", "pics/p.png", "pics/inner/", "pics/inner/q.txt",
                                                        "pics (2)/p.png", "pics (2)/inner/", "pics (2)/inner/q.txt",
                                                        "pics (3)/p.png", "pics (3)/inner/", "pics (3)/inner/q.txt"}));
    EXPECT_EQ(read_file(destination / "a (3).txt"), "alpha");
    EXPECT_EQ(read_file(destination / "pics (2)" / "p.png"), std::string(200000, 'p'));
    // Made here for the user: the umask's mode, not Corvila's private one.
    const auto perms = fsys::status(destination / "pics").permissions();
    // This holds as long as the umask leaves others the right to read, as 022 does.
    EXPECT_NE(perms & fsys::perms::others_read, fsys::perms::none);

    EXPECT_EQ(error_of(peer.call("POST", TO_LOCAL, to_local({}, destination))), "items is required");
}

TEST(PeerCopy, NamesThatAreNoPlainComponentStopTheCopy) {
    PeerBackend peer;
    CopySetup files;
    {
        // The device is gone at the end of this block and just its pairing remains. The 400
        // replies below therefore show that a requested name is judged before the device is
        // needed.
        SimDevice device;
        pair_device(peer, "127.0.0.1", device.port());
    }
    for (const char* name : {"..", ".", "", "a/b", "a\\b"}) {
        const auto r = peer.call("POST", TO_LOCAL,
                                 to_local({item(files.remote.path() / "a.txt", name, false)}, files.local.path()));
        EXPECT_EQ(r.status, 400) << name;
        EXPECT_EQ(error_of(r), "invalid name");
    }
    EXPECT_TRUE(tree(files.local.path()).empty());
    for (const char* mode : {"dotdot-entry", "slash-entry"}) {
        SCOPED_TRACE(mode);
        SimDevice device({mode});
        // Each mode starts another device, so the pairing with the previous one is removed before
        // pairing again.
        peer.db_exec("DELETE FROM paired_devices");
        pair_device(peer, "127.0.0.1", device.port());
        const auto destination = files.local.path() / mode;
        const auto r =
            peer.call("POST", TO_LOCAL, to_local({item(files.remote.path() / "pics", "pics", true)}, destination));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(error_of(r), "invalid name");
        // It comes last in every listing: what came before it stays, nothing was made for
        // it, and the copy ended there ("p.png" follows "inner", whose listing failed).
        EXPECT_EQ(tree(destination), (std::set<std::string>{"pics/", "pics/inner/", "pics/inner/q.txt"}));
    }
}

// Two ways to fail: the device refuses the third of five files, or it breaks off in the middle of
// one.
TEST(PeerCopy, AFailedDownloadEndsTheCopyAndLeavesNothingUnderItsName) {
    PeerBackend peer;
    CopySetup files;
    std::vector<Json> items;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "item-" + std::to_string(i);
        write_file(files.remote.path() / name, name);
        items.push_back(item(files.remote.path() / name, name, false));
    }
    {
        SimDevice device({"fail-content:item-3"});
        pair_device(peer, "127.0.0.1", device.port());
        const auto r = peer.call("POST", TO_LOCAL, to_local(items, files.local.path() / "five"));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(error_of(r), "failed to download " + (files.remote.path() / "item-3").string() + " from the device");
        // The two files before the failure stay, and the missing item-4 and item-5 show that the
        // copy did not go on to them.
        EXPECT_EQ(tree(files.local.path() / "five"), (std::set<std::string>{"item-1", "item-2"}));
    }
    {
        write_file(files.remote.path() / "long.bin", std::string(1 << 20, 'l')); // cut after 256 KiB
        SimDevice device({"reset-content"});
        // The pairing from the block above is kept; redirecting its port is enough to reach the
        // new device.
        peer.db_exec("UPDATE paired_devices SET last_port = " + std::to_string(device.port()));
        const auto r = peer.call(
            "POST", TO_LOCAL,
            to_local({item(files.remote.path() / "long.bin", "long.bin", false)}, files.local.path() / "cut"));
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_FALSE(error_of(r).empty());
        EXPECT_TRUE(tree(files.local.path() / "cut").empty()); // no partial file, no temporary one
    }
}

// The device lists a folder inside itself, so the local path grows with each level until the
// operating system refuses it. Error 36 is Linux's ENAMETOOLONG, and the copy passes it on instead
// of running without end.
TEST(PeerCopy, AFolderListingItselfEndsAtThePathLimit) {
    PeerBackend peer;
    CopySetup files;
    SimDevice device({"self-loop"});
    pair_device(peer, "127.0.0.1", device.port());
    const auto r =
        peer.call("POST", TO_LOCAL, to_local({item(files.remote.path() / "pics", "loop", true)}, files.local.path()));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(error_of(r), "File name too long (os error 36)");
}

TEST(PeerCopy, TagsComeWithTheirBlanksTrimmedUnlessTheCopyHasThemAlready) {
    PeerBackend peer;
    CopySetup files;
    const std::string remote_file = (files.remote.path() / "a.txt").string();
    // Traced through the copy: "  Beach " is stored as "Beach", "beach" is kept beside it, the
    // blank tag is dropped, and "Sun" is left out because "SUN" is there already. "äpfel" is added
    // although "Äpfel" exists, so ignoring case reaches ASCII letters only in that comparison.
    const Json tags{{remote_file, {"  Beach ", "beach", " ", "Sun", "äpfel"}}};
    SimDevice device({}, 0, {"--tags", tags.dump()});
    pair_device(peer, "127.0.0.1", device.port());
    const std::string target = (files.local.path() / "a.txt").string();
    // Rows left for that path before the copy arrives.
    peer.db_exec("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('t1', '" + target +
                 "', 'SUN', '2026-01-01T00:00:00+00:00'), ('t2', '" + target +
                 "', 'Äpfel', '2026-01-01T00:00:00+00:00')");
    ASSERT_EQ(peer.call("POST", TO_LOCAL, to_local({item(remote_file, "a.txt", false)}, files.local.path(), true)).body,
              R"({"copied":1})");
    // The rows put in beforehand are left out by id, and the row order shows the new tags in the
    // order they were stored.
    EXPECT_EQ(peer.db("SELECT group_concat(tag, '|') FROM (SELECT tag FROM file_tags WHERE path = '" + target +
                      "' AND id NOT IN ('t1', 't2') ORDER BY rowid)"),
              "Beach|beach|äpfel");
    // New rows carry ids of 36 characters, the length of a UUID as text; the two older rows have
    // short ones and are not counted.
    EXPECT_EQ(peer.db("SELECT count(*) FROM file_tags WHERE path = '" + target + "' AND length(id) = 36"), "3");
}

TEST(PeerCopy, ToRemoteJoinsPathsUploadsTheBytesAndPushesTags) {
    PeerBackend peer;
    TempDir local, remote;
    write_file(local.path() / "one.bin", std::string(70000, 'x'));
    fsys::create_directories(local.path() / "Album" / "Sub");
    write_file(local.path() / "Album" / "b.txt", "b");
    write_file(local.path() / "Album" / "Sub" / "c.txt", "c");
    const std::string album = (local.path() / "Album").string();
    // The tags belong to the folder and not to the files in it, which is why a single tag request
    // is expected later.
    peer.db_exec("INSERT INTO file_tags (id, path, tag, created_at) VALUES ('t1', '" + album +
                 "', 'trip', '2026-01-01T00:00:00+00:00'), ('t2', '" + album +
                 "', 'Summer', '2026-01-01T00:00:00+00:00')");
    // In this mode the device makes a folder under another name than requested, so uploads reach
    // the right place only if they use the path it answers with.
    SimDevice device({"mkdir-elsewhere"});
    pair_device(peer, "127.0.0.1", device.port());
    const std::string dir = remote.path().string();

    // With and without a slash at the end, the destination must lead to the same joined path. The
    // second upload goes to the name of the first and is still sent.
    for (const std::string& destination : {dir, dir + "/"})
        ASSERT_EQ(
            peer.call("POST", TO_REMOTE, to_remote({item(local.path() / "one.bin", "one.bin", false)}, destination))
                .body,
            R"({"copied":1})");
    ASSERT_EQ(peer.call("POST", TO_REMOTE, to_remote({item(album, "Album", true)}, dir, true)).body, R"({"copied":1})");

    std::vector<Json> writes, tag_posts;
    for (const auto& r : device.requests()) {
        if (r.at("path") == "/write") writes.push_back(r);
        if (r.at("path") == "/tags") tag_posts.push_back(r);
    }
    // Two uploads of one.bin and one for each of the two files in Album.
    ASSERT_EQ(writes.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(writes[i].at("query").at("path"), dir + "/one.bin");
        EXPECT_EQ(writes[i].at("body_length"), 70000);
        EXPECT_TRUE(writes[i].at("content_type").is_null());
    }
    EXPECT_EQ(read_file(remote.path() / "one.bin"), std::string(70000, 'x'));
    // Folders first, and everything below the folder the device made.
    EXPECT_EQ(writes[2].at("query").at("path"), dir + "/elsewhere-Album/elsewhere-Sub/c.txt");
    EXPECT_EQ(writes[3].at("query").at("path"), dir + "/elsewhere-Album/b.txt");
    EXPECT_EQ(read_file(remote.path() / "elsewhere-Album" / "b.txt"), "b");
    // Only the tagged folder's tags went, in whatever order SQLite reads them.
    ASSERT_EQ(tag_posts.size(), 1u);
    // The list is sorted through a reference, so `pushed` itself changes. "Summer" comes before
    // "trip" because capitals sort first by byte value.
    auto pushed = Json::parse(tag_posts[0].at("body").get<std::string>());
    auto& tags = pushed.at("tags");
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(pushed, (Json{{"path", dir + "/elsewhere-Album"}, {"tags", {"Summer", "trip"}}}));

    const auto missing = peer.call("POST", TO_REMOTE, to_remote({item(local.path() / "nope", "nope", false)}, dir));
    // The missing local file is reported with the system's own error text.
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(error_of(missing), "No such file or directory (os error 2)");
    EXPECT_EQ(error_of(peer.call("POST", TO_REMOTE, to_remote({}, dir))), "items is required");
}

// The pairing names a port that refuses connections, and the device can be found through the
// search port that it shares with the backend. The file is compared in full afterwards, so an
// upload that resumed in the middle or lost its first part would show.
TEST(PeerCopy, AnUploadIsSentAgainWholeAfterRediscoveryAndRefusalsAreNamed) {
    TempDir local, remote;
    // The 17 extra bytes keep the length from being a whole number of MiB, so the last piece is a
    // short one for any power-of-two buffer above one byte.
    const std::string bytes(3 * 1024 * 1024 + 17, 'u');
    write_file(local.path() / "big.bin", bytes);
    const std::uint16_t search_port = free_udp_port();
    PeerBackend peer(PeerSetup{.search_port = search_port});
    SimDevice device({}, search_port);
    RefusingPort old_port;
    pair_device(peer, "127.0.0.1", old_port.port());
    ASSERT_EQ(peer.call("POST", TO_REMOTE,
                        to_remote({item(local.path() / "big.bin", "big.bin", false)}, remote.path().string()))
                  .body,
              R"({"copied":1})");
    EXPECT_EQ(read_file(remote.path() / "big.bin"), bytes);

    SimDevice refusing({"html500"});
    // The stored port now leads to a device that answers with a failure. The resulting message
    // names the item and not its full path.
    peer.db_exec("UPDATE paired_devices SET last_port = " + std::to_string(refusing.port()));
    const auto r = peer.call("POST", TO_REMOTE,
                             to_remote({item(local.path() / "big.bin", "big.bin", false)}, remote.path().string()));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(error_of(r), "failed to upload big.bin to the device");
}

TEST(PeerCopy, A1GiBUploadKeepsMemoryFlat) {
    PeerBackend peer;
    TempDir local;
    const auto big = local.path() / "big.bin";
    // The comma expression creates the empty file first, because resize_file needs an existing
    // one, and then passes its path on.
    fsys::resize_file((write_file(big, ""), big), std::uintmax_t(1) << 30); // sparse: fast to read
    SimDevice device;
    pair_device(peer, "127.0.0.1", device.port());
    // Read after the setup, so that what the setup used is already part of the peak. A peak does
    // not fall, so the difference is what the upload added.
    const long before = peak_rss_kib();
    // Folder "/dev" and name "null" join to /dev/null, so the device discards the bytes and no
    // second GiB is stored.
    ASSERT_EQ(peer.call("POST", TO_REMOTE, to_remote({item(big, "null", false)}, "/dev")).body, R"({"copied":1})");
    const auto writes = device.requests();
    ASSERT_FALSE(writes.empty());
    // The length the device received shows that the whole file was sent, without which the memory
    // figure would mean nothing.
    EXPECT_EQ(writes.back().at("body_length"), std::int64_t(1) << 30);
    // The limit is 128 MiB in KiB, an eighth of the file; holding the body whole would add about 1
    // GiB.
    EXPECT_LT(peak_rss_kib() - before, 128 * 1024);
}
