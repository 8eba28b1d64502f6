/*
 * Checks how an AppError becomes an HTTP response: each case goes through http::error_response,
 * and its status, content type and exact body bytes are compared.
 */
#include "http/error_response.hpp"

#include <gtest/gtest.h>

using namespace corvila;

namespace {
// std::get throws if the body holds another alternative, so a response that is not plain text
// fails the test.
std::string body_of(const http::Response& r) { return std::get<std::string>(r.body); }
} // namespace

TEST(ErrorResponse, AnswersCarryTheirStatusAndACompactJsonBody) {
    struct Case {
        AppError error;
        unsigned status;
        const char* body;
    };
    // A relayed error keeps its given status and JSON as they are, even null. In messages, quotes,
    // backslashes and control bytes are escaped, é stays as UTF-8, and the invalid byte 0xFF
    // becomes U+FFFD.
    const Case cases[] = {
        {AppError::not_found("transfer not found"), 404, R"({"error":"transfer not found"})"},
        {AppError::bad_request("b"), 400, R"({"error":"b"})"},
        {AppError::unauthorized("u"), 401, R"({"error":"u"})"},
        {AppError::conflict("c"), 409, R"({"error":"c"})"},
        {AppError::forbidden("f"), 403, R"({"error":"f"})"},
        {AppError::internal("i"), 500, R"({"error":"i"})"},
        {AppError::email_not_verified("m"), 403, R"({"error":"m","code":"email_not_verified"})"},
        {AppError::relayed(503, {{"error", "x"}, {"code", "cloud_unreachable"}}), 503,
         R"({"error":"x","code":"cloud_unreachable"})"},
        {AppError::relayed(422, nullptr), 422, "null"},
        {AppError::internal("q\"b\\s\x01 é"), 500, "{\"error\":\"q\\\"b\\\\s\\u0001 é\"}"},
        {AppError::internal("bad \xff byte"), 500, "{\"error\":\"bad \xEF\xBF\xBD byte\"}"},
    };
    for (const auto& c : cases) {
        auto r = http::error_response(c.error);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(body_of(r), c.body);
    }
}
