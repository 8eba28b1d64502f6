#pragma once
#include <string>
#include <string_view>

namespace corvila::auth {

// A new Argon2id hash of `password` (its bytes as given, nothing trimmed) with a fresh
// salt: "$argon2id$v=19$m=19456,t=2,p=1$<22 chars>$<43 chars>". Throws AppError
// Internal with the hashing library's message. Takes ~30 ms and 19 MiB: run it through
// co_blocking, never on an io thread.
std::string hash_password(std::string_view password);

// Whether `password` matches `phc`, any Argon2 PHC string with its own settings. Every
// problem (empty, not PHC, settings Argon2 refuses) is false; never throws. As slow as
// hashing: co_blocking.
bool verify_password(std::string_view password, std::string_view phc) noexcept;

} // namespace corvila::auth
