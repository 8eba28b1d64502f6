/*
 * Tests JSON output at two levels. JsonWriter builds text from calls made in document order and
 * hands it over through take(); streamed_json runs a coroutine step again and again on one writer
 * and passes the text on in chunks. The chunks must join to a single valid document.
 */
#include "http/json_stream.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvila;
using namespace corvila::http;

TEST(JsonWriter, PlacesSeparatorsAndEscapes) {
    JsonWriter w;
    w.begin_object();
    w.key("entries");
    w.begin_array();
    w.begin_object();
    w.key("name");
    w.value("a\"b\n\xff");
    w.key("size");
    // The largest 64-bit unsigned value, which would lose digits if it went through a double.
    w.value(std::uint64_t{18446744073709551615u});
    w.key("is_dir");
    w.value(false);
    w.key("modified_at");
    w.null();
    w.end_object();
    w.value(nlohmann::ordered_json{{"x", 1}});
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("n");
    w.value(-3);
    w.end_object();
    EXPECT_EQ(w.take(),
              "{\"entries\":[{\"name\":\"a\\\"b\\n\xEF\xBF\xBD\",\"size\":18446744073709551615,\"is_dir\":false,"
              "\"modified_at\":null},{\"x\":1},[]],\"n\":-3}");
}

// Every byte that needs care, at every place in and across the 8-byte steps, among
// bytes at the edges of what needs none (space, DEL).
TEST(JsonWriter, EscapesAsNlohmannWhereverTheByteFalls) {
    const std::vector<std::string> specials = {
        "\"", "\\", "\n", "\t", "\x01", "\x1f", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xff", "\x7f \"\x7f"};
    for (const std::string& special : specials) {
        // Offsets 0 to 17 cover two full 8-byte steps and the start of a third. The second copy
        // follows nine bytes after the first, so it falls at another place within a step.
        for (std::size_t at = 0; at < 18; ++at) {
            const std::string text = std::string(at, ' ') + special + std::string(9, '\x7f') + special;
            JsonWriter w;
            w.value(text);
            EXPECT_EQ(w.take(),
                      nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                << "at " << at;
        }
    }
}

TEST(JsonStream, ABigListingGoesOutInChunksThatJoinToOneDocument) {
    constexpr int ITEMS = 20000;
    // The counter lives in the closure and so survives between calls. Returning true asks for
    // another call; the call that writes the last item also closes the array and returns false.
    auto response = streamed_json(200, [i = 0](JsonWriter& w) mutable -> awaitable<bool> {
        if (i == 0) w.begin_array();
        if (i < ITEMS) w.value("item number " + std::to_string(i++));
        if (i == ITEMS) {
            w.end_array();
            co_return false;
        }
        co_return true;
    });
    auto& next = std::get<ChunkSource>(response.body);
    asio::io_context io;
    auto pieces = asio::co_spawn(
        io,
        [&]() -> awaitable<std::vector<std::string>> {
            std::vector<std::string> all;
            while (auto piece = co_await next())
                all.push_back(std::move(*piece));
            co_return all;
        }(),
        asio::use_future);
    io.run();
    auto chunks = pieces.get();
    ASSERT_GT(chunks.size(), 2u);
    std::string whole;
    for (auto& c : chunks) {
        // An item takes at most 20 bytes with quotes and comma, so 64 spare bytes cover the one
        // that crosses the 65536 mark.
        EXPECT_LE(c.size(), 65536u + 64u);
        whole += c;
    }
    auto parsed = nlohmann::json::parse(whole);
    ASSERT_EQ(parsed.size(), static_cast<std::size_t>(ITEMS));
    EXPECT_EQ(parsed.back(), "item number 19999");
}
