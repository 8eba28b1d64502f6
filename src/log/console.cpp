/*
 * Builds the console sink from spdlog parts, a colour sink and a pattern formatter extended with a
 * level field of fixed width, and decides from a variable's value whether colour is used.
 */
#include "log/console.hpp"

#include "util/utf8.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <string_view>

namespace corvila::log {
namespace {

// Upper-case level names, right-aligned to one width, so messages line up.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view name = [&] {
            switch (msg.level) {
            case spdlog::level::trace:
                return "TRACE";
            case spdlog::level::debug:
                return "DEBUG";
            case spdlog::level::info:
                return " INFO";
            case spdlog::level::warn:
                return " WARN";
            default:
                return "ERROR";
            }
        }();
        dest.append(name.data(), name.data() + name.size());
    }
    // The formatter copies its custom flags through this when it is cloned itself; LevelFlag has
    // no state, so a new object does as well.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

} // namespace

std::shared_ptr<spdlog::sinks::sink> console_sink(std::FILE* out, bool colour) {
    using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
    auto sink = std::make_shared<Sink>(out, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag is added before the pattern is set, because setting it compiles the pattern and '*'
    // must be known by then. %^ and %$ enclose the coloured part, here the level alone. The
    // literal Z holds because the formatter was built for UTC.
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    sink->set_formatter(std::move(formatter));
    return sink;
}

bool colour_wanted(const char* no_color) {
    // Null is tested before the value is read. For example, "1" turns colour off, while "" leaves
    // it on.
    return no_color == nullptr || *no_color == '\0' || !util::is_valid_utf8(no_color);
}

} // namespace corvila::log
