/*
 * Reads the parts of a request that need no record type: a path parameter, the content type and
 * the raw body. Each refusal is a thrown Rejection, and read_json calls the last two in that
 * order.
 */
#include "http/readers/readers.hpp"

#include "http/readers/content_type.hpp"
#include "http/readers/form.hpp"
#include "util/utf8.hpp"

namespace corvila::http {

std::string read_path_param(const Request& request, std::string_view name) {
    // Decoding comes before the UTF-8 check because the escapes can produce the bad bytes: "%FF"
    // is plain ASCII until decoded.
    std::string value = percent_decode(request.param(name));
    if (!util::is_valid_utf8(value)) throw Rejection(400, "Invalid URL: Invalid UTF-8 in `" + std::string(name) + "`");
    return value;
}

void require_json_content_type(const Request& request) {
    auto content_type = request.header("content-type");
    if (!content_type || !is_json_content_type(*content_type))
        throw Rejection(415, "Expected request with `Content-Type: application/json`");
}

awaitable<std::string> read_raw_body(Request& request, std::size_t limit) {
    // A request without a body source reads as empty text, not as a failure.
    if (!request.body) co_return std::string();
    BodyRead read = co_await request.body->read_all(limit);
    switch (read.status) {
    case BodyRead::Status::ok:
        co_return std::move(read.bytes);
    case BodyRead::Status::too_large:
        throw Rejection(413, "Failed to buffer the request body: length limit exceeded");
    case BodyRead::Status::failed:
        break;
    }
    throw Rejection(400, "Failed to buffer the request body: " + read.error);
}

} // namespace corvila::http
