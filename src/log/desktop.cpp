/*
 * Picks a filter and a sink for each run mode and passes them to install. An unset CORVILA_LOG and
 * an empty one both come to ERROR for every target.
 */
#include "log/console.hpp"
#include "log/log.hpp"

#include <spdlog/sinks/null_sink.h>

#include <cstdio>
#include <cstdlib>

namespace corvila::log {

void install_desktop_logger() {
    std::vector<std::string> notices;
    const char* text = std::getenv("CORVILA_LOG");
    Filter filter = text ? Filter::parse(text, notices) : Filter();
    // Printed directly, as the logger isn't installed yet.
    for (const auto& notice : notices)
        std::fprintf(stderr, "CORVILA_LOG: %s\n", notice.c_str());
    install(std::move(filter), console_sink(stdout, colour_wanted(std::getenv("NO_COLOR"))));
}

void install_null_logger() { install(Filter::off(), std::make_shared<spdlog::sinks::null_sink_mt>()); }

} // namespace corvila::log
