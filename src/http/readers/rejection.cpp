/*
 * Builds the answer from a copy of the text, leaving the Rejection unchanged.
 */
#include "http/readers/rejection.hpp"

#include "http/response.hpp"

namespace corvila::http {

Response Rejection::into_response() const { return Response::text(status, body, "text/plain; charset=utf-8"); }

} // namespace corvila::http
