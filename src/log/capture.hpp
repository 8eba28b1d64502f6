#pragma once
// A sink that keeps every event, for tests of any area that check what was logged:
//
//   auto logs = log::capture_logs();
//   ... code under test ...
//   EXPECT_EQ(logs->records().at(0).message, "...");
#include "log/filter.hpp"

#include <spdlog/sinks/sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::log {

struct Record {
    Level level;
    std::string target;
    std::string message;
    bool operator==(const Record&) const = default;
};

class CaptureSink final : public spdlog::sinks::sink {
public:
    std::vector<Record> records() const;
    void clear();

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

// Installs a capture sink for every target under `filter` (directive text) and
// returns it.
std::shared_ptr<CaptureSink> capture_logs(std::string_view filter = "trace");

} // namespace corvila::log
