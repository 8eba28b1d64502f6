#include "fs/rename/rename.hpp"
#include "error/app_error.hpp"
#include "fs/follow/metadata_paths.hpp"
#include "fs/task.hpp"
#include "http/json.hpp"
#include "http/readers/readers.hpp"
#include "lib/app_state.hpp"
#include "routes/fs/handlers.hpp"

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
        const std::string name = fs::checked_new_name(body.new_name);
        const bool auto_rename = body.on_conflict == "auto_rename";
        auto work = [&] { return fs::rename_blocking(body.path, name, auto_rename); };
        auto outcome = co_await fs::run_blocking(std::move(work));

        if (auto* taken = std::get_if<fs::RenameTaken>(&outcome)) {
            const nlohmann::ordered_json answer{{"conflicts", nlohmann::ordered_json::array({name})},
                                                {"suggested_name", taken->suggested_name}};
            co_return http::Response::json(409, http::to_json_text(answer));
        }
        auto& entry = std::get<fs::Renamed>(outcome).entry;
        // The item is renamed already; a failed rewrite is still the answer, so the user
        // learns that its metadata stayed behind.
        if (entry.path != body.path) co_await fs::rewrite_metadata_paths(*state->pool, body.path, entry.path);
        co_return http::Response::json(200, http::to_json_text(fs::to_json(entry)));
    };
}

} // namespace routes
} // namespace corvila
