// POST /api/fs/write and POST /api/fs/mkdir.
#include "fs/write/write.hpp"
#include "error/app_error.hpp"
#include "fs/records.hpp"
#include "fs/task.hpp"
#include "fs/transfer/plan.hpp"
#include "http/readers/readers.hpp"
#include "routes/fs/handlers.hpp"
#include "util/json_text.hpp"

namespace corvila {

namespace routes {
// These travel in the query because the request body is taken up by the file's raw bytes.
struct WriteQuery {
    std::string path;
    bool overwrite = false;
};

// The name comes apart from its parent, so that it can be checked alone.
struct CreateFolderRequest {
    std::string parent;
    std::string name;
};
} // namespace routes

// overwrite may be left out: "?path=/a.txt" alone reads as overwrite false.
template <> struct http::Describe<routes::WriteQuery> {
    static constexpr std::string_view name = "WriteQuery";
    static constexpr auto fields = std::make_tuple(field("path", &routes::WriteQuery::path),
                                                   field("overwrite", &routes::WriteQuery::overwrite).or_default());
};

template <> struct http::Describe<routes::CreateFolderRequest> {
    static constexpr std::string_view name = "CreateFolderRequest";
    static constexpr auto fields = std::make_tuple(field("parent", &routes::CreateFolderRequest::parent),
                                                   field("name", &routes::CreateFolderRequest::name));
};

namespace routes {

namespace {

http::Response entry_answer(const fs::FsEntry& entry) { return http::Response::json(200, http::json_text(entry)); }

} // namespace

ProtectedHandler write_file(const std::shared_ptr<AppState>&) {
    return [](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        // The query is read first, so a bad one ends the request before the body is taken in.
        const auto query = http::read_query<WriteQuery>(request);
        const std::string body = co_await http::read_raw_body(request);
        // The lambda borrows query and body instead of copying the file's bytes; both stay in the
        // coroutine frame until the write is done.
        auto outcome = co_await fs::run_blocking([&] { return fs::write_file(query.path, body, query.overwrite); });
        // A conflict is an ordinary result here, not an exception. The inner braces make a list of
        // one, so the answer has the same shape as for transfers.
        if (const auto* conflict = std::get_if<fs::WriteConflict>(&outcome))
            co_return conflict_response({conflict->name});
        co_return entry_answer(std::get<fs::FsEntry>(outcome));
    };
}

ProtectedHandler create_folder(const std::shared_ptr<AppState>&) {
    return [](http::Request& request, const auth::Claims&) -> awaitable<http::Response> {
        const auto body = co_await http::read_json<CreateFolderRequest>(request);
        // The check runs before anything goes to the blocking pool, and the folder is made from
        // the name it returns, not from body.name.
        const std::string name = fs::checked_folder_name(body.name);
        co_return entry_answer(co_await fs::run_blocking([&] { return fs::create_folder(body.parent, name); }));
    };
}

} // namespace routes

} // namespace corvila
