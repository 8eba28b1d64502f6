#include "embedded/test_assets.hpp"
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace corvila::shell {
namespace {

const AssetTable& table() { return embedded::test_assets; }

std::filesystem::path fixture_folder() { return std::filesystem::path(CORVILA_SOURCE_DIR) / "tests/shell/assets"; }

std::string read_fixture(std::string_view key) {
    std::ifstream in(fixture_folder() / std::filesystem::path(key).relative_path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ResolveCase {
    const char* request;
    const char* served;
};

class Resolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, ServesTheExpectedEntry) {
    const Asset* asset = resolve_asset(table(), GetParam().request);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->key, GetParam().served);
}

INSTANTIATE_TEST_SUITE_P(Paths, Resolve,
                         testing::Values(ResolveCase{"/", "/index.html"},                  // root
                                         ResolveCase{"/settings", "/index.html"},          // a route of the web UI
                                         ResolveCase{"/assets/missing.js", "/index.html"}, // never a 404
                                         ResolveCase{"/style.css", "/style.css"},          // exact hit
                                         ResolveCase{"/about", "/about.html"},             // + ".html"
                                         ResolveCase{"/docs", "/docs/index.html"},         // + "/index.html"
                                         ResolveCase{"/docs/", "/docs/index.html"},        // no doubled slash
                                         ResolveCase{"/guide", "/guide.html"},     // ".html" before "/index.html"
                                         ResolveCase{"/with%20space.js", "/with space.js"}, // decoded first
                                         ResolveCase{"/with space.js", "/with space.js"},
                                         ResolveCase{"/%zz", "/index.html"},         // bad escape: missing
                                         ResolveCase{"/about%2", "/index.html"},     // truncated escape
                                         ResolveCase{"/about%00.html", "/index.html"}, // encoded NUL
                                         ResolveCase{"/STYLE.CSS", "/index.html"}));   // keys are case-sensitive

TEST(ResolveWithoutIndex, AnswersNothing) {
    const Asset only{"/style.css", nullptr, 0, 0};
    const AssetTable no_index{&only, 1};
    EXPECT_EQ(resolve_asset(no_index, "/missing"), nullptr);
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
        {"/assets/APP.JS", "text/javascript"},           // extensions ignore case
        {"/empty.txt", "application/octet-stream"},      // not in the table
        {"/LICENSE", "application/octet-stream"},        // no extension
        {"/assets.d/readme", "application/octet-stream"}, // a dot in a folder is no extension
        {"/.html", "application/octet-stream"},          // a dot file has no extension
        {"/archive.tar.gz", "application/octet-stream"}, // only the last extension counts
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(EmbeddedTable, HoldsEveryFileSortedAndIntact) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture_folder()))
        files += entry.is_regular_file();
    ASSERT_EQ(table().entries().size(), files);

    std::string_view previous;
    for (const Asset& asset : table().entries()) {
        EXPECT_LT(previous, asset.key);
        previous = asset.key;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(asset.data) % 16, 0u) << asset.key;
        auto bytes = decompress(asset);
        ASSERT_TRUE(bytes) << asset.key;
        EXPECT_EQ(*bytes, read_fixture(asset.key)) << asset.key;
    }
    ASSERT_NE(table().find("/empty.txt"), nullptr); // a zero-byte file survives the trip
    EXPECT_EQ(table().find("/empty.txt")->raw_size, 0u);
}

TEST(Decompress, RefusesCorruptOrMisSizedBlobs) {
    const Asset& css = *table().find("/style.css");
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(decompress({css.key, junk, sizeof junk, css.raw_size}));
    EXPECT_FALSE(decompress({css.key, css.data, css.compressed_size - 1, css.raw_size})); // truncated
    EXPECT_FALSE(decompress({css.key, css.data, css.compressed_size, css.raw_size - 1})); // longer than recorded
    EXPECT_FALSE(decompress({css.key, css.data, css.compressed_size, css.raw_size + 1})); // shorter than recorded
}

} // namespace
} // namespace corvila::shell
