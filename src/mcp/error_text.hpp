#pragma once
#include "error/app_error.hpp"

#include <string>

namespace corvila::mcp {

// An error as one line for an assistant or a status list: Internal as "server error: {}",
// a relayed answer as "{code} {phrase}: {compact json}", anything else as its message.
std::string setup_error_text(const AppError& error);

} // namespace corvila::mcp
