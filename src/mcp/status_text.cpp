#include "mcp/status_text.hpp"

// Boost 1.74's status header streams without including <ostream> itself.
#include <ostream>

#include <boost/beast/http/status.hpp>

namespace corvila::mcp {

std::string status_text(int status) {
    namespace http = boost::beast::http;
    std::string text = std::to_string(status);
    // The same table the local server answers with.
    http::status known = http::int_to_status(static_cast<unsigned>(status));
    if (status >= 0 && known != http::status::unknown) {
        text += ' ';
        auto reason = http::obsolete_reason(known);
        text.append(reason.data(), reason.size());
    }
    return text;
}

} // namespace corvila::mcp
