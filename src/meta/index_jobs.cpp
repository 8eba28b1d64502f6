/*
 * Runs Add to Index requests in the background. add_to_index records a "running" row, starts
 * run_index_job detached and answers without waiting for it; index_job reads the row back so that
 * a client can follow the job. The job collects the paths, inserts them in batches and finishes
 * with one update of the row. Its failures are swallowed on the way, so a client learns of
 * progress only through that row.
 */
#include "meta/index_jobs.hpp"

#include "db/answered.hpp"
#include "db/grouped.hpp"
#include "error/app_error.hpp"
#include "fs/task.hpp"
#include "runtime/runtime.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <algorithm>

namespace corvila::meta {

namespace {

// A path already indexed is skipped and keeps its first added_at; the statement then changes no
// row and is not counted as added.
constexpr const char* INSERT_PATH = "INSERT OR IGNORE INTO indexed_files (path, added_at) VALUES (?, ?)";
// Rows per transaction: one commit per row would cost a sync each.
constexpr std::size_t BATCH = 1000;

// One transaction over [begin, end), each row its own statement whose failure is not
// counted; when SQLite loses the transaction, the rows go in one by one instead, so the
// counts are those of single statements.
std::int64_t insert_batch(db::Connection& c, const CollectedPaths& paths, std::size_t begin, std::size_t end,
                          std::string_view added_at) {
    std::int64_t added = 0;
    db::run_grouped(c, [&](db::StatementGroup& group) {
        // Starts from zero on each run of the callback, so a rerun after a lost transaction does
        // not add to the counts of rows that were rolled back.
        added = 0;
        for (std::size_t i = begin; i < end; ++i)
            group.attempt([&] { added += c.execute(INSERT_PATH, paths[i], added_at) == 1; });
    });
    return added;
}

// error and finished_at are read as optional because the insert in add_to_index sets neither.
IndexJob job_from_row(const db::Row& row) {
    return {row.get<std::string>("id"),
            row.get<std::string>("status"),
            row.get<std::int64_t>("scanned"),
            row.get<std::int64_t>("added"),
            row.get<std::optional<std::string>>("error"),
            row.get<std::string>("created_at"),
            row.get<std::optional<std::string>>("finished_at")};
}

// Everything is taken by value, and the pool by shared pointer, because the job goes on after the
// request that started it has been answered.
awaitable<void> run_index_job(std::shared_ptr<db::Pool> pool, std::string id, std::vector<std::string> paths,
                              bool recursive, ExtensionSet extensions) {
    CollectedPaths collected;
    try {
        auto collect = [&paths, recursive, &extensions] { return collect_index_files(paths, recursive, extensions); };
        // The walk blocks on the disk, so it is handed to run_blocking instead of holding up the
        // executor. The references it captures point into this coroutine, which stays suspended
        // until the walk returns.
        collected = co_await fs::run_blocking(std::move(collect));
    } catch (...) {
        collected = {}; // a failed collection indexes nothing
    }
    // Counts the collected paths with repeats: a new file given twice makes 2 scanned and 1 added.
    const auto scanned = static_cast<std::int64_t>(collected.size());
    const std::string added_at = util::now_rfc3339();
    std::int64_t added = 0;
    // 2500 paths go in as [0, 1000), [1000, 2000) and [2000, 2500). Each batch asks the pool for a
    // connection again, and one that fails does not stop those after it.
    for (std::size_t begin = 0; begin < collected.size(); begin += BATCH) {
        const std::size_t end = std::min(collected.size(), begin + BATCH);
        auto batch = [&collected, begin, end, &added_at](db::Connection& c) {
            return insert_batch(c, collected, begin, end, added_at);
        };
        try {
            added += co_await pool->with(std::move(batch));
        } catch (...) {} // no connection: the batch's rows are not counted
    }
    const std::string finished_at = util::now_rfc3339();
    auto finish = [&](db::Connection& c) {
        // Status and counts change in one statement, so a reader never sees "done" beside the
        // zeros the job started with.
        c.execute("UPDATE index_jobs SET status = 'done', scanned = ?, added = ?, finished_at = ? WHERE id = ?",
                  scanned, added, finished_at, id);
    };
    try {
        co_await pool->with(std::move(finish));
    } catch (...) {} // the job stays "running"
}

} // namespace

awaitable<IndexJob> add_to_index(std::shared_ptr<db::Pool> pool, AddToIndexRequest request) {
    if (request.paths.empty()) throw AppError::bad_request("paths is required");
    IndexJob job{util::new_uuid_v4(), "running", 0, 0, std::nullopt, util::now_rfc3339(), std::nullopt};
    auto record = [&job](db::Connection& c) {
        c.execute("INSERT INTO index_jobs (id, status, scanned, added, created_at) VALUES (?, 'running', 0, 0, ?)",
                  job.id, job.created_at);
    };
    // The row must exist before the job starts, since the job's last step updates it by id. If the
    // insert fails, the error reaches the caller and no job is started.
    co_await db::with_answered_errors(*pool, std::move(record));
    ExtensionSet extensions;
    // " JPG " is kept as "jpg" and blanks are dropped. When nothing is left the set is empty,
    // which lets every file through.
    for (const std::string& item : request.extensions)
        if (std::string ext = extension_item(item); !ext.empty()) extensions.insert(std::move(ext));
    auto executor = co_await asio::this_coro::executor;
    // job.id is copied because `job` is still returned below; the pool and the request are not
    // used again and can be moved.
    spawn_detached(
        executor,
        run_index_job(std::move(pool), job.id, std::move(request.paths), request.recursive, std::move(extensions)),
        "index job");
    co_return job;
}

awaitable<IndexJob> index_job(db::Pool& pool, std::string id) {
    auto read = [&id](db::Connection& c) { return c.query_optional("SELECT * FROM index_jobs WHERE id = ?", id); };
    const auto row = co_await db::with_answered_errors(pool, std::move(read));
    if (!row) throw AppError::not_found("job not found");
    co_return job_from_row(*row);
}

} // namespace corvila::meta
