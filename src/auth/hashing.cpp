#include "auth/hashing.hpp"

#include "auth/password.hpp"
#include "runtime/co_blocking.hpp"

namespace corvila::auth {

awaitable<std::string> hash_password_async(std::string password) {
    // By reference: this frame outlives the job (see co_blocking).
    auto job = [&password] { return hash_password(password); };
    co_return co_await co_blocking(std::move(job));
}

awaitable<bool> verify_password_async(std::string password, std::string phc) {
    auto job = [&password, &phc] { return verify_password(password, phc); };
    co_return co_await co_blocking(std::move(job));
}

} // namespace corvila::auth
