#pragma once
// Structured logging by target. Each module names its target once:
//
//   inline const log::Target LOG{"qx_corvila_lib::cloud_config"};
//   LOG.warn("couldn't read cloud.toml at {}: {} - no cloud server", path, error);
//
// Whether an event is written is decided by the filter installed at start-up. Install
// comes first: events logged before any install are discarded. A target already used
// picks up a later install on its next event.
#include "log/filter.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace corvila::log {

namespace detail {

// One target's logger within one install; kept for the life of the process, so a
// pointer to it never dangles.
struct Binding {
    std::shared_ptr<spdlog::logger> logger;
    unsigned generation;
};

// Bumped by every install; zero before the first.
extern std::atomic<unsigned> generation;

const Binding& bind(std::string_view target);

} // namespace detail

class Target {
public:
    explicit Target(std::string_view name) : name_(name) {}

    std::string_view name() const { return name_; }

    template <typename... A> void trace(fmt::format_string<A...> f, A&&... a) const {
        logger().trace(f, std::forward<A>(a)...);
    }
    template <typename... A> void debug(fmt::format_string<A...> f, A&&... a) const {
        logger().debug(f, std::forward<A>(a)...);
    }
    template <typename... A> void info(fmt::format_string<A...> f, A&&... a) const {
        logger().info(f, std::forward<A>(a)...);
    }
    template <typename... A> void warn(fmt::format_string<A...> f, A&&... a) const {
        logger().warn(f, std::forward<A>(a)...);
    }
    template <typename... A> void error(fmt::format_string<A...> f, A&&... a) const {
        logger().error(f, std::forward<A>(a)...);
    }

    // The spdlog logger of this target under the installed filter. Safe from any thread;
    // after the first call it costs two atomic loads.
    spdlog::logger& logger() const {
        const detail::Binding* b = binding_.load(std::memory_order_acquire);
        if (b && b->generation == detail::generation.load(std::memory_order_acquire)) [[likely]]
            return *b->logger;
        return rebind();
    }

private:
    spdlog::logger& rebind() const;

    std::string name_;
    mutable std::atomic<const detail::Binding*> binding_{nullptr};
};

// The program's root target. spdlog's default logger, which libraries log through, is
// routed through the filter under this target as well.
extern const Target ROOT; // "qx_corvila_lib"

// Every target, and spdlog's default logger, now write to `sink` under `filter`.
// Replaces any earlier install.
void install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink);

// Desktop mode: one logger on standard output; filter from CORVILA_LOG, colour unless
// NO_COLOR is set and not empty. Invalid directives are reported on standard error.
void install_desktop_logger();

// Bridge mode and tests: nothing is ever written anywhere.
void install_null_logger();

} // namespace corvila::log
