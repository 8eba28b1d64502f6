/*
 * Reads, labels, re-matches and deletes stored faces. Each public coroutine hands a lambda to
 * with_answered_errors, which lends it a connection, and the statements run in order there. Whole
 * faces are read through FACE_SELECT, so their rows carry the columns Face::from_row needs.
 * Labelling and deletion share one duty: people.cover_face_id must not keep naming a face that
 * left the person or is about to go, so both pick the oldest remaining face as the replacement.
 */
#include "ai/faces/faces.hpp"

#include "ai/faces/embedding.hpp"
#include "ai/faces/match.hpp"
#include "ai/faces/people.hpp"
#include "db/answered.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

#include <unistd.h>

namespace corvila::ai::faces {

namespace {

const std::string FACES_OF_PATH = std::string(FACE_SELECT) + " WHERE f.path = ? ORDER BY f.detected_at";
const std::string UNLABELED =
    std::string(FACE_SELECT) + " WHERE f.person_id IS NULL ORDER BY f.detected_at DESC LIMIT ?";
const std::string ONE_FACE = std::string(FACE_SELECT) + " WHERE f.id = ?";

std::vector<Face> faces_of(const std::vector<db::Row>& rows) {
    std::vector<Face> faces;
    faces.reserve(rows.size());
    for (const auto& row : rows)
        faces.push_back(Face::from_row(row));
    return faces;
}

// No row gives nullopt, which the cover updates store as NULL, so a person without another face
// ends up without a cover.
std::optional<std::string> id_of(const std::optional<db::Row>& row) {
    if (!row) return std::nullopt;
    return row->get<std::string>("id");
}

std::string chosen_person(db::Connection& c, const std::optional<std::string>& person_id,
                          const std::optional<std::string>& name) {
    if (person_id) {
        if (!c.query_optional("SELECT id FROM people WHERE id = ?", *person_id))
            throw AppError::not_found("person not found");
        return *person_id;
    }
    // Trimming only decides whether the name is blank; lookup and insertion use it untrimmed. With
    // "Ann" stored, "ann" finds her, while " Ann" creates a second person.
    if (name && !util::trim_unicode_whitespace(*name).empty()) {
        if (auto existing = person_named(c, *name)) return *existing;
        return insert_person(c, *name, util::now_rfc3339());
    }
    throw AppError::bad_request("person_id or name is required");
}

Face label_face_blocking(db::Connection& c, const std::string& face_id, const std::optional<std::string>& person_id,
                         const std::optional<std::string>& name) {
    const std::string person = chosen_person(c, person_id, name);
    // Read before the update below overwrites it, since the cover repair needs the old person. An
    // unknown face and a face without a person both give nullopt, which skips the repair.
    const auto previous_row = c.query_optional("SELECT person_id FROM faces WHERE id = ?", face_id);
    const auto previous = previous_row ? previous_row->get<std::optional<std::string>>("person_id") : std::nullopt;
    // The 'manual' source is what keeps rematch_faces, which selects only 'auto' rows, from
    // changing this choice later.
    c.execute("UPDATE faces SET person_id = ?, source = 'manual' WHERE id = ?", person, face_id);
    // Naming the same person again must not move the cover, so the repair runs only when the
    // person changes and this face was the old person's cover.
    if (previous && *previous != person &&
        c.query_optional("SELECT cover_face_id FROM people WHERE id = ? AND cover_face_id = ?", *previous, face_id)) {
        // The face no longer belongs to that person, so this is its oldest remaining one.
        const auto next =
            c.query_optional("SELECT id FROM faces WHERE person_id = ? ORDER BY detected_at LIMIT 1", *previous);
        c.execute("UPDATE people SET cover_face_id = ? WHERE id = ?", id_of(next), *previous);
    }
    // The IS NULL condition leaves a cover the person already has untouched.
    c.execute("UPDATE people SET cover_face_id = ? WHERE id = ? AND cover_face_id IS NULL", face_id, person);
    // Read back through the select so that the answer also carries the chosen person's name.
    return Face::from_row(c.query_one(ONE_FACE, face_id));
}

// A copied file's faces share their crops with the original's: the image goes only
// with the last row that shows it. When that cannot be told, it stays.
void remove_unshown_crop(db::Connection& c, const std::string& crop_path) {
    try {
        if (c.query_optional("SELECT 1 FROM faces WHERE crop_path = ? LIMIT 1", crop_path)) return;
    } catch (const db::Error&) {
        return;
    }
    ::unlink(crop_path.c_str()); // a crop that cannot be deleted is left behind
}

bool delete_face_blocking(db::Connection& c, const std::string& face_id) {
    // The crop path has to be fetched now, because it is gone once the row is deleted.
    const auto face = c.query_optional("SELECT crop_path FROM faces WHERE id = ?", face_id);
    const auto crop_path = face ? face->get<std::optional<std::string>>("crop_path") : std::nullopt;
    // Every person whose cover it is: the foreign key refuses the delete while one is left.
    for (const auto& cover_of : c.query("SELECT id FROM people WHERE cover_face_id = ?", face_id)) {
        const auto person = cover_of.get<std::string>("id");
        // The face's row still exists here and may still carry this person, so it is excluded by
        // id; without that the oldest face could be the one being deleted. Labelling needs no such
        // exclusion, as its update has already moved the face.
        const auto next = c.query_optional(
            "SELECT id FROM faces WHERE person_id = ? AND id != ? ORDER BY detected_at LIMIT 1", person, face_id);
        c.execute("UPDATE people SET cover_face_id = ? WHERE id = ?", id_of(next), person);
    }
    const bool deleted = c.execute("DELETE FROM faces WHERE id = ?", face_id) > 0;
    // Runs after the delete on purpose: earlier, the face's own row would count as still showing
    // the crop and the image would never be removed.
    if (crop_path) remove_unshown_crop(c, *crop_path);
    return deleted;
}

} // namespace

awaitable<std::vector<Face>> faces_for_path(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(
        pool, [&path](db::Connection& c) { return faces_of(c.query(FACES_OF_PATH, path)); });
}

awaitable<std::vector<Face>> unlabeled_faces(db::Pool& pool, std::int64_t limit) {
    co_return co_await db::with_answered_errors(
        pool, [limit](db::Connection& c) { return faces_of(c.query(UNLABELED, limit)); });
}

awaitable<Face> label_face(db::Pool& pool, std::string face_id, std::optional<std::string> person_id,
                           std::optional<std::string> name) {
    // Capturing by reference works because the parameters are taken by value and live in the
    // coroutine's frame until the awaited call ends.
    co_return co_await db::with_answered_errors(
        pool, [&](db::Connection& c) { return label_face_blocking(c, face_id, person_id, name); });
}

awaitable<std::vector<Face>> rematch_faces(db::Pool& pool, std::string path) {
    co_return co_await db::with_answered_errors(pool, [&path](db::Connection& c) {
        // Each update is visible to the next match, so a face given a person here is already a
        // candidate for the faces after it.
        for (const auto& row : c.query("SELECT id, embedding FROM faces WHERE path = ? AND source = 'auto'", path)) {
            const auto* blob = std::get_if<db::Blob>(&row.value("embedding"));
            const auto embedding = blob ? decode_embedding(*blob) : std::nullopt;
            // A missing or wrongly sized embedding cannot be compared, so the face keeps the
            // person it has.
            if (!embedding) continue;
            const auto id = row.get<std::string>("id");
            // The face excludes itself; otherwise a labelled one would score about 1 against its
            // own vector and keep its person. No match stores NULL and so clears an earlier one.
            c.execute("UPDATE faces SET person_id = ? WHERE id = ?", best_person_match_blocking(c, *embedding, id), id);
        }
        return faces_of(c.query(FACES_OF_PATH, path));
    });
}

awaitable<bool> delete_face_record(db::Pool& pool, std::string face_id) {
    co_return co_await db::with_answered_errors(
        pool, [&face_id](db::Connection& c) { return delete_face_blocking(c, face_id); });
}

awaitable<std::uint64_t> dismiss_faces(db::Pool& pool, std::vector<std::string> ids) {
    if (ids.size() > MAX_DISMISSED) throw AppError::bad_request("at most 1000 faces at a time");
    co_return co_await db::with_answered_errors(pool, [&ids](db::Connection& c) {
        std::uint64_t deleted = 0;
        // A repeated id counts once: for a, a, b with both faces stored the result is 2, since the
        // second a finds no row to delete.
        for (const auto& id : ids)
            if (delete_face_blocking(c, id)) ++deleted;
        return deleted;
    });
}

} // namespace corvila::ai::faces
