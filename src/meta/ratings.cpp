/*
 * Reads and writes the one rating row kept for a path. The functions that take a pool run their
 * statement through with_answered_errors, while read_ratings_of_paths uses a connection its caller
 * already holds and fills the caller's map. The list below a folder goes from the rows straight
 * into JSON text, with no FileRating made in between.
 */
#include "meta/ratings.hpp"

#include "db/in_list.hpp"
#include "db/path_range.hpp"
#include "util/time.hpp"

namespace corvila::meta {

namespace {

// Columns are read by name, so the SELECT * that feeds this does not depend on their order in the
// table.
FileRating from_row(const db::Row& row) {
    return {row.get<std::string>("path"), row.get<std::int64_t>("rating"), row.get<std::string>("updated_at")};
}

// "excluded" is the row that was offered, so rating a path again replaces its number and time in
// place. The conflict clause needs path to be unique in the table.
constexpr const char* UPSERT_RATING =
    "INSERT INTO file_ratings (path, rating, updated_at) VALUES (?, ?, ?)\n"
    "         ON CONFLICT(path) DO UPDATE SET rating = excluded.rating, updated_at = excluded.updated_at";

} // namespace

awaitable<std::optional<FileRating>> rating_for_path(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(pool, [&path](db::Connection& c) -> std::optional<FileRating> {
        auto row = c.query_optional("SELECT * FROM file_ratings WHERE path = ?", path);
        if (!row) return std::nullopt;
        return from_row(*row);
    });
}

void read_ratings_of_paths(db::Connection& c, std::span<const db::Param> paths, RatingMap& out) {
    // A path without a rating gets no entry, so callers must treat a missing key as unrated.
    db::for_each_row_in(
        c, "SELECT path, rating FROM file_ratings WHERE path IN ({})", paths,
        [&out](const db::RowView& row) { out.insert_or_assign(std::string(row.text(0)), row.integer(1)); });
}

awaitable<FileRating> upsert_rating(db::Pool& pool, std::string path, std::int64_t rating) {
    // Checked before a connection is asked for: 0 and 6 are refused, 1 and 5 pass.
    if (rating < 1 || rating > 5) throw AppError::bad_request("rating must be between 1 and 5");
    // The row lives in the coroutine's frame across the wait, so the statement can bind it by
    // reference and the answer carries the very time that was stored.
    FileRating row{std::move(path), rating, util::now_rfc3339()};
    co_await db::with_answered_errors(
        pool, [&row](db::Connection& c) { c.execute(UPSERT_RATING, row.path, row.rating, row.updated_at); });
    co_return row;
}

awaitable<Deleted> delete_rating(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(pool, [&path](db::Connection& c) {
        // A path with no row is no error: the count is 0 and the answer is false.
        return Deleted{c.execute("DELETE FROM file_ratings WHERE path = ?", path) > 0};
    });
}

awaitable<std::string> ratings_under_json(db::Pool& pool, std::string folder) {
    co_return co_await db::with_answered_errors(pool, [&folder](db::Connection& c) {
        return json_array_of_rows(
            c, "SELECT path, rating, updated_at FROM file_ratings WHERE " CORVILA_PATH_BELOW_FOLDER,
            [](http::JsonWriter& out, const db::RowView& row) {
                // The column numbers follow the SELECT list above, and the keys match the
                // FileRating description; change them together.
                out.begin_object();
                out.key("path");
                out.value(row.text(0));
                out.key("rating");
                out.value(row.integer(1));
                out.key("updated_at");
                out.value(row.text(2));
                out.end_object();
            },
            folder);
    });
}

awaitable<DeletedCount> clear_ratings(db::Pool& pool) {
    co_return co_await db::with_answered_errors(
        pool, [](db::Connection& c) { return DeletedCount{c.execute("DELETE FROM file_ratings")}; });
}

} // namespace corvila::meta
