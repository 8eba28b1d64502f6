#pragma once
// A URL text as libcurl reads it.
#include <string>

namespace corvila::http {

struct NormalizedUrl {
    std::string text;       // as libcurl writes it back
    bool has_query = false; // it holds a "?" part of its own
};

// `url` parsed and written back by libcurl, which guesses no scheme; AppError::Internal
// with libcurl's text when it forms no URL.
NormalizedUrl normalize_url(const std::string& url);

} // namespace corvila::http
