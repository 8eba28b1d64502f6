#pragma once
#include <string>

namespace corvila::fs {

// Every byte left to read from `fd`, through short reads and signals. AppError from the
// system's error. For small files only: the whole content is held in memory.
std::string read_all(int fd);

} // namespace corvila::fs
