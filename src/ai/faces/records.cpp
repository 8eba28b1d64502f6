/*
 * Converts database rows into Face and Person and writes both as JSON. The from_row functions look
 * columns up by name, so a query feeding them must select every column they read. Coordinates and
 * confidence are floats in memory but doubles in the database and in the JSON writer, so they are
 * narrowed on reading and pass through write_float on writing.
 */
#include "ai/faces/records.hpp"

#include <charconv>

namespace corvila::ai::faces {

namespace {

// Narrowing gives back the exact float when the stored double came from one, because every float
// fits a double without loss.
float real_as_float(const db::Row& row, std::string_view column) { return static_cast<float>(row.get<double>(column)); }

// The writer takes doubles; the double that the float's shortest text spells is the
// one it writes with that same text.
void write_float(http::JsonWriter& out, float value) {
    // The shortest text of a float takes well under 32 characters, so to_chars has room and its
    // error code is not looked at.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double spelled = 0;
    // For 0.1f the text is "0.1", which parses to the double 0.1 and is written that way; a direct
    // cast would give 0.10000000149011612.
    std::from_chars(text, end, spelled);
    out.value(spelled);
}

} // namespace

Face Face::from_row(const db::Row& row) {
    // Read as an optional first, because a face may have no confidence: NULL must stay nullopt and
    // not become a score of 0.
    const auto confidence = row.get<std::optional<double>>("confidence");
    // Designated initialisers must follow the order in which the struct declares its members, so
    // reordering either side means reordering both.
    return Face{
        .id = row.get<std::string>("id"),
        .path = row.get<std::string>("path"),
        .bbox_x = real_as_float(row, "bbox_x"),
        .bbox_y = real_as_float(row, "bbox_y"),
        .bbox_w = real_as_float(row, "bbox_w"),
        .bbox_h = real_as_float(row, "bbox_h"),
        .person_id = row.get<std::optional<std::string>>("person_id"),
        .person_name = row.get<std::optional<std::string>>("person_name"),
        .confidence = confidence ? std::optional<float>(static_cast<float>(*confidence)) : std::nullopt,
        .crop_path = row.get<std::optional<std::string>>("crop_path"),
        .source = row.get<std::string>("source"),
        .detected_at = row.get<std::string>("detected_at"),
    };
}

Person Person::from_row(const db::Row& row) {
    return Person{
        .id = row.get<std::string>("id"),
        .name = row.get<std::string>("name"),
        .cover_face_id = row.get<std::optional<std::string>>("cover_face_id"),
        .cover_crop_path = row.get<std::optional<std::string>>("cover_crop_path"),
        .face_count = row.get<std::int64_t>("face_count"),
        .created_at = row.get<std::string>("created_at"),
    };
}

void write_json(http::JsonWriter& out, const Face& face) {
    out.begin_object();
    out.key("id");
    out.value(face.id);
    out.key("path");
    out.value(face.path);
    out.key("bbox_x");
    write_float(out, face.bbox_x);
    out.key("bbox_y");
    write_float(out, face.bbox_y);
    out.key("bbox_w");
    write_float(out, face.bbox_w);
    out.key("bbox_h");
    write_float(out, face.bbox_h);
    out.key("person_id");
    out.value(face.person_id);
    out.key("person_name");
    out.value(face.person_name);
    out.key("confidence");
    // write_float takes a plain float, so the missing case is written as null here, while the
    // optional strings go straight to the writer.
    if (face.confidence)
        write_float(out, *face.confidence);
    else
        out.null();
    out.key("crop_path");
    out.value(face.crop_path);
    out.key("source");
    out.value(face.source);
    out.key("detected_at");
    out.value(face.detected_at);
    out.end_object();
}

void write_json(http::JsonWriter& out, const Person& person) {
    out.begin_object();
    out.key("id");
    out.value(person.id);
    out.key("name");
    out.value(person.name);
    out.key("cover_face_id");
    out.value(person.cover_face_id);
    out.key("cover_crop_path");
    out.value(person.cover_crop_path);
    out.key("face_count");
    // An integer count, so it needs none of the float handling used for faces.
    out.value(person.face_count);
    out.key("created_at");
    out.value(person.created_at);
    out.end_object();
}

} // namespace corvila::ai::faces
