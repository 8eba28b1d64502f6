#pragma once
// The request readers of route operations. Each yields its value or throws a Rejection,
// whose answer is the request's answer; the operation then never runs.
#include "http/readers/json_parse.hpp"
#include "http/readers/query_parse.hpp"
#include "http/readers/rejection.hpp"
#include "http/request.hpp"
#include "runtime/asio.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvila::http {

// The path parameter `name`, percent-decoded ("+" and "%2F" stay inside the value).
// Rejection 400 "Invalid URL: Invalid UTF-8 in `name`" when the bytes are not UTF-8.
// A decoded NUL is kept: it is text.
std::string read_path_param(const Request& request, std::string_view name);

// The query string as the record R (see parse_query): Rejection 400.
template <Described R> R read_query(const Request& request) { return parse_query<R>(request.query()); }

// Rejection 415 "Expected request with `Content-Type: application/json`" unless the
// request declares a JSON content type. Looks at the headers only.
void require_json_content_type(const Request& request);

// The whole body as sent, at most `limit` bytes, whatever its content type.
// Rejection 413 "Failed to buffer the request body: length limit exceeded" beyond the
// limit, 400 "Failed to buffer the request body: " + the error when reading fails.
awaitable<std::string> read_raw_body(Request& request, std::size_t limit = BODY_LIMIT);

// A JSON body as R: the content type is checked before the body is read (415), then
// read_raw_body (413, 400), then parse_json (400, 422).
template <typename R> awaitable<R> read_json(Request& request, std::size_t limit = BODY_LIMIT) {
    require_json_content_type(request);
    std::string body = co_await read_raw_body(request, limit);
    co_return parse_json<R>(body);
}

// read_json that never rejects: any rejection, 413 included, makes the body absent.
template <typename R> awaitable<std::optional<R>> read_optional_json(Request& request) {
    try {
        co_return co_await read_json<R>(request);
    } catch (const Rejection&) {}
    co_return std::nullopt;
}

} // namespace corvila::http
