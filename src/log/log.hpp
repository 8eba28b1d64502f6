#pragma once
// Structured logging by target. Each module names its target once:
//
//   inline const log::Target LOG{"qx_corvila_lib::cloud_config"};
//   LOG.warn("couldn't read cloud.toml at {}: {} - no cloud server", path, error);
//
// Whether an event is written is decided by the filter installed at start-up.
#include <spdlog/spdlog.h>

#include <atomic>
#include <string>
#include <string_view>

namespace corvila::log {

class Target {
public:
    explicit Target(std::string_view name) : name_(name) {}

    std::string_view name() const { return name_; }

    template <typename... A> void trace(fmt::format_string<A...> f, A&&... a) const { logger().trace(f, std::forward<A>(a)...); }
    template <typename... A> void debug(fmt::format_string<A...> f, A&&... a) const { logger().debug(f, std::forward<A>(a)...); }
    template <typename... A> void info(fmt::format_string<A...> f, A&&... a) const { logger().info(f, std::forward<A>(a)...); }
    template <typename... A> void warn(fmt::format_string<A...> f, A&&... a) const { logger().warn(f, std::forward<A>(a)...); }
    template <typename... A> void error(fmt::format_string<A...> f, A&&... a) const { logger().error(f, std::forward<A>(a)...); }

    // The spdlog logger of this target under the installed filter.
    spdlog::logger& logger() const;

private:
    std::string name_;
    mutable std::atomic<spdlog::logger*> cached_{nullptr};
    mutable std::atomic<unsigned> generation_{0};
};

// The program's root target.
extern const Target ROOT; // "qx_corvila_lib"

// Desktop mode: one logger on standard output; filter from CORVILA_LOG, colour unless
// NO_COLOR is set and not empty. Invalid directives are reported on standard error.
void install_desktop_logger();

// Bridge mode and tests: nothing is ever written anywhere.
void install_null_logger();

} // namespace corvila::log
