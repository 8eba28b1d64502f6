#pragma once
// The `people` argument of the search tools: names or person ids.
#include "runtime/asio.hpp"

#include <string>
#include <vector>

namespace corvila {
struct AppState;
}

namespace corvila::mcp {

// The person id of each requested text, in order, repeats kept: the first person (in
// name order) whose id is the text exactly or whose name is it apart from ASCII case.
// NotFound "no person named \"{text}\" - see list_tags". The people are read, as the
// acting account, only when some are requested.
awaitable<std::vector<std::string>> person_ids(AppState& state, const std::string& user_id,
                                               const std::vector<std::string>& requested);

} // namespace corvila::mcp
