#pragma once
#include <string_view>

namespace corvila::shell {

// Event names look like "peer://pairing-request": letters, digits and "/:_-", at least one.
constexpr bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '/' && c != ':' && c != '_' && c != '-') return false;
    }
    return true;
}

} // namespace corvila::shell
