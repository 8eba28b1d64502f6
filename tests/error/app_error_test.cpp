#include "db/error.hpp"
#include "error/app_error.hpp"

#include <gtest/gtest.h>

using namespace corvila;

namespace {
std::string body_of(const http::Response& r) { return std::get<std::string>(r.body); }
} // namespace

TEST(AppError, AnswersCarryTheirStatusAndACompactJsonBody) {
    struct Case {
        AppError error;
        unsigned status;
        const char* body;
    };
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
        auto r = c.error.into_response();
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(body_of(r), c.body);
    }
}

TEST(AppError, DatabaseAndFileSystemErrorsMapToTheirKinds) {
    EXPECT_EQ(body_of(AppError::from_db(db::Error::no_row()).into_response()), R"({"error":"resource not found"})");
    auto unique = AppError::from_db(db::Error::database(2067, "UNIQUE constraint failed: users.username"));
    EXPECT_EQ(unique.kind(), AppError::Kind::Internal);
    EXPECT_EQ(unique.message(), "error returned from database: (code: 2067) UNIQUE constraint failed: users.username");
    EXPECT_EQ(AppError::from_db(db::Error::pool_timed_out()).message(),
              "pool timed out while waiting for an open connection");

    struct Case {
        int error;
        AppError::Kind kind;
        const char* message;
    };
    for (const auto& c : {Case{ENOENT, AppError::Kind::NotFound, "No such file or directory (os error 2)"},
                          Case{EACCES, AppError::Kind::Forbidden, "Permission denied (os error 13)"},
                          Case{EPERM, AppError::Kind::Forbidden, "Operation not permitted (os error 1)"},
                          Case{ENOTDIR, AppError::Kind::Internal, "Not a directory (os error 20)"}}) {
        auto e = AppError::from_errno(c.error);
        EXPECT_EQ(e.kind(), c.kind) << c.message;
        EXPECT_EQ(e.message(), c.message);
    }
}

TEST(AppError, LogFormNamesTheKind) {
    EXPECT_EQ(AppError::not_found("transfer not found").to_log_string(), R"(NotFound("transfer not found"))");
    EXPECT_EQ(AppError::relayed(503, {{"error", "x"}}).to_log_string(), R"(Relayed(503, {"error":"x"}))");
}
