#pragma once
// The process-wide handle to the running shell. Set once, by the setup step; read from
// any thread (the back end emits events through it).

namespace corvila::shell {

class Shell;

// Null until set.
Shell* app_handle();

// Stores `shell` unless a handle is already stored; true when this call stored it.
bool set_app_handle(Shell* shell);

} // namespace corvila::shell
