#include "http/json_stream.hpp"

#include "util/json_text.hpp"
#include "util/utf8.hpp"

#include <memory>

namespace corvila::http {

namespace {
constexpr std::size_t CHUNK = 64 * 1024;
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
        if (has_items_.back()) out_ += ',';
        has_items_.back() = true;
    }
}

void JsonWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    has_items_.push_back(false);
}

void JsonWriter::close(char bracket) {
    out_ += bracket;
    has_items_.pop_back();
}

// Written directly rather than through nlohmann: listings write hundreds of thousands of
// names, and this is most of their cost. Escapes only what JSON requires.
void JsonWriter::write_string(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out_ += '"';
    std::size_t clean = 0;
    for (std::size_t i = 0; i < text.size();) {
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
            out_.append(text.data() + clean, i - clean);
            out_ += "\xEF\xBF\xBD";
            i += bad;
            clean = i;
            continue;
        }
        out_.append(text.data() + clean, i - clean);
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '\b':
            out_ += "\\b";
            break;
        case '\f':
            out_ += "\\f";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\r':
            out_ += "\\r";
            break;
        case '\t':
            out_ += "\\t";
            break;
        default:
            out_ += "\\u00";
            out_ += HEX[c >> 4];
            out_ += HEX[c & 15];
        }
        clean = ++i;
    }
    out_.append(text.data() + clean, text.size() - clean);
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
    out_ += std::to_string(number);
}

void JsonWriter::value(std::uint64_t number) {
    before_value();
    out_ += std::to_string(number);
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
