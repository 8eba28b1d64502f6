// Faces and people under "/api/ai": the faces of a file, the unlabeled ones, naming,
// re-matching and deleting faces, and the people.
#include "ai/faces/faces.hpp"
#include "ai/faces/people.hpp"
#include "http/json_stream.hpp"
#include "http/readers/path_query.hpp"
#include "http/readers/readers.hpp"
#include "routes/ai/handlers.hpp"
#include "state/app_state.hpp"
#include "util/json_text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvila {

namespace routes {
namespace {

struct UnlabeledFacesQuery {
    // Empty when the query has no limit; list_unlabeled_faces then puts DEFAULT_UNLABELED_LIMIT in
    // its place.
    std::optional<std::int64_t> limit;
};

// Both members may be empty, and label_face hands them on as they are, so what to do with both or
// neither is left to the service.
struct LabelFaceRequest {
    std::optional<std::string> person_id;
    std::optional<std::string> name;
};

struct CreatePersonRequest {
    std::string name;
};

struct DismissFacesRequest {
    std::vector<std::string> ids;
};

struct RematchFacesRequest {
    std::string path;
};

} // namespace
} // namespace routes

// The descriptions tie each JSON or query key to a member. A specialization of http::Describe may
// not be written inside routes, which is why that namespace closes above and opens again below,
// and it has to come before the handlers whose readers use it.
template <> struct http::Describe<routes::UnlabeledFacesQuery> {
    static constexpr std::string_view name = "UnlabeledFacesQuery";
    static constexpr auto fields = std::make_tuple(field("limit", &routes::UnlabeledFacesQuery::limit));
};

template <> struct http::Describe<routes::LabelFaceRequest> {
    static constexpr std::string_view name = "LabelFaceRequest";
    static constexpr auto fields = std::make_tuple(field("person_id", &routes::LabelFaceRequest::person_id),
                                                   field("name", &routes::LabelFaceRequest::name));
};

template <> struct http::Describe<routes::CreatePersonRequest> {
    static constexpr std::string_view name = "CreatePersonRequest";
    static constexpr auto fields = std::make_tuple(field("name", &routes::CreatePersonRequest::name));
};

template <> struct http::Describe<routes::DismissFacesRequest> {
    static constexpr std::string_view name = "DismissFacesRequest";
    static constexpr auto fields = std::make_tuple(field("ids", &routes::DismissFacesRequest::ids));
};

template <> struct http::Describe<routes::RematchFacesRequest> {
    static constexpr std::string_view name = "RematchFacesRequest";
    static constexpr auto fields = std::make_tuple(field("path", &routes::RematchFacesRequest::path));
};

namespace routes {
namespace {

constexpr std::int64_t DEFAULT_UNLABELED_LIMIT = 200;
// Upper bound of records written per call of the streaming callback: 600 records go out as 256,
// 256 and 88.
constexpr std::size_t RECORDS_PER_PIECE = 256;

// A list of records as a JSON array, written piece by piece as the connection takes it.
template <class Record> http::Response json_array(std::vector<Record> records) {
    // Has to outlive json_array, which returns before the body is written, so the records are
    // moved in here rather than referenced.
    struct Progress {
        std::vector<Record> records;
        std::size_t next = 0;
        bool opened = false;
    };
    // Held through a shared_ptr so that copies of the callback step through one position instead
    // of each starting at 0.
    auto progress = std::make_shared<Progress>(Progress{std::move(records)});
    return http::streamed_json(200, [progress](http::JsonWriter& out) -> awaitable<bool> {
        auto& p = *progress;
        // The bracket is opened in the first call only; without the flag each later piece would
        // start a nested array.
        if (!p.opened) {
            out.begin_array();
            p.opened = true;
        }
        const std::size_t end = std::min(p.records.size(), p.next + RECORDS_PER_PIECE);
        for (; p.next < end; ++p.next)
            write_json(out, p.records[p.next]);
        // True asks for another call, false ends the body. The test runs after the piece is
        // written, so 512 records finish in the second call with no empty third one, and an empty
        // list opens and closes the array in a single call.
        if (p.next < p.records.size()) co_return true;
        out.end_array();
        co_return false;
    });
}

// Builds the whole text at once, unlike json_array, as there is just one record.
template <class Record> http::Response json_record(const Record& record) {
    return http::Response::json(200, http::json_text(record));
}

// Here "deleted" is a number, while delete_face answers with the same key holding true or false.
http::Response deleted_answer(std::uint64_t count) {
    return http::Response::json(200, util::to_json_text(nlohmann::ordered_json{{"deleted", count}}));
}

} // namespace

// The lambda copies the shared_ptr, so the handler keeps the state alive after the reference given
// to the factory is gone.
ProtectedHandler list_faces(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto query = http::read_query<http::PathQuery>(request);
        co_return json_array(co_await ai::faces::faces_for_path(*state->pool, std::move(query.path)));
    };
}

ProtectedHandler list_unlabeled_faces(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto query = http::read_query<UnlabeledFacesQuery>(request);
        // With limit=50 the service is asked for 50, without a limit for 200.
        co_return json_array(
            co_await ai::faces::unlabeled_faces(*state->pool, query.limit.value_or(DEFAULT_UNLABELED_LIMIT)));
    };
}

ProtectedHandler rematch_faces(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<RematchFacesRequest>(request);
        co_return json_array(co_await ai::faces::rematch_faces(*state->pool, std::move(body.path)));
    };
}

ProtectedHandler dismiss_faces(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<DismissFacesRequest>(request);
        co_return deleted_answer(co_await ai::faces::dismiss_faces(*state->pool, std::move(body.ids)));
    };
}

ProtectedHandler label_face(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        // The name has to match the ":id" in the path of the route's row.
        auto id = http::read_path_param(request, "id");
        auto body = co_await http::read_json<LabelFaceRequest>(request);
        co_return json_record(co_await ai::faces::label_face(*state->pool, std::move(id), std::move(body.person_id),
                                                             std::move(body.name)));
    };
}

ProtectedHandler delete_face(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto id = http::read_path_param(request, "id");
        const bool deleted = co_await ai::faces::delete_face_record(*state->pool, std::move(id));
        // The status is 200 for true and false alike, so a client has to look at the boolean.
        co_return http::Response::json(200, util::to_json_text(nlohmann::ordered_json{{"deleted", deleted}}));
    };
}

ProtectedHandler list_people(const std::shared_ptr<AppState>& state) {
    return [state](http::Request&, const auth::Claims&) -> awaitable<http::Response> {
        co_return json_array(co_await ai::faces::fetch_people(*state->pool));
    };
}

ProtectedHandler create_person(const std::shared_ptr<AppState>& state) {
    return [state](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        auto body = co_await http::read_json<CreatePersonRequest>(request);
        co_return json_record(co_await ai::faces::create_person(*state->pool, std::move(body.name)));
    };
}

} // namespace routes
} // namespace corvila
