#pragma once
// Rows of `faces` and `people` written straight into a data.db, as the AI worker and the
// UI would have left them.
#include "db/connection.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace corvila::test {

// 128 floats with these leading components and zeros after, as the stored BLOB, cut or
// padded with zero bytes to `bytes`.
inline std::vector<std::uint8_t> embedding_blob(const std::vector<float>& leading, std::size_t bytes = 512) {
    std::vector<float> vector(128, 0.0f);
    std::copy(leading.begin(), leading.end(), vector.begin());
    std::vector<std::uint8_t> blob(512);
    std::memcpy(blob.data(), vector.data(), blob.size());
    blob.resize(bytes);
    return blob;
}

struct FaceRow {
    std::string id;
    std::string path = "/photos/a.jpg";
    std::vector<float> embedding = {1.0f};
    std::size_t embedding_bytes = 512;
    std::optional<std::string> person_id = std::nullopt;
    std::string source = "auto";
    std::string detected_at = "2026-01-01T00:00:00+00:00";
    std::optional<std::string> crop_path = std::nullopt;
    double bbox_x = 0.25, bbox_y = 0.5, bbox_w = 10, bbox_h = 20;
    std::optional<double> confidence = 0.5;
};

inline void add_face(db::Connection& c, const FaceRow& f) {
    c.execute("INSERT INTO faces (id, path, bbox_x, bbox_y, bbox_w, bbox_h, embedding, person_id, confidence, "
              "crop_path, source, detected_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              f.id, f.path, f.bbox_x, f.bbox_y, f.bbox_w, f.bbox_h, embedding_blob(f.embedding, f.embedding_bytes),
              f.person_id, f.confidence, f.crop_path, f.source, f.detected_at);
}

inline void add_person(db::Connection& c, const std::string& id, const std::string& name,
                       const std::optional<std::string>& cover_face_id = std::nullopt,
                       const std::string& created_at = "2026-01-01T00:00:00+00:00") {
    c.execute("INSERT INTO people (id, name, cover_face_id, created_at) VALUES (?, ?, ?, ?)", id, name, cover_face_id,
              created_at);
}

} // namespace corvila::test
