#pragma once
// The text of the three generated files. `name` is the C++ identifier of the table,
// declared as corvila::embedded::<name> in "embedded/<name>.hpp".
#include "compress.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace corvila::embed {

// One read-only, 16-byte aligned global symbol per blob, filled by .incbin.
std::string assembly_text(const std::vector<Input>& inputs, std::string_view name);

// The sorted table of {key, blob, compressed size, raw size}.
std::string table_source_text(const std::vector<Input>& inputs, std::string_view name);

std::string table_header_text(std::string_view name);

} // namespace corvila::embed
