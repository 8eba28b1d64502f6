#pragma once
// Stored faces: the faces of a file, the unlabeled ones, naming a face, re-matching a
// file's automatic faces, and deleting faces with their crop images. Statements run one
// after another without a transaction: a failure leaves the earlier ones in place.
// Every operation throws AppError; a database failure is its AppError.
#include "ai/faces/records.hpp"
#include "db/pool.hpp"
#include "runtime/asio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvila::ai::faces {

// The most faces one dismissal deletes.
inline constexpr std::size_t MAX_DISMISSED = 1000;

// The faces of exactly `path`, oldest detection first.
awaitable<std::vector<Face>> faces_for_path(db::Pool& pool, std::string path);

// The faces without a person, newest detection first; `limit` as SQLite takes it: 0
// gives none, a negative one all.
awaitable<std::vector<Face>> unlabeled_faces(db::Pool& pool, std::int64_t limit);

// Files the face under a person and marks it the user's: the person `person_id` when
// given (even empty; NotFound "person not found" when there is none), else the person
// named `name` apart from ASCII letter case, created when there is none; BadRequest
// "person_id or name is required" without either (a blank name is none). The face's
// previous person gets its oldest remaining face as cover when this face was its cover;
// the chosen person gets this face as cover when it has none. The face as it now is.
awaitable<Face> label_face(db::Pool& pool, std::string face_id, std::optional<std::string> person_id,
                           std::optional<std::string> name);

// Matches each automatic face of exactly `path` again against every other labelled face
// and sets or clears its person; the user's faces, sources and covers stay. The faces of
// the path afterwards.
awaitable<std::vector<Face>> rematch_faces(db::Pool& pool, std::string path);

// Deletes one face: a person whose cover it is gets its oldest other face (or none)
// first; the crop image goes once the row is gone and no other face shows it. False
// when no face has that id.
awaitable<bool> delete_face_record(db::Pool& pool, std::string face_id);

// delete_face_record for each id in turn; how many faces existed and were deleted.
// BadRequest "at most 1000 faces at a time" for more ids, before anything is deleted;
// the first failure ends it with the deletions before it kept.
awaitable<std::uint64_t> dismiss_faces(db::Pool& pool, std::vector<std::string> ids);

} // namespace corvila::ai::faces
