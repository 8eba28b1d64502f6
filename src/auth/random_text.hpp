#pragma once
#include <cstddef>
#include <string>

namespace corvila::auth {

// `count` characters drawn independently and uniformly from A-Z a-z 0-9 by the
// secure random source. Throws AppError::internal when it has no bytes.
std::string random_alphanumeric(std::size_t count);

} // namespace corvila::auth
