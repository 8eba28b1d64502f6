#pragma once
#include "auth/token.hpp"
#include "runtime/asio.hpp"

#include <string>

namespace corvila {
struct AppState;
}

namespace corvila::auth {

// Changes the signed-in user's password. With a cloud configured the cloud
// decides: it must accept the current password (sign-in by the row's e-mail,
// else its user name) and then the change; the local hash follows. Without one
// the current password is checked locally and the new one needs 7 code points
// or more. The sessions stay. Throws AppError: BadRequest "the guest session
// has no password", "your current password isn't right", "the new password is
// too short"; NotFound for a vanished row; the cloud's refusals relayed (503
// cloud_unreachable when it cannot be reached).
awaitable<void> change_password(AppState& state, const Claims& claims, std::string current_password,
                                std::string new_password);

} // namespace corvila::auth
