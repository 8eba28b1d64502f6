#include "http/json_stream.hpp"

#include "util/json_text.hpp"
#include "util/utf8.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

namespace corvila::http {

namespace {
constexpr std::size_t CHUNK = 64 * 1024;

constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;

// How many of the 8 bytes at `at` come before the first that needs escaping or a UTF-8
// check (8 when none does). A byte below n (n <= 128) shows as a high bit in
// (w - n * ONES) & ~w & HIGHS, a byte equal to c as a byte below 1 of w ^ (c * ONES);
// a borrow may mark bytes after the first such byte, never one before it.
std::size_t plain_prefix(const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    const auto below = [](std::uint64_t v, std::uint64_t n) { return (v - n * ONES) & ~v & HIGHS; };
    const std::uint64_t marked =
        (w & HIGHS) | below(w, 0x20) | below(w ^ ('"' * ONES), 1) | below(w ^ ('\\' * ONES), 1);
    static_assert(std::endian::native == std::endian::little, "borrows run towards later bytes");
    return static_cast<std::size_t>(std::countr_zero(marked)) / 8;
}
} // namespace

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
        if (has_items_.back()) out_ += ',';
        has_items_.back() = 1;
    }
}

void JsonWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    has_items_.push_back(0);
}

void JsonWriter::close(char bracket) {
    out_ += bracket;
    has_items_.pop_back();
}

// Written directly rather than through nlohmann: listings write hundreds of thousands of
// names, and this is most of their cost. Escapes only what JSON requires.
void append_json_chars(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::size_t clean = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Eight bytes at a time up to the next control, quote, backslash or byte beyond
        // ASCII: names, paths and text are mostly such runs.
        while (i + 8 <= text.size()) {
            const std::size_t plain = plain_prefix(text.data() + i);
            i += plain;
            if (plain < 8) break;
        }
        if (i >= text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t bad = 0;
            if (const std::size_t length = util::utf8_sequence_length(text.substr(i), &bad)) {
                i += length;
                continue;
            }
            out.append(text.data() + clean, i - clean);
            out += "\xEF\xBF\xBD";
            i += bad;
            clean = i;
            continue;
        }
        out.append(text.data() + clean, i - clean);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
        clean = ++i;
    }
    out.append(text.data() + clean, text.size() - clean);
}

void JsonWriter::write_string(std::string_view text) {
    out_ += '"';
    append_json_chars(out_, text);
    out_ += '"';
}

void JsonWriter::key(std::string_view name) {
    before_value();
    write_string(name);
    out_ += ':';
    after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
    before_value();
    write_string(text);
}

void JsonWriter::value(std::int64_t number) {
    before_value();
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void JsonWriter::value(std::uint64_t number) {
    before_value();
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void JsonWriter::value(double number) {
    before_value();
    out_ += util::to_json_text(nlohmann::ordered_json(number));
}

void JsonWriter::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::value(const nlohmann::ordered_json& json) {
    before_value();
    out_ += util::to_json_text(json);
}

std::string JsonWriter::take() {
    std::string piece;
    piece.swap(out_);
    return piece;
}

Response streamed_json(unsigned status, std::function<awaitable<bool>(JsonWriter&)> produce) {
    struct State {
        std::function<awaitable<bool>(JsonWriter&)> produce;
        JsonWriter writer;
        bool done = false;
    };
    auto state = std::make_shared<State>(State{std::move(produce), {}, false});
    ChunkSource next = [state]() -> awaitable<std::optional<std::string>> {
        while (!state->done && state->writer.text().size() < CHUNK)
            state->done = !co_await state->produce(state->writer);
        if (state->done && state->writer.text().empty()) co_return std::nullopt;
        co_return state->writer.take();
    };
    return Response{status, {{"content-type", "application/json"}}, std::move(next), false};
}

} // namespace corvila::http
