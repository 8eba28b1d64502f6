/*
 * Copies log events into memory and hands them out as plain records, with a mutex around the list
 * because threads may log while a test reads. capture_logs installs such a sink, which the logger
 * and the caller then own together.
 */
#include "log/capture.hpp"

#include "log/log.hpp"

namespace corvila::log {
namespace {

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return Level::trace;
    case spdlog::level::debug:
        return Level::debug;
    case spdlog::level::info:
        return Level::info;
    case spdlog::level::warn:
        return Level::warn;
    // Critical events land here as well, so they are recorded as error.
    default:
        return Level::error;
    }
}

} // namespace

std::vector<Record> CaptureSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void CaptureSink::log(const spdlog::details::log_msg& msg) {
    // The message only views its text, so the record takes copies; making them before locking
    // keeps the lock short.
    Record r{from_spdlog(msg.level), std::string(msg.logger_name.data(), msg.logger_name.size()),
             std::string(msg.payload.data(), msg.payload.size())};
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(r));
}

std::shared_ptr<CaptureSink> capture_logs(std::string_view filter) {
    std::vector<std::string> notices;
    auto sink = std::make_shared<CaptureSink>();
    // The notices are dropped: a text without a valid directive captures at ERROR and says
    // nothing.
    install(Filter::parse(filter, notices), sink);
    return sink;
}

} // namespace corvila::log
