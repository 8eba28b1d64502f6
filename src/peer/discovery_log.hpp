#pragma once
#include "log/log.hpp"

#include <boost/system/error_code.hpp>

#include <string>

namespace corvila::peer {

// Every discovery and pairing event logs under this target.
inline const log::Target LOG{"qx_corvila_lib::peer::discovery"};

// A socket error as the system words it: "Address already in use (os error 98)".
std::string io_error_text(const boost::system::error_code& error);

} // namespace corvila::peer
