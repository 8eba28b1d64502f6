/*
 * Renames one item and answers with its new entry, or with a 409 if the name is taken. The outcome
 * is a variant, and the alternative it holds picks the answer. After a 409 the client can send the
 * request again with the suggested name or with "auto_rename".
 */
#include "fs/rename/rename.hpp"
#include "error/app_error.hpp"
#include "http/readers/readers.hpp"
#include "routes/fs/handlers.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"

#include <optional>
#include <string>

namespace corvila {

namespace routes {
struct RenameRequest {
    std::string path;
    std::string new_name;
    std::optional<std::string> on_conflict; // "auto_rename" takes a free name
};
} // namespace routes

template <> struct http::Describe<routes::RenameRequest> {
    static constexpr std::string_view name = "RenameRequest";
    static constexpr auto fields = std::make_tuple(field("path", &routes::RenameRequest::path),
                                                   field("new_name", &routes::RenameRequest::new_name),
                                                   field("on_conflict", &routes::RenameRequest::on_conflict));
};

namespace routes {

ProtectedHandler rename_item(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto body = co_await http::read_json<RenameRequest>(request);
        // An empty optional never equals a string, so a missing on_conflict passes false here, and
        // so does a text other than "auto_rename".
        const auto outcome =
            co_await fs::rename_item(*state->pool, body.path, body.new_name, body.on_conflict == "auto_rename");
        if (const auto* taken = std::get_if<fs::RenameTaken>(&outcome)) {
            // The explicit array keeps "conflicts" a list even for one name, the same shape as in
            // conflict_response.
            const nlohmann::ordered_json answer{{"conflicts", nlohmann::ordered_json::array({taken->name})},
                                                {"suggested_name", taken->suggested_name}};
            co_return http::Response::json(409, util::to_json_text(answer));
        }
        co_return http::Response::json(200, http::json_text(std::get<fs::Renamed>(outcome).entry));
    };
}

} // namespace routes
} // namespace corvila
