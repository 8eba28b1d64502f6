/*
 * Finds the person for an embedding by a linear scan over the labelled faces. The blocking
 * function fetches the candidates and best_of scores them; the coroutine wraps it for callers that
 * hold only a pool.
 */
#include "ai/faces/match.hpp"

#include "db/error.hpp"

namespace corvila::ai::faces {

namespace {

constexpr const char* CANDIDATES = "SELECT person_id, embedding FROM faces WHERE person_id IS NOT NULL";
constexpr const char* CANDIDATES_BUT_ONE =
    "SELECT person_id, embedding FROM faces WHERE person_id IS NOT NULL AND id != ?";

std::optional<std::string> best_of(const std::vector<db::Row>& rows, const Embedding& embedding) {
    const db::Row* best = nullptr;
    float best_score = 0.0f;
    for (const auto& row : rows) {
        const auto* blob = std::get_if<db::Blob>(&row.value("embedding"));
        if (!blob) continue;
        const auto candidate = decode_embedding(*blob);
        // Rows without a blob of the right length are skipped, so one bad row does not end the
        // search.
        if (!candidate) continue;
        const float score = dot(embedding, *candidate);
        // The first usable candidate is taken whatever its score, even a negative one. Scores
        // 0.55, 0.72, 0.72 leave the second row best, and 0.72 passes the 0.6 threshold.
        if (!best || score > best_score) {
            best = &row;
            best_score = score;
        }
    }
    // Written so that a NaN best score fails it.
    if (!best || !(best_score >= MATCH_THRESHOLD)) return std::nullopt;
    return best->get<std::string>("person_id");
}

} // namespace

std::optional<std::string> best_person_match_blocking(db::Connection& c, const Embedding& embedding,
                                                      const std::optional<std::string>& exclude_face_id) noexcept {
    try {
        const auto rows = exclude_face_id ? c.query(CANDIDATES_BUT_ONE, *exclude_face_id) : c.query(CANDIDATES);
        return best_of(rows, embedding);
    } catch (const std::exception&) {
        // The function is noexcept, so an exception escaping here would end the process.
        return std::nullopt;
    }
}

awaitable<std::optional<std::string>> best_person_match(db::Pool& pool, Embedding embedding,
                                                        std::optional<std::string> exclude_face_id) {
    try {
        co_return co_await pool.with(
            [&](db::Connection& c) { return best_person_match_blocking(c, embedding, exclude_face_id); });
    } catch (const db::Error&) {
        // The lambda itself does not throw, so this handles a db::Error from the pool's side.
        co_return std::nullopt;
    }
}

} // namespace corvila::ai::faces
