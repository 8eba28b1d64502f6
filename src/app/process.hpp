#pragma once

namespace corvila {

// Before either mode: closed standard streams are opened on /dev/null, so nothing we
// open later lands on fd 0-2, and SIGPIPE is ignored, so a closed pipe is an error
// rather than the end of the process.
void prepare_process();

} // namespace corvila
