/*
 * Pins how AppError turns an errno value into a kind and a message, and how it is written to the
 * log.
 */
#include "error/app_error.hpp"

#include <gtest/gtest.h>

using namespace corvila;

TEST(AppError, FileSystemErrorsMapToTheirKinds) {
    struct Case {
        int error;
        AppError::Kind kind;
        const char* message;
    };
    // The two permission errors share a kind, and ENOTDIR shows a code that ends up as Internal.
    // Texts and numbers are those of Linux.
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
    // A relayed error logs its status and its JSON body in compact form.
    EXPECT_EQ(AppError::relayed(503, {{"error", "x"}}).to_log_string(), R"(Relayed(503, {"error":"x"}))");
}
