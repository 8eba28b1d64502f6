#pragma once
// Comments: texts on a path, each with its author; only the author may delete one.
#include "meta/store.hpp"

#include <string>
#include <vector>

namespace corvila::meta {

struct FileComment {
    std::string id;
    std::string path;
    std::string author_id;
    std::string author_username; // the author's name as `users` holds it now
    std::string body;
    std::string created_at;
};

// The comments of exactly `path`, newest first.
awaitable<std::vector<FileComment>> comments_for_path(db::Pool& pool, std::string path);

// A new comment by `author_id`, stored untrimmed. BadRequest "body cannot be empty", then
// "path is required", for blank texts; an author that is no user fails the foreign key
// (500).
awaitable<FileComment> insert_comment(db::Pool& pool, std::string author_id, std::string path, std::string body);

// NotFound "comment not found"; Forbidden "only the comment's author can delete it" when
// `user_id` is not its author.
awaitable<Deleted> delete_comment(db::Pool& pool, std::string user_id, std::string id);

// Every author's comments.
awaitable<DeletedCount> clear_comments(db::Pool& pool);

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::FileComment> {
    static constexpr std::string_view name = "FileComment";
    static constexpr auto fields =
        std::make_tuple(field("id", &meta::FileComment::id), field("path", &meta::FileComment::path),
                        field("author_id", &meta::FileComment::author_id),
                        field("author_username", &meta::FileComment::author_username),
                        field("body", &meta::FileComment::body), field("created_at", &meta::FileComment::created_at));
};

} // namespace corvila::http
