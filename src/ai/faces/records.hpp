#pragma once
// The records of faces and people as the UI and the assistant see them, and the queries
// that read them.
#include "db/row.hpp"
#include "http/json_stream.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvila::ai::faces {

// One detected face; its embedding is never sent. The box and the score are the
// detector's 32-bit floats.
struct Face {
    std::string id;
    std::string path;
    float bbox_x = 0;
    float bbox_y = 0;
    float bbox_w = 0;
    float bbox_h = 0;
    std::optional<std::string> person_id;
    std::optional<std::string> person_name; // null when person_id names no person
    std::optional<float> confidence;
    std::optional<std::string> crop_path;
    std::string source; // "auto" (set by matching) or "manual" (set by a user)
    std::string detected_at;

    // A row of FACE_SELECT.
    static Face from_row(const db::Row& row);
};

// One named person.
struct Person {
    std::string id;
    std::string name;
    std::optional<std::string> cover_face_id;
    std::optional<std::string> cover_crop_path; // null when there is no cover or it is gone
    std::int64_t face_count = 0;
    std::string created_at;

    // A row of PEOPLE_SELECT.
    static Person from_row(const db::Row& row);
};

// Each use appends a suffix that starts with a blank.
inline constexpr std::string_view FACE_SELECT =
    "SELECT f.id, f.path, f.bbox_x, f.bbox_y, f.bbox_w, f.bbox_h, f.person_id,\n"
    "           p.name AS person_name, f.confidence, f.crop_path, f.source, f.detected_at\n"
    "     FROM faces f LEFT JOIN people p ON p.id = f.person_id";

inline constexpr std::string_view PEOPLE_SELECT =
    "SELECT p.id, p.name, p.cover_face_id, cf.crop_path AS cover_crop_path,\n"
    "           (SELECT COUNT(*) FROM faces WHERE person_id = p.id) AS face_count, p.created_at\n"
    "     FROM people p LEFT JOIN faces cf ON cf.id = p.cover_face_id";

// Members in the order above; floats in their shortest 32-bit form (12.34, not
// 12.34000015258789).
void write_json(http::JsonWriter& out, const Face& face);
void write_json(http::JsonWriter& out, const Person& person);

} // namespace corvila::ai::faces
