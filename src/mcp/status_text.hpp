#pragma once
#include <string>

namespace corvila::mcp {

// "500 Internal Server Error": the code and its standard reason phrase; the code
// alone when it has none.
std::string status_text(int status);

} // namespace corvila::mcp
