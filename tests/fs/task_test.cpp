/*
 * Runs functions through run_blocking and checks what reaches the awaiting side: a value comes
 * back as it is, an AppError keeps its message, and another exception turns into a numbered task
 * text.
 */
#include "fs/task.hpp"
#include "http/readers/rejection.hpp"
#include "support/run_async.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace corvila;

namespace {
AppError failure_of(std::function<int()> fn) {
    try {
        test::run(fs::run_blocking(fn));
    } catch (const AppError& e) {
        return e;
    }
    // A function that throws nothing must not pass for a failure.
    throw std::runtime_error("no AppError");
}
} // namespace

TEST(BlockingTask, FailuresBecomeTaskTexts) {
    EXPECT_EQ(test::run(fs::run_blocking([] { return 7; })), 7);
    // The quotes in "boom" come back escaped in the message.
    const AppError panicked = failure_of([]() -> int { throw std::runtime_error("boom \"x\""); });
    EXPECT_EQ(panicked.status(), 500u);
    EXPECT_TRUE(std::regex_match(panicked.message(), std::regex(R"(task \d+ panicked with message "boom \\"x\\"")")))
        << panicked.message();
    // An int carries no text, so the message ends after "panicked".
    const AppError bare = failure_of([]() -> int { throw 3; });
    EXPECT_TRUE(std::regex_match(bare.message(), std::regex(R"(task \d+ panicked)"))) << bare.message();
    // Answers pass through unchanged.
    EXPECT_EQ(failure_of([]() -> int { throw AppError::not_found("path not found: /x"); }).message(),
              "path not found: /x");
}
