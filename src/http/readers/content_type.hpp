#pragma once
#include <string_view>

namespace corvila::http {

// Whether a content-type value is readable text and parses as a media type
// "application/json" or "application/<anything>+json" (any case), with any parameters.
bool is_json_content_type(std::string_view value);

} // namespace corvila::http
