#pragma once
#include <string>

namespace corvila::http {

// The standard reason phrase of a status code ("Internal Server Error"); empty for a
// code that has none.
std::string reason_phrase(unsigned status);

// "500 Internal Server Error": the code and its reason phrase; the code alone when it
// has none.
std::string status_text(int status);

} // namespace corvila::http
