#pragma once
// Base64 without padding, in the two alphabets tokens and password hashes use, with a
// decoder that accepts exactly one text per byte string.
#include <optional>
#include <string>
#include <string_view>

namespace corvila::util {

enum class Base64 {
    standard, // A-Z a-z 0-9 + /  (PHC salts and hashes)
    url,      // A-Z a-z 0-9 - _  (session tokens)
};

std::string base64_encode(std::string_view bytes, Base64 alphabet);

// The bytes of `text`, or nullopt unless it is the exact text base64_encode gives for
// them: only the alphabet's characters, no "=", a length that is not 1 more than a
// multiple of 4, and zero bits in the unused low bits of the last character.
std::optional<std::string> base64_decode(std::string_view text, Base64 alphabet);

} // namespace corvila::util
