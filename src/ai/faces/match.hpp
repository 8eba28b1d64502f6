#pragma once
// Which known person a face belongs to: the labelled face most like it, when alike enough.
#include "ai/faces/embedding.hpp"
#include "db/pool.hpp"
#include "runtime/asio.hpp"

#include <optional>
#include <string>

namespace corvila::ai::faces {

// Scores from this up are the same person (cosine similarity of unit vectors).
inline constexpr float MATCH_THRESHOLD = 0.6f;

// The person of the labelled face (any face with a person) whose embedding scores
// highest against `embedding`, if that score reaches MATCH_THRESHOLD. Candidates are
// read in the table's own order; a later equal score does not displace an earlier one,
// and a NaN first score stays best (so nothing matches). `exclude_face_id` is left out
// of the candidates. A database failure means no match; it never throws.
awaitable<std::optional<std::string>> best_person_match(db::Pool& pool, Embedding embedding,
                                                        std::optional<std::string> exclude_face_id = std::nullopt);

// The same on a connection the caller holds, on a blocking thread.
std::optional<std::string> best_person_match_blocking(db::Connection& c, const Embedding& embedding,
                                                      const std::optional<std::string>& exclude_face_id) noexcept;

} // namespace corvila::ai::faces
