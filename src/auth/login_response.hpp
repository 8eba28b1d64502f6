#pragma once
#include <string>

namespace corvila::auth {

// The answer of every route that signs a user in: {"token","username"}.
struct LoginResponse {
    std::string token;    // the local session token
    std::string username; // of the local row, not the text typed
};

} // namespace corvila::auth
