#include "ai/clip.hpp"
#include "ai/download_state.hpp"
#include "ai/downloads.hpp"
#include "ai_fixture.hpp"
#include "support/files.hpp"
#include "support/http_test_server.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace corvila;
using testing::HasSubstr;
namespace stdfs = std::filesystem;

namespace {

// Lower-case hex, two digits per byte, so 64 characters. The lower case matters, because the
// mismatch message is compared with this text as it stands.
std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Fills size with the real digest length, which is shorter than the buffer, so the loop below
    // must stop at size.
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < size; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// One archive member. A non-empty link target makes it a symbolic link, and otherwise it is a
// regular file.
struct Entry {
    std::string path;
    std::string content;       // for files
    std::string link_target{}; // set: a symbolic link
};

// A gzip-compressed tar archive of the entries, written by libarchive.
void write_archive(const stdfs::path& path, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // Fatal assertions return from the current function, which is why this helper returns void.
    // They do not stop the calling test.
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        if (e.link_target.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0755);
            // A tar header carries the length of the data, so the size has to be known before the
            // header is written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        } else {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.link_target.c_str());
        }
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
        // Links and empty files have a header and no data.
        if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the tar and gzip streams. The archive must not be read or hashed
    // before this.
    archive_write_close(a);
    archive_write_free(a);
}

const std::string PREFIX = "onnxruntime-linux-x64-1.20.0/";

// The release's layout: the library, its links, the providers library and headers.
std::vector<Entry> release_layout(const std::string& library) {
    // Only the fully versioned name holds the library's bytes. The shorter names are links that
    // lead to it one after the other, so an installer that took one of them would get no content.
    return {{PREFIX + "include/onnxruntime_c_api.h", "/* header */\n"},
            {PREFIX + "lib/libonnxruntime.so", "", "libonnxruntime.so.1"},
            {PREFIX + "lib/libonnxruntime.so.1", "", "libonnxruntime.so.1.20.0"},
            {PREFIX + "lib/libonnxruntime.so.1.20.0", library},
            {PREFIX + "lib/libonnxruntime_providers_shared.so", "providers"}};
}

// An archive path and an empty models folder side by side in a temporary folder. The dir member
// has to stay first, because members are initialised in declaration order and the other two paths
// are built from it.
struct Installed {
    test::TempDir dir;
    stdfs::path archive = dir / "onnxruntime-runtime.tgz";
    stdfs::path models = dir / "ai_models";
    Installed() { stdfs::create_directories(models); }
    // Writes the archive, then installs it. Without a pin the digest of the file just written is
    // used, so the checksum passes and the outcome depends on the contents alone. The result is
    // the failure's message, or "no failure".
    std::string install(const std::vector<Entry>& entries, std::optional<std::string> pin = std::nullopt) {
        write_archive(archive, entries);
        return test::failure_text(
            [&] { ai::install_onnx_runtime(archive, models, pin ? *pin : sha256(test::read_text(archive))); });
    }
};

} // namespace

// The library is found by the last part of the member's name, must be a regular file, and must not
// lie inside a .dSYM folder. The output name is fixed, so a path in the archive cannot steer where
// the bytes go.
TEST(InstallRuntime, ArchivesOfEveryShape) {
    // The literal is split because a hex escape takes in as many hex digits as follow, and the E
    // of ELF would count as one.
    const std::string lib = "\x7f"
                            "ELF fake library bytes";
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string error; // empty: installs `lib`
    };
    const std::string missing = "libonnxruntime.so.1.20.0 not found in onnxruntime release archive";
    // The debug-symbols-first case shows that a skipped member does not end the search. The link
    // case shows that a matching name is not enough when the member is a link.
    const std::vector<Case> cases{
        {"release layout", release_layout(lib), ""},
        {"debug symbols only",
         {{PREFIX + "lib/onnxruntime.dSYM/Contents/Resources/DWARF/libonnxruntime.so.1.20.0", lib}},
         missing},
        {"debug symbols first",
         {{"x.dSYM/libonnxruntime.so.1.20.0", "debug"}, {PREFIX + "lib/libonnxruntime.so.1.20.0", lib}},
         ""},
        {"a link of that name only", {{PREFIX + "lib/libonnxruntime.so.1.20.0", "", "/etc/passwd"}}, missing},
        {"a climbing name lands under our own name", {{"../../libonnxruntime.so.1.20.0", lib}}, ""},
        {"no library at all", {{PREFIX + "README.md", "read me"}}, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installed at;
        EXPECT_EQ(at.install(c.entries), c.error.empty() ? "no failure" : c.error);
        if (c.error.empty()) {
            EXPECT_EQ(test::read_text(at.models / "libonnxruntime.so"), lib);
            // The owner's execute bit must be set on the installed file.
            EXPECT_EQ(stdfs::status(at.models / "libonnxruntime.so").permissions() & stdfs::perms::owner_exec,
                      stdfs::perms::owner_exec);
        } else {
            EXPECT_FALSE(stdfs::exists(at.models / "libonnxruntime.so"));
        }
        // Only the one file is written, nowhere but in the models folder.
        std::vector<stdfs::path> written;
        // Walks everything under the temporary folder, so a leftover partial file or a stray
        // member raises the count and fails the case.
        for (const auto& e : stdfs::recursive_directory_iterator(at.dir.path()))
            written.push_back(e.path());
        const std::size_t expected = c.error.empty() ? 3 : 2; // archive, models folder, library
        EXPECT_EQ(written.size(), expected);
    }
}

