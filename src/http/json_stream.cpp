#include "http/json_stream.hpp"

#include "http/json.hpp"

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

void JsonWriter::write_string(std::string_view text) {
    out_ += to_json_text(nlohmann::ordered_json(std::string(text)));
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
    out_ += to_json_text(nlohmann::ordered_json(number));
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
    out_ += to_json_text(json);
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
        while (!state->done && state->writer.text().size() < CHUNK) state->done = !co_await state->produce(state->writer);
        if (state->done && state->writer.text().empty()) co_return std::nullopt;
        co_return state->writer.take();
    };
    return Response{status, {{"content-type", "application/json"}}, std::move(next), false};
}

} // namespace corvila::http
