// Phone import: nested under "/api/phone". libmtp blocks, so all device work runs on
// the blocking pool.
#include "ai/phone/phone.hpp"
#include "ai/phone/download.hpp"
#include "fs/task.hpp"
#include "http/readers/readers.hpp"
#include "routes/answer.hpp"
#include "routes/families.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"

namespace corvila::routes {

namespace {

// Serves the phone import addresses by passing each request to a phone:: function on the blocking
// pool. A handler reads its query or body in the coroutine, suspends while the pool does the
// device work, then resumes to build the JSON. The handlers share state->phone, the object through
// which the device is reached.
ProtectedHandler phone_status(const std::shared_ptr<AppState>& state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(
            phone::to_json(co_await fs::run_blocking([&] { return phone::phone_status(*state->phone); })));
    };
}

ProtectedHandler list_phone_storages(const std::shared_ptr<AppState>& state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_answer(
            phone::to_json(co_await fs::run_blocking([&] { return phone::list_phone_storages(*state->phone); })));
    };
}

// The query is parsed before the hop to the pool, so a malformed request fails without touching
// the device.
ProtectedHandler list_phone_folder(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto query = http::read_query<phone::PhoneListQuery>(request);
        co_return json_answer(
            phone::to_json(co_await fs::run_blocking([&] { return phone::list_phone_folder(*state->phone, query); })));
    };
}

ProtectedHandler download_from_phone(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto body = co_await http::read_json<phone::PhoneDownloadRequest>(request);
        // The inner lambda borrows body and state by reference. That works because both outlive
        // the co_await, during which this coroutine is suspended; work that ran on past the await
        // would need copies.
        const auto downloaded =
            co_await fs::run_blocking([&] { return phone::download_from_phone(*state->phone, body); });
        co_return json_answer({{"downloaded", downloaded}});
    };
}

} // namespace

// Takes the state by reference, but each handler's capture copies the shared_ptr, so the handlers
// keep the state alive after this returns.
Family phone_routes(const std::shared_ptr<AppState>& state) {
    return {"/api/phone",
            {
                {"GET", "/status", "phone_status", phone_status(state)},
                {"GET", "/storages", "list_phone_storages", list_phone_storages(state)},
                {"GET", "/list", "list_phone_folder", list_phone_folder(state)},
                {"POST", "/download", "download_from_phone", download_from_phone(state)},
            }};
}

} // namespace corvila::routes
