#include "http/status.hpp"

// Boost 1.74's status header streams without including <ostream> itself.
#include <ostream>

#include <boost/beast/http/status.hpp>

namespace corvila::http {

std::string reason_phrase(unsigned status) {
    namespace bhttp = boost::beast::http;
    // The same table the local server answers with.
    const bhttp::status known = bhttp::int_to_status(status);
    if (known == bhttp::status::unknown) return {};
    const auto reason = bhttp::obsolete_reason(known);
    return std::string(reason.data(), reason.size());
}

std::string status_text(int status) {
    std::string text = std::to_string(status);
    if (status < 0) return text;
    if (auto reason = reason_phrase(static_cast<unsigned>(status)); !reason.empty()) text += ' ' + reason;
    return text;
}

} // namespace corvila::http
