#pragma once
// Password hashing off the io threads: each hash takes ~30 ms and 19 MiB.
#include "runtime/asio.hpp"

#include <string>

namespace corvila::auth {

// hash_password on the blocking pool; throws what it throws.
awaitable<std::string> hash_password_async(std::string password);

// verify_password on the blocking pool.
awaitable<bool> verify_password_async(std::string password, std::string phc);

} // namespace corvila::auth
