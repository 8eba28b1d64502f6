/*
 * Connects named targets to spdlog loggers and lets the filter and sink be replaced while threads
 * are logging. Each install adds an Installation with a higher generation, and loggers are made in
 * it on a target's first use. A Target caches its Binding and comes back through rebind when the
 * generation has moved on. One mutex guards the list and the binding maps; the cached path doesn't
 * take it.
 */
#include "log/log.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace corvila::log {

const Target ROOT{"qx_corvila_lib"};

namespace detail {
std::atomic<unsigned> generation{0};
}

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::trace:
        return spdlog::level::trace;
    case Level::debug:
        return spdlog::level::debug;
    case Level::info:
        return spdlog::level::info;
    case Level::warn:
        return spdlog::level::warn;
    case Level::error:
        return spdlog::level::err;
    case Level::off:
        break;
    }
    return spdlog::level::off;
}

struct Installation {
    unsigned generation;
    Filter filter;
    std::shared_ptr<spdlog::sinks::sink> sink;
    std::map<std::string, std::unique_ptr<detail::Binding>, std::less<>> bindings;
};

struct State {
    std::mutex mutex;
    // Every install ever made, the current one last. Earlier ones stay alive because
    // other threads may still hold pointers into them.
    std::vector<std::unique_ptr<Installation>> installs;
};

State& state() {
    // Never destroyed: threads may log while the process exits.
    static State* s = [] {
        auto* st = new State;
        // Generation 0 has no sink and everything off, so early events are dropped and
        // installs.back() is valid from the start.
        st->installs.push_back(std::make_unique<Installation>(Installation{0, Filter::off(), nullptr, {}}));
        return st;
    }();
    return *s;
}

// The caller must hold State::mutex, as this may add to the map.
const detail::Binding& bind_locked(Installation& inst, std::string_view target) {
    auto it = inst.bindings.find(target);
    if (it == inst.bindings.end()) {
        auto logger = inst.sink ? std::make_shared<spdlog::logger>(std::string(target), inst.sink)
                                : std::make_shared<spdlog::logger>(std::string(target));
        // The level sits on the logger, so a filtered event is rejected before its text is
        // formatted.
        logger->set_level(to_spdlog(inst.filter.level_for(target)));
        it = inst.bindings
                 .emplace(std::string(target),
                          std::make_unique<detail::Binding>(detail::Binding{std::move(logger), inst.generation}))
                 .first;
    }
    return *it->second;
}

} // namespace

const detail::Binding& detail::bind(std::string_view target) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return bind_locked(*s.installs.back(), target);
}

spdlog::logger& Target::rebind() const {
    const detail::Binding& b = detail::bind(name_);
    // Release pairs with the acquire load in logger(), so a thread that sees the pointer sees a
    // complete Binding. If a newer install has overtaken this one, the generations differ and the
    // next call rebinds.
    binding_.store(&b, std::memory_order_release);
    return *b.logger;
}

void install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const unsigned generation = s.installs.back()->generation + 1;
    s.installs.push_back(
        std::make_unique<Installation>(Installation{generation, std::move(filter), std::move(sink), {}}));
    spdlog::set_default_logger(bind_locked(*s.installs.back(), ROOT.name()).logger);
    // Published last, when the new install is ready, and under the lock so that the number only
    // rises. A target bound at 0 meets 1 after the first install and rebinds.
    detail::generation.store(generation, std::memory_order_release);
}

} // namespace corvila::log
