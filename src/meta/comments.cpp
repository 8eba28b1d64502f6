/*
 * Stores, lists and deletes the comments on paths. A row holds only its author's id; the username
 * is looked up in users when comments are listed and right after an insert, so a renamed user
 * shows the new name on old comments too. Ids and times are made here, not by the database.
 */
#include "meta/comments.hpp"

#include "util/time.hpp"
#include "util/uuid.hpp"

namespace corvila::meta {

namespace {

// insert_comment writes created_at as RFC 3339 text, so newest first rests on those strings
// sorting as their times do. The inner join leaves out a comment whose author has no row in users.
constexpr const char* COMMENTS_FOR_PATH =
    "SELECT c.id, c.path, c.author_id, u.username AS author_username, c.body, c.created_at\n"
    "         FROM file_comments c\n"
    "         JOIN users u ON u.id = c.author_id\n"
    "         WHERE c.path = ?\n"
    "         ORDER BY c.created_at DESC";

} // namespace

awaitable<std::vector<FileComment>> comments_for_path(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(pool, [&path](db::Connection& c) {
        std::vector<FileComment> out;
        for (const auto& row : c.query(COMMENTS_FOR_PATH, path))
            out.push_back({row.get<std::string>("id"), row.get<std::string>("path"), row.get<std::string>("author_id"),
                           row.get<std::string>("author_username"), row.get<std::string>("body"),
                           row.get<std::string>("created_at")});
        return out;
    });
}

awaitable<FileComment> insert_comment(db::Pool& pool, std::string author_id, std::string path, std::string body) {
    // Both checks come before the moves below, which take the text out of the parameters.
    if (is_blank(body)) throw AppError::bad_request("body cannot be empty");
    if (is_blank(path)) throw AppError::bad_request("path is required");
    FileComment comment{util::new_uuid_v4(), std::move(path),    std::move(author_id), {},
                        std::move(body),     util::now_rfc3339()};
    co_await db::with_answered_errors(pool, [&comment](db::Connection& c) {
        // The insert goes first: an unknown author is stopped here by the foreign key, so the
        // lookup that follows has a user to find.
        c.execute("INSERT INTO file_comments (id, path, author_id, body, created_at) VALUES (?, ?, ?, ?, ?)",
                  comment.id, comment.path, comment.author_id, comment.body, comment.created_at);
        comment.author_username =
            c.query_one("SELECT username FROM users WHERE id = ?", comment.author_id).get<std::string>("username");
    });
    co_return comment;
}

awaitable<Deleted> delete_comment(db::Pool& pool, std::string user_id, std::string id) {
    co_return co_await db::with_answered_errors(pool, [&](db::Connection& c) {
        // The author is read before deleting so that a missing comment and someone else's comment
        // get different answers; one DELETE on both conditions would report zero rows for either.
        auto row = c.query_optional("SELECT author_id FROM file_comments WHERE id = ?", id);
        if (!row) throw AppError::not_found("comment not found");
        if (row->get<std::string>("author_id") != user_id)
            throw AppError::forbidden("only the comment's author can delete it");
        c.execute("DELETE FROM file_comments WHERE id = ?", id);
        return Deleted{true};
    });
}

awaitable<DeletedCount> clear_comments(db::Pool& pool) {
    co_return co_await db::with_answered_errors(
        pool, [](db::Connection& c) { return DeletedCount{c.execute("DELETE FROM file_comments")}; });
}

} // namespace corvila::meta
