#pragma once
#include <string_view>

namespace corvila::fs {

// Writes every byte, through short writes and signals. AppError from the system's error;
// Internal "failed to write whole buffer" when a write makes no progress.
void write_all(int fd, std::string_view bytes);

} // namespace corvila::fs
