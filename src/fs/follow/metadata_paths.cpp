#include "fs/follow/metadata_paths.hpp"

#include "db/error.hpp"
#include "db/path_range.hpp"
#include "error/app_error.hpp"
#include "util/uuid.hpp"

#include <array>

namespace corvila::fs {

namespace {

// The rows at or below $1.
#define AT_OR_BELOW " WHERE path = $1 OR " CORVILA_PATH_BELOW_FOLDER

// Tables keyed by path take the moved row over a stale one at the new path: a clash
// would otherwise leave the item's metadata split across two paths.
constexpr std::array REWRITES = {
    "UPDATE file_tags SET path = $2 || substr(path, length($1) + 1)" AT_OR_BELOW,
    "UPDATE OR REPLACE file_ratings SET path = $2 || substr(path, length($1) + 1)" AT_OR_BELOW,
    "UPDATE file_comments SET path = $2 || substr(path, length($1) + 1)" AT_OR_BELOW,
    "UPDATE OR REPLACE file_groups SET path = $2 || substr(path, length($1) + 1)" AT_OR_BELOW,
    "UPDATE OR REPLACE bookmarks SET path = $2 || substr(path, length($1) + 1)" AT_OR_BELOW,
    "UPDATE faces SET path = $2 || substr(path, length($1) + 1)" AT_OR_BELOW,
};

// Rows with an id of their own: each copy gets a fresh id; the other columns are copied
// inside the database, so embeddings never pass through memory. A tag's source is left
// to its default: a copied tag is the user's, not the tagger's.
struct IdCopy {
    const char* select;
    const char* insert; // $1 new id, $2 new path, $3 the source row's id
};

constexpr IdCopy TAGS{"SELECT id, path FROM file_tags" AT_OR_BELOW " ORDER BY rowid",
                      "INSERT INTO file_tags (id, path, tag, created_at) "
                      "SELECT $1, $2, tag, created_at FROM file_tags WHERE id = $3"};
constexpr IdCopy COMMENTS{"SELECT id, path FROM file_comments" AT_OR_BELOW " ORDER BY rowid",
                          "INSERT INTO file_comments (id, path, author_id, body, created_at) "
                          "SELECT $1, $2, author_id, body, created_at FROM file_comments WHERE id = $3"};
constexpr IdCopy FACES{"SELECT id, path FROM faces" AT_OR_BELOW " ORDER BY rowid",
                       "INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, person_id, "
                       "confidence, crop_path, source, detected_at) "
                       "SELECT $1, $2, bbox_x, bbox_y, bbox_w, bbox_h, embedding, person_id, confidence, crop_path, "
                       "source, detected_at FROM faces WHERE id = $3"};

// Tables keyed by path, copied in one statement each.
constexpr const char* COPY_RATINGS =
    "INSERT INTO file_ratings (path, rating, updated_at) "
    "SELECT $2 || substr(path, length($1) + 1), rating, updated_at FROM file_ratings" AT_OR_BELOW
    " ON CONFLICT(path) DO UPDATE SET rating = excluded.rating, updated_at = excluded.updated_at";
constexpr const char* COPY_GROUPS =
    "INSERT INTO file_groups (path, group_name, updated_at) "
    "SELECT $2 || substr(path, length($1) + 1), group_name, updated_at FROM file_groups" AT_OR_BELOW
    " ON CONFLICT(path) DO UPDATE SET group_name = excluded.group_name, updated_at = excluded.updated_at";
constexpr const char* COPY_BOOKMARKS =
    "INSERT INTO bookmarks (path, created_at) "
    "SELECT $2 || substr(path, length($1) + 1), created_at FROM bookmarks" AT_OR_BELOW " ON CONFLICT(path) DO NOTHING";

#undef AT_OR_BELOW

// One transaction: all of an item's metadata follows it, or none does. IMMEDIATE takes
// the write lock up front, so no other writer slips in between the reads and writes.
class WriteTransaction {
public:
    explicit WriteTransaction(db::Connection& c) : c_(c) { c_.execute("BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        if (done_ || !c_.in_transaction()) return;
        try {
            c_.execute("ROLLBACK");
        } catch (...) {}
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void commit() {
        c_.execute("COMMIT");
        done_ = true;
    }

private:
    db::Connection& c_;
    bool done_ = false;
};

void copy_with_new_ids(db::Connection& c, const IdCopy& table, const std::string& source, const std::string& target) {
    for (const auto& row : c.query(table.select, source)) {
        const auto id = row.get<std::string>("id");
        const auto path = row.get<std::string>("path");
        c.execute(table.insert, util::new_uuid_v4(), swap_path_prefix(path, source, target), id);
    }
}

} // namespace

std::string swap_path_prefix(std::string_view path, std::string_view source, std::string_view target) {
    std::string out(target);
    if (path.size() > source.size()) out.append(path.substr(source.size()));
    return out;
}

void rewrite_metadata_paths_blocking(db::Connection& c, const std::string& from, const std::string& to) {
    if (from == to) return;
    WriteTransaction tx(c);
    for (const char* sql : REWRITES)
        c.execute(sql, from, to);
    tx.commit();
}

void copy_metadata_rows_blocking(db::Connection& c, const std::string& source, const std::string& target) {
    if (source == target) return;
    WriteTransaction tx(c);
    copy_with_new_ids(c, TAGS, source, target);
    c.execute(COPY_RATINGS, source, target);
    c.execute(COPY_GROUPS, source, target);
    c.execute(COPY_BOOKMARKS, source, target);
    copy_with_new_ids(c, COMMENTS, source, target);
    copy_with_new_ids(c, FACES, source, target);
    tx.commit();
}

awaitable<void> rewrite_metadata_paths(db::Pool& pool, std::string from, std::string to) {
    try {
        co_await pool.with([&](db::Connection& c) { rewrite_metadata_paths_blocking(c, from, to); });
    } catch (const db::Error& e) {
        throw AppError::from_db(e);
    }
}

awaitable<void> copy_metadata_rows(db::Pool& pool, std::string source, std::string target) {
    try {
        co_await pool.with([&](db::Connection& c) { copy_metadata_rows_blocking(c, source, target); });
    } catch (const db::Error& e) {
        throw AppError::from_db(e);
    }
}

} // namespace corvila::fs
