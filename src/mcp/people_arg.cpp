/*
 * Resolves requested people to ids by loading the people once and scanning that list for each
 * text. One text without a match fails the whole call, so a returned list has exactly one id per
 * text.
 */
#include "mcp/people_arg.hpp"

#include "ai/faces/people.hpp"
#include "error/app_error.hpp"
#include "mcp/tool_frame.hpp"
#include "mcp/tool_text.hpp"
#include "state/app_state.hpp"

namespace corvila::mcp {

awaitable<std::vector<std::string>> person_ids(AppState& state, const std::string& user_id,
                                               const std::vector<std::string>& requested) {
    std::vector<std::string> ids;
    if (requested.empty()) co_return ids;
    co_await check_account(state, user_id);
    const std::vector<ai::faces::Person> people = co_await ai::faces::fetch_people(*state.pool);
    for (const auto& text : requested) {
        const ai::faces::Person* found = nullptr;
        for (const auto& person : people) {
            if (person.id == text || equal_ascii_case(person.name, text)) {
                found = &person;
                // Stopping at the first match lets the list order decide between people with the
                // same name.
                break;
            }
        }
        if (!found) throw AppError::not_found("no person named \"" + text + "\" - see list_tags");
        ids.push_back(found->id);
    }
    co_return ids;
}

} // namespace corvila::mcp