// The digest is compared before anything is unpacked. The archive here is a good one, so a refusal
// can come only from the pin.
TEST(InstallRuntime, NothingUnpackedWithoutTheRightDigest) {
    Installed at;
    write_archive(at.archive, release_layout("library"));
    const std::string actual = sha256(test::read_text(at.archive));
    const std::string wrong(64, 'a');
    // The message quotes the expected digest first and the actual one second.
    EXPECT_EQ(test::failure_text([&] { ai::install_onnx_runtime(at.archive, at.models, wrong); }),
              "onnx runtime archive checksum mismatch: expected " + wrong + ", got " + actual);
    EXPECT_EQ(test::failure_text([&] { ai::install_onnx_runtime(at.archive, at.models, ""); }),
              "no SHA-256 pinned for the onnx runtime archive");
    // Checked after the refusals and before the successful install below, which does create this
    // file.
    EXPECT_FALSE(stdfs::exists(at.models / "libonnxruntime.so"));
    // Upper-case hex is the same digest.
    std::string upper = actual;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(test::failure_text([&] { ai::install_onnx_runtime(at.archive, at.models, upper); }), "no failure");

    // A corrupt archive whose digest is pinned: libarchive's text, nothing installed.
    Installed bad;
    // Half the archive is cut off and one byte is flipped. The pin is then taken from the damaged
    // bytes, so the checksum passes and the failure has to come from unpacking.
    std::string bytes = test::read_text(at.archive);
    bytes.resize(bytes.size() / 2);
    bytes[20] ^= 0x55;
    std::ofstream(bad.archive, std::ios::binary) << bytes;
    const std::string error =
        test::failure_text([&] { ai::install_onnx_runtime(bad.archive, bad.models, sha256(bytes)); });
    // The wording belongs to libarchive, so the test asks only that there is a failure.
    EXPECT_NE(error, "no failure");
    EXPECT_FALSE(stdfs::exists(bad.models / "libonnxruntime.so"));
    // An iterator equal to the end iterator means an empty folder: not even a temporary file may
    // remain.
    EXPECT_EQ(stdfs::directory_iterator(bad.models), stdfs::directory_iterator());
}

// The new library must arrive as a new file that takes over the name. If the installer wrote into
// the existing file, the hard link, which shares its contents, would read "new library" as well.
TEST(InstallRuntime, ReplacesTheOldLibraryWithoutTouchingItsBytes) {
    Installed at;
    std::ofstream(at.models / "libonnxruntime.so") << "old library";
    // A second name for the old file: a process that mapped it still sees these bytes.
    stdfs::create_hard_link(at.models / "libonnxruntime.so", at.dir / "mapped");
    EXPECT_EQ(at.install(release_layout("new library")), "no failure");
    EXPECT_EQ(test::read_text(at.models / "libonnxruntime.so"), "new library");
    EXPECT_EQ(test::read_text(at.dir / "mapped"), "old library");
}

// Download, digest, install, load and tag: the release layout around the real library.
TEST(RuntimeDownload, FromTheHostToATaggedImage) {
    test::TempDir served;
    write_archive(served / "release.tgz", release_layout(test::read_text(CORVILA_ONNXRUNTIME_SO)));
    const std::string archive = test::read_text(served / "release.tgz");
    // The handler refers to archive by reference, so that string is declared before the server and
    // outlives it. Any other path is answered with 404, which would show up as a failed download.
    test::HttpTestServer server([&](const test::RecordedRequest& r) -> test::CannedAnswer {
        if (r.target == "/release.tgz") return {200, {}, archive};
        if (r.target == "/model.onnx") return {200, {}, test::read_text(test::STANDIN_MODELS / "clip_standin.onnx")};
        return {404, {}, ""};
    });
    test::AiFixture fx;
    auto config = ai::default_ai_config();
    // One server plays both hosts, and the two paths tell the requests apart.
    config.runtime_host = config.model_host = "http://127.0.0.1:" + std::to_string(server.port());
    config.runtime_archive_path = "/release.tgz";
    // The archive is built anew by the test, so its digest has to be computed here instead of
    // being a constant.
    config.runtime_archive_sha256 = sha256(archive);
    config.model_path = "/model.onnx";
    auto state = fx.make_state(false, false, config);

    asio::io_context io;
    // The work goes onto the io context and is carried out by run(), which returns when nothing is
    // left to do. The statuses are therefore final when they are read.
    ai::ensure_clip_model(io.get_executor(), state); // fetches the runtime first
    io.run();
    EXPECT_EQ(ai::model_status(state.shared->runtime_download).kind, ai::ModelStatus::Kind::ready);
    // Fatal, because tagging needs the model. The record's error text is printed to show which
    // step failed.
    ASSERT_EQ(ai::model_status(state.shared->clip_download).kind, ai::ModelStatus::Kind::ready)
        << ai::model_status(state.shared->clip_download).error;
    // Compares the installed bytes with the real library, which covers transfer, unpacking and
    // renaming in one go.
    EXPECT_EQ(test::read_text(fx.models / "libonnxruntime.so"), test::read_text(CORVILA_ONNXRUNTIME_SO));
    EXPECT_TRUE(stdfs::exists(fx.models / "onnxruntime-runtime.tgz")); // kept
    EXPECT_FALSE(stdfs::exists(fx.models / "onnxruntime-runtime.part"));
    // The CLIP record counted the model last.
    EXPECT_EQ(state.shared->clip_download.total, stdfs::file_size(test::STANDIN_MODELS / "clip_standin.onnx"));

    test::write_solid(fx.dir / "a.webp", 64, 48, {90, 160, 30});
    // Tagging has to run on the library and model that were just fetched, as the state was made
    // without them. The count is bounded at eight; which tags come out is not tested.
    EXPECT_LE(ai::tag_image(state, fx.dir / "a.webp").size(), 8u);
}
