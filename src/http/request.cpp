/*
 * Cuts views out of the stored request strings without copying, so they must not outlive the
 * Request or a change to those strings.
 */
#include "http/request.hpp"

namespace corvila::http {

std::string_view Request::path() const {
    std::string_view t(target);
    return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
    std::string_view t(target);
    auto q = t.find('?');
    if (q == std::string_view::npos) return {};
    t.remove_prefix(q + 1);
    // "/a?x=1#y" gives "x=1"; without "#", npos keeps everything.
    return t.substr(0, t.find('#'));
}

std::string_view Request::param(std::string_view name) const {
    for (const auto& [n, v] : params)
        if (n == name) return v;
    return {};
}

} // namespace corvila::http
