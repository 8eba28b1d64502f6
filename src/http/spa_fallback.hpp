#pragma once
#include "http/response.hpp"

#include <filesystem>

namespace corvila::http {

// The page fallback around everything: a 404 of the static folder service for a path
// outside "/api" becomes the start page, so the web UI's own paths load it. The start
// page is read anew each time; when it cannot be read the 404 stands.
awaitable<Response> spa_fallback(Request& request, const Handler& next, const std::filesystem::path& start_page);

} // namespace corvila::http
