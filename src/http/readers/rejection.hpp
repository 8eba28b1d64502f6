#pragma once
#include <exception>
#include <string>
#include <utility>

namespace corvila::http {

struct Response;

// A request reader's refusal: a plain-text answer, thrown before the operation runs.
struct Rejection : std::exception {
    unsigned status;
    std::string body;

    Rejection(unsigned status, std::string body) : status(status), body(std::move(body)) {}
    const char* what() const noexcept override { return body.c_str(); }

    // The answer: `status`, "content-type: text/plain; charset=utf-8" and `body`.
    Response into_response() const;
};

} // namespace corvila::http
