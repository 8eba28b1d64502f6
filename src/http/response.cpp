/*
 * Builds in-memory answers, edits their header fields and closes file descriptors when their
 * OpenFile is destroyed.
 */
#include "http/response.hpp"

#include <algorithm>
#include <unistd.h>

namespace corvila::http {

OpenFile::~OpenFile() {
    // A negative descriptor means nothing was opened, so there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

Response Response::text(unsigned status, std::string body, std::string content_type) {
    Response r{status, {{"content-type", std::move(content_type)}}, std::move(body), false};
    return r;
}

Response Response::json(unsigned status, std::string json) {
    return Response{status, {{"content-type", "application/json"}}, std::move(json), false};
}

void Response::set_header(std::string name, std::string value) {
    // Names compare without case, and the new field goes to the end of the list.
    std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

} // namespace corvila::http
