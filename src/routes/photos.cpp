// The Photos library view: nested under "/api/photos".
#include "ai/photos/photos.hpp"
#include "http/json_stream.hpp"
#include "routes/families.hpp"
#include "util/json_text.hpp"

#include <memory>

namespace corvila::routes {

namespace {

// Answers whether the photo library is available and streams the list of its assets in pieces of
// limited size. The list is loaded whole before streaming starts, so the pieces bound the JSON
// text built at a time, not the records held. The handlers use no application state.
constexpr std::size_t ASSETS_PER_PIECE = 512;

ProtectedHandler photos_status() {
    return [](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        const bool available = co_await photos::photos_status();
        co_return http::Response::json(200, util::to_json_text({{"available", available}}));
    };
}

ProtectedHandler list_photo_assets() {
    return [](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        auto assets = std::make_shared<std::vector<photos::PhotoAsset>>(co_await photos::list_photo_assets());
        auto next = std::make_shared<std::size_t>(0);
        // Called again for as long as it returns true. With 1200 assets it writes 512, 512 and 176
        // and returns true, true, false; an empty list opens and closes the array in one call. The
        // position sits behind a shared_ptr because it must survive between calls and a
        // non-mutable lambda cannot change its captures.
        auto produce = [assets, next](http::JsonWriter& out) -> awaitable<bool> {
            if (*next == 0) out.begin_array();
            const std::size_t end = std::min(assets->size(), *next + ASSETS_PER_PIECE);
            for (; *next < end; ++*next)
                photos::write_json(out, (*assets)[*next]);
            const bool more = *next < assets->size();
            if (!more) out.end_array();
            co_return more;
        };
        co_return http::streamed_json(200, std::move(produce));
    };
}

} // namespace

Family photos_routes(const std::shared_ptr<AppState>&) {
    return {"/api/photos",
            {
                {"GET", "/status", "photos_status", photos_status()},
                {"GET", "/list", "list_photo_assets", list_photo_assets()},
            }};
}

} // namespace corvila::routes
