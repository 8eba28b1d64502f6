#pragma once
// Big JSON answers (listings, search results) written as they are produced, in chunks,
// never as one document in memory.
#include "http/response.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::http {

// Compact JSON text, token by token; commas and colons are placed by the writer. Text
// that is not UTF-8 is written with U+FFFD in place of the bad bytes.
class JsonWriter {
public:
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(std::int64_t number);
    void value(std::uint64_t number);
    void value(int number) { value(static_cast<std::int64_t>(number)); }
    void value(double number);
    void value(bool flag);
    void null();
    // A value, or null when there is none.
    template <typename T> void value(const std::optional<T>& maybe) {
        if (maybe)
            value(*maybe);
        else
            null();
    }
    // A whole small value, such as a record already turned into JSON.
    void value(const nlohmann::ordered_json& json);

    // The text, to append members already written as JSON (`"a":1,"b":2`) to the open
    // object: the comma before them is placed, and the object counts them as written.
    std::string& raw_members() {
        before_value();
        return out_;
    }

    std::string& text() { return out_; }
    // Hands over what was written so far.
    std::string take();

private:
    void open(char bracket);
    void close(char bracket);
    void before_value();
    void write_string(std::string_view text);

    std::string out_;
    std::string has_items_; // per open container, 0 or 1: short, so never on the heap
    bool after_key_ = false;
};

// Appends the characters of `text` as a JSON string holds them, without the quotes:
// escaped where JSON requires, bad UTF-8 replaced by U+FFFD. A text cut just after an
// ASCII byte escapes as its two pieces do, one after the other.
void append_json_chars(std::string& out, std::string_view text);

// One record's JSON text, written by the record's own `write_json`.
template <class Record> std::string json_text(const Record& record) {
    JsonWriter out;
    write_json(out, record);
    return out.take();
}

// A 200-style answer whose body `produce` writes into a JsonWriter, one call per piece,
// until it returns false. Pieces go out as chunks once they reach 64 KiB.
Response streamed_json(unsigned status, std::function<awaitable<bool>(JsonWriter&)> produce);

} // namespace corvila::http
