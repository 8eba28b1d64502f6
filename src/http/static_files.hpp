#pragma once
#include "http/request.hpp"
#include "http/response.hpp"
#include "runtime/asio.hpp"

#include <filesystem>

namespace corvila::http {

// The static folder service: the file under `root` that the request path names, for GET
// and HEAD. A folder is answered by its "index.html" when asked with a trailing "/" and
// redirected there (307) without one. Files come with their content type, byte ranges
// (206, 416) and conditions on the modification time (304, 412); the body is the open
// file, read by whoever sends it. Every answer is marked `from_static`.
awaitable<Response> serve_static(const Request& request, const std::filesystem::path& root);

// One file by its own path, answered as above for a GET or HEAD request; a folder or
// anything but a regular file is 404. Not marked `from_static`.
awaitable<Response> serve_file(const Request& request, const std::filesystem::path& file);

} // namespace corvila::http
