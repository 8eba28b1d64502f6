#pragma once
#include <string>

namespace corvila::util {

// A random (version 4) UUID in lower case: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string new_uuid_v4();

} // namespace corvila::util
