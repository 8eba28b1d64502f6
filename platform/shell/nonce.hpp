#pragma once
#include <string>
#include <string_view>

namespace corvila::shell {

// 128 random bits in hex, made once per process; only the app's pages learn it, from
// their script. Never logged.
class Nonce {
public:
    Nonce();
    const std::string& hex() const { return hex_; }
    // In constant time.
    bool matches(std::string_view candidate) const;

private:
    std::string hex_;
};

} // namespace corvila::shell
