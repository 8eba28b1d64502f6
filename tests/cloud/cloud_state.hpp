#pragma once
// A shared state with nothing but a cloud base URL, for the cloud client's tests.
#include "state/app_state.hpp"

#include <memory>
#include <optional>
#include <string>

namespace corvila::test {

inline std::shared_ptr<AppState> state_with(std::optional<std::string> base) {
    return std::make_shared<AppState>(AppState::Init{.cloud_base_url = std::move(base)});
}

} // namespace corvila::test
