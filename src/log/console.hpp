#pragma once
// The console side of the desktop logger: line layout and colour choice.
#include <spdlog/sinks/sink.h>

#include <cstdio>
#include <memory>

namespace corvila::log {

// A sink writing one line per event to `out`:
//   2026-12-21T22:00:00.123456Z  WARN qx_corvila_lib::cloud_config: message
// The time is UTC. With `colour`, the level carries ANSI colour codes even when `out`
// is a pipe or a file.
std::shared_ptr<spdlog::sinks::sink> console_sink(std::FILE* out, bool colour);

// Colour is on unless NO_COLOR holds a non-empty value; a value that is not valid
// UTF-8 counts as unset. `no_color` is the variable's value, nullptr when unset.
bool colour_wanted(const char* no_color);

} // namespace corvila::log
