#pragma once
// The index list: files made searchable without metadata of their own, added by
// background jobs that the caller polls.
#include "db/pool.hpp"
#include "http/readers/describe.hpp"
#include "meta/index_files.hpp"
#include "runtime/asio.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvila::meta {

struct AddToIndexRequest {
    std::vector<std::string> paths; // files and folders, taken as given
    bool recursive = false;
    std::vector<std::string> extensions; // empty keeps every file
};

// One row of index_jobs: "running" until its task has written the counts, then "done".
struct IndexJob {
    std::string id;
    std::string status;
    std::int64_t scanned = 0;
    std::int64_t added = 0;
    std::optional<std::string> error; // never written
    std::string created_at;
    std::optional<std::string> finished_at;
};

// Records the job and starts its task, answering the job as recorded.
// BadRequest "paths is required" for no paths.
awaitable<IndexJob> add_to_index(std::shared_ptr<db::Pool> pool, AddToIndexRequest request);

// NotFound "job not found".
awaitable<IndexJob> index_job(db::Pool& pool, std::string id);

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::AddToIndexRequest> {
    using R = meta::AddToIndexRequest;
    static constexpr std::string_view name = "AddToIndexRequest";
    static constexpr auto fields =
        std::make_tuple(field("paths", &R::paths), field("recursive", &R::recursive).or_default(),
                        field("extensions", &R::extensions).or_default());
};

template <> struct Describe<meta::IndexJob> {
    using J = meta::IndexJob;
    static constexpr std::string_view name = "IndexJob";
    static constexpr auto fields = std::make_tuple(
        field("id", &J::id), field("status", &J::status), field("scanned", &J::scanned), field("added", &J::added),
        field("error", &J::error), field("created_at", &J::created_at), field("finished_at", &J::finished_at));
};

} // namespace corvila::http
