/*
 * Keeps the shell pointer in one atomic: the first store wins, and its release pairs with the
 * acquire in readers.
 */
#include "platform/shell/app_handle.hpp"

#include <atomic>

namespace corvila::shell {
namespace {
std::atomic<Shell*> APP_HANDLE{nullptr};
}

Shell* app_handle() { return APP_HANDLE.load(std::memory_order_acquire); }

bool set_app_handle(Shell* shell) {
    Shell* expected = nullptr;
    return APP_HANDLE.compare_exchange_strong(expected, shell, std::memory_order_acq_rel);
}

} // namespace corvila::shell
