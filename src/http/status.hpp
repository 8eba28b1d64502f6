#pragma once
#include <string>

namespace corvila::http {

// The reason phrase of a registered status code ("Internal Server Error", "I'm a
// teapot"); empty for a code that has none.
std::string reason_phrase(unsigned status);

// "500 Internal Server Error": the code and its reason phrase, "599 <unknown status
// code>" for a code that has none.
std::string status_text(int status);

} // namespace corvila::http
