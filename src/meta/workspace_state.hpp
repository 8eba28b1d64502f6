#pragma once
// Workspace state: one opaque text of the web UI per account, seen only by its owner.
#include "meta/store.hpp"

#include <optional>
#include <string>

namespace corvila::meta {

struct WorkspaceState {
    std::string data;
    std::string updated_at;
};

// The account's state; none before its first save.
awaitable<std::optional<WorkspaceState>> workspace_state_of(db::Pool& pool, std::string user_id);

// Keeps `data` as the account's state. Unauthorized "session no longer valid - please log
// in again" when the account is gone. Two first saves at once both succeed, one row.
awaitable<Saved> save_workspace_state(db::Pool& pool, std::string user_id, std::string data);

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::WorkspaceState> {
    static constexpr std::string_view name = "WorkspaceState";
    static constexpr auto fields = std::make_tuple(field("data", &meta::WorkspaceState::data),
                                                   field("updated_at", &meta::WorkspaceState::updated_at));
};

} // namespace corvila::http
