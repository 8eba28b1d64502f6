/*
 * Converts between bytes and unpadded Base64 text in either of two alphabets. Both directions run
 * a bit accumulator: encoding takes in 8 bits and gives out 6 at a time, decoding does the
 * reverse. The decoding tables are built at compile time from the same strings the encoder
 * indexes, so the two directions agree on each character's value.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace corvila::util {

namespace {

constexpr std::string_view STANDARD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view chars(Base64 alphabet) { return alphabet == Base64::standard ? STANDARD : URL; }

// Character -> 6-bit value, -1 for characters outside the alphabet.
using Table = std::array<std::int8_t, 256>;
constexpr Table make_table(std::string_view alphabet) {
    Table t{};
    // Zero is the value of 'A', so entries left at zero would make foreign characters decode as
    // 'A'.
    for (auto& v : t)
        v = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr Table STANDARD_TABLE = make_table(STANDARD);
constexpr Table URL_TABLE = make_table(URL);

} // namespace

std::string base64_encode(std::string_view bytes, Base64 alphabet) {
    const auto digits = chars(alphabet);
    std::string out;
    // This is the exact text length, rounded up: 1 byte gives 2 characters, 2 give 3, 3 give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += digits[(acc >> bits) & 0x3f];
        }
    }
    // The last bits are padded with zeros on the right: the single byte 0x4D leaves 01, which
    // becomes 010000, so the text is "TQ".
    if (bits > 0) out += digits[(acc << (6 - bits)) & 0x3f];
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64 alphabet) {
    // A lone last character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    const Table& table = alphabet == Base64::standard ? STANDARD_TABLE : URL_TABLE;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        int v = table[c];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // Left-over bits must be zero, else two texts would decode to the same bytes.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

} // namespace corvila::util
