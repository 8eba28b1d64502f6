/*
 * Runs a URL through libcurl's parser and back to text, throwing when either step fails, so the
 * caller gets libcurl's own form of it and learns whether a query is present.
 */
#include "http/url.hpp"

#include "error/app_error.hpp"

#include <curl/curl.h>

#include <memory>
#include <new>

namespace corvila::http {

namespace {

struct CurlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(char* text) const { curl_free(text); }
};

void check(CURLUcode rc) {
    if (rc != CURLUE_OK) throw AppError::internal(curl_url_strerror(rc));
}

} // namespace

NormalizedUrl normalize_url(const std::string& url) {
    std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
    if (!parsed) throw std::bad_alloc();
    check(curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0));
    char* text = nullptr;
    check(curl_url_get(parsed.get(), CURLUPART_URL, &text, 0));
    // The string copies libcurl's buffer before the temporary owner frees it at the end of this
    // statement.
    NormalizedUrl out{std::unique_ptr<char, CurlDeleter>(text).get()};
    char* query = nullptr;
    // A URL without a query gives an error code here, which is an answer and not a failure, so
    // check() is not used.
    out.has_query = curl_url_get(parsed.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK;
    const std::unique_ptr<char, CurlDeleter> owned_query(query);
    return out;
}

} // namespace corvila::http
