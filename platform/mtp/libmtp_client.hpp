#pragma once
// The phone client over libmtp, for the devices attached to this machine.
#include "platform/mtp/phone_client.hpp"

#include <memory>

namespace corvila::mtp {

std::shared_ptr<PhoneClient> make_libmtp_client();

} // namespace corvila::mtp
