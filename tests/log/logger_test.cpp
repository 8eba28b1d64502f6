/*
 * Checks which records reach the installed logger and how the console sink prints them. A Target
 * is a lasting name, while each install swaps the filter and sink behind all targets, spdlog's
 * default logger included. The logger is therefore state shared by the whole process, and tests
 * that print to a real stream finish by installing the null logger.
 */
#include "log/capture.hpp"
#include "log/console.hpp"
#include "log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

namespace corvila::log {
namespace {

using testing::ElementsAre;

const Target DB{"qx_corvila_lib::db"};

TEST(Logger, TargetsWriteThroughTheInstalledFilter) {
    // The longest matching prefix decides: DB gets debug and loses only the trace line, while ROOT
    // falls under the bare "warn".
    auto logs = capture_logs("warn,qx_corvila_lib::db=debug");
    DB.trace("dropped");
    DB.debug("kept {}", 1);
    ROOT.info("dropped");
    ROOT.warn("kept {}", 2);
    EXPECT_THAT(logs->records(), ElementsAre(Record{Level::debug, "qx_corvila_lib::db", "kept 1"},
                                             Record{Level::warn, "qx_corvila_lib", "kept 2"}));
}

// The first error call makes DB meet the "off" logger; the trace call must still find the second
// one.
TEST(Logger, ATargetAlreadyUsedFollowsALaterInstall) {
    auto first = capture_logs("off");
    DB.error("dropped");
    auto second = capture_logs("trace");
    DB.trace("kept");
    EXPECT_TRUE(first->records().empty());
    EXPECT_THAT(second->records(), ElementsAre(Record{Level::trace, "qx_corvila_lib::db", "kept"}));
}

TEST(Logger, ThreadsLoggingDuringInstallsEndUpInTheLastOne) {
    // Not used before the threads start, so its very first use also races with the installs.
    const Target fresh{"qx_corvila_lib::fresh"};
    std::atomic<int> phase{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (phase.load() == 0)
                fresh.info("early");
            fresh.info("done");
        });
    // Each returned sink is dropped at once, so a logger is replaced while threads may still be
    // writing to it.
    for (int i = 0; i < 20; ++i)
        capture_logs("trace");
    // Installed before `phase` changes, so every "done" must land here. "early" records may land
    // here too, which is why only "done" is counted.
    auto last = capture_logs("qx_corvila_lib::fresh=info");
    phase = 1;
    for (auto& t : threads)
        t.join();
    int done = 0;
    for (const auto& r : last->records())
        done += r.message == "done";
    EXPECT_EQ(done, 4);
}

TEST(Logger, SpdlogsDefaultLoggerRunsUnderTheRootTarget) {
    auto logs = capture_logs("qx_corvila_lib=warn");
    spdlog::info("dropped");
    spdlog::warn("from a library");
    EXPECT_THAT(logs->records(), ElementsAre(Record{Level::warn, "qx_corvila_lib", "from a library"}));
}

TEST(Logger, NullLoggerWritesNothingToStandardOutput) {
    testing::internal::CaptureStdout();
    install_null_logger();
    DB.error("not written");
    spdlog::error("not written either");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

std::string write_one_line(bool colour) {
    std::FILE* file = std::tmpfile();
    std::vector<std::string> notices;
    install(Filter::parse("trace", notices), console_sink(file, colour));
    Target{"qx_corvila_lib::t"}.warn("hello {}", "world");
    // Rewinding writes out buffered text and is required between writing and reading the same
    // stream.
    std::rewind(file);
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    // Replaces the sink before its file is closed, so that no later record goes to a closed FILE.
    install_null_logger();
    std::fclose(file);
    return std::string(buffer, n);
}

TEST(ConsoleSink, LineHoldsUtcTimeLevelTargetAndMessage) {
    // Two blanks precede WARN because the level is right-aligned to five characters: one
    // separates, one pads.
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN qx_corvila_lib::t: hello world\n)");
    const auto plain = write_one_line(false);
    EXPECT_TRUE(std::regex_match(plain, line)) << plain;
}

TEST(ConsoleSink, ColourCodesGoIntoFilesToo) {
    const auto coloured = write_one_line(true);
    // Yellow, then bold, then the padded level, then a reset.
    EXPECT_NE(coloured.find("\x1b[33m\x1b[1m WARN\x1b[m"), std::string::npos) << coloured;
}

TEST(ConsoleSink, ColourUnlessNoColorHoldsText) {
    EXPECT_TRUE(colour_wanted(nullptr));
    EXPECT_TRUE(colour_wanted(""));
    EXPECT_TRUE(colour_wanted("\xff")); // not Unicode: as if unset
    EXPECT_FALSE(colour_wanted("1"));
    EXPECT_FALSE(colour_wanted("0"));
}

TEST(DesktopLogger, ReadsTheFilterAndReportsBadDirectives) {
    ::setenv("CORVILA_LOG", "info,x=bogus", 1);
    ::setenv("NO_COLOR", "1", 1);
    testing::internal::CaptureStderr();
    install_desktop_logger();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CORVILA_LOG: ignoring directive \"x=bogus\": unknown level \"bogus\"\n");

    // The capture redirects the descriptor itself, so it also catches a sink that was installed
    // earlier.
    testing::internal::CaptureStdout();
    ROOT.debug("dropped");
    ROOT.info("started");
    const auto out = testing::internal::GetCapturedStdout();
    install_null_logger();
    // Only the end is compared, as the line starts with the current time.
    EXPECT_THAT(out, testing::EndsWith("  INFO qx_corvila_lib: started\n"));
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(DesktopLogger, WithoutAFilterOnlyErrorsAppear) {
    ::unsetenv("CORVILA_LOG");
    testing::internal::CaptureStdout();
    install_desktop_logger();
    ROOT.warn("dropped");
    ROOT.error("failed");
    const auto out = testing::internal::GetCapturedStdout();
    install_null_logger();
    EXPECT_THAT(out, testing::HasSubstr("qx_corvila_lib: failed\n"));
    EXPECT_THAT(out, testing::Not(testing::HasSubstr("dropped")));
}

} // namespace
} // namespace corvila::log
