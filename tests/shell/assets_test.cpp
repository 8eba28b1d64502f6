/*
 * Tests how a request path is turned into an embedded asset, how its content type is chosen, and
 * whether the embedded copies match the fixture files on disk. The table is generated from the
 * same folder that the tests read, so the fixtures serve as the reference for count and content. A
 * request goes through resolve_asset to an entry; the entry's key gives the type and decompress
 * gives its bytes.
 */
#include "embedded/test_assets.hpp"
#include "platform/shell/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

namespace corvila::shell {
namespace {

const AssetTable& table() { return embedded::test_assets; }

std::filesystem::path fixture_folder() { return std::filesystem::path(CORVILA_SOURCE_DIR) / "tests/shell/assets"; }

// The key starts with a slash, and appending an absolute path would replace the folder, so
// relative_path drops the slash first. Binary mode keeps the bytes as they are on disk. A file
// that cannot be opened reads as an empty string.
std::string read_fixture(std::string_view key) {
    std::ifstream in(fixture_folder() / std::filesystem::path(key).relative_path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ResolveCase {
    // It becomes part of a GoogleTest name, so it must be unique in the suite and made of letters,
    // digits or underscores.
    const char* name; // the test's, so a failure says which case
    const char* request;
    const char* served;
};

// GoogleTest finds this by its name and parameter type and uses it to describe the case; without
// it the struct would be shown as raw bytes.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.request << " -> " << c.served; }

class Resolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, ServesTheExpectedEntry) {
    const Asset* asset = resolve_asset(table(), GetParam().request);
    // Fatal, because the next check reads through the pointer.
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->key, GetParam().served);
}

// The decoded path is tried as it stands, then with ".html", then with "/index.html", and last
// comes the root page. So "/docs" ends at "/docs/index.html", and "/guide" stops one step earlier
// at "/guide.html". A broken escape or an encoded NUL goes straight to the root page:
// "/about%00.html" must not be cut to "/about", which would serve "/about.html".
INSTANTIATE_TEST_SUITE_P(Paths, Resolve,
                         testing::Values(ResolveCase{"Root", "/", "/index.html"},
                                         ResolveCase{"RouteOfTheWebUi", "/settings", "/index.html"},
                                         ResolveCase{"MissingFileIsNeverA404", "/assets/missing.js", "/index.html"},
                                         ResolveCase{"ExactHit", "/style.css", "/style.css"},
                                         ResolveCase{"AddsHtml", "/about", "/about.html"},
                                         ResolveCase{"AddsIndexHtml", "/docs", "/docs/index.html"},
                                         ResolveCase{"TrailingSlashNotDoubled", "/docs/", "/docs/index.html"},
                                         ResolveCase{"HtmlBeforeIndexHtml", "/guide", "/guide.html"},
                                         ResolveCase{"DecodedFirst", "/with%20space.js", "/with space.js"},
                                         ResolveCase{"RawSpace", "/with space.js", "/with space.js"},
                                         ResolveCase{"BadEscapeCountsAsMissing", "/%zz", "/index.html"},
                                         ResolveCase{"TruncatedEscape", "/about%2", "/index.html"},
                                         ResolveCase{"EncodedNul", "/about%00.html", "/index.html"},
                                         ResolveCase{"KeysAreCaseSensitive", "/STYLE.CSS", "/index.html"}),
                         [](const testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

TEST(ResolveWithoutIndex, AnswersNothing) {
    // The entry has no data and zero sizes, which is enough because resolving looks at keys alone.
    const Asset only{"/style.css", nullptr, 0, 0};
    const AssetTable no_index{&only, 1};
    EXPECT_EQ(resolve_asset(no_index, "/missing"), nullptr);
    // Compares addresses: the answer points at the caller's entry, so that entry must outlive the
    // use of the result.
    EXPECT_EQ(resolve_asset(no_index, "/style.css"), &only);
}

TEST(ContentType, FollowsTheServedExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/app-1a2b.js", "text/javascript"},
        {"/assets/worker.mjs", "text/javascript"},
        {"/assets/index.css", "text/css"},
        {"/logo.svg", "image/svg+xml"},
        {"/assets/ort.wasm", "application/wasm"},
        {"/assets/Inter.ttf", "font/ttf"},
        {"/manifest.json", "application/json"},
        {"/icon.png", "image/png"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        {"/assets/APP.JS", "text/javascript"},            // extensions ignore case
        {"/empty.txt", "application/octet-stream"},       // not in the table
        {"/LICENSE", "application/octet-stream"},         // no extension
        {"/assets.d/readme", "application/octet-stream"}, // a dot in a folder is no extension
        {"/.html", "application/octet-stream"},           // a dot file has no extension
        {"/archive.tar.gz", "application/octet-stream"},  // only the last extension counts
    };
    for (const auto& [key, type] : cases)
        EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(EmbeddedTable, HoldsEveryFileSortedAndIntact) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture_folder()))
        files += entry.is_regular_file();
    ASSERT_EQ(table().entries().size(), files);

    std::string_view previous;
    for (const Asset& asset : table().entries()) {
        // Strictly smaller, so this rules out duplicate keys as well as wrong order. The empty
        // start value is below any key.
        EXPECT_LT(previous, asset.key);
        previous = asset.key;
        // The compressed data of each entry must start at a multiple of 16.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(asset.data) % 16, 0u) << asset.key;
        auto bytes = decompress(asset);
        ASSERT_TRUE(bytes) << asset.key;
        // Together with the equal counts and distinct keys, this ties each entry to its own file.
        EXPECT_EQ(*bytes, read_fixture(asset.key)) << asset.key;
    }
    ASSERT_NE(table().find("/empty.txt"), nullptr); // a zero-byte file survives the trip
    EXPECT_EQ(table().find("/empty.txt")->raw_size, 0u);
}

TEST(Decompress, RefusesCorruptOrMisSizedBlobs) {
    const Asset& css = *table().find("/style.css");
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    // The fields are key, data, compressed size and raw size. Only the data is wrong here, while
    // the last two calls pass an intact blob with a raw size off by one: the output must have
    // exactly the recorded length.
    EXPECT_FALSE(decompress({css.key, junk, sizeof junk, css.raw_size}));
    EXPECT_FALSE(decompress({css.key, css.data, css.compressed_size - 1, css.raw_size})); // truncated
    EXPECT_FALSE(decompress({css.key, css.data, css.compressed_size, css.raw_size - 1})); // longer than recorded
    EXPECT_FALSE(decompress({css.key, css.data, css.compressed_size, css.raw_size + 1})); // shorter than recorded
}

} // namespace
} // namespace corvila::shell
