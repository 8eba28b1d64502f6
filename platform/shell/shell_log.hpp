/*
 * Gives the shell's sources one shared log target to write through.
 */
#pragma once
#include "log/log.hpp"

namespace corvila::shell {

inline const log::Target LOG{"qx_corvila_lib::shell"};

} // namespace corvila::shell
