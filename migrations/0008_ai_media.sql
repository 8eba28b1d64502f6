-- Tags written by the AI are filed under their own category.
INSERT INTO categories (id, name, created_at) VALUES ('ai', 'AI', '1970-01-01T00:00:00Z');

ALTER TABLE file_tags ADD COLUMN source TEXT NOT NULL DEFAULT 'manual';

CREATE TABLE ai_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 0,
    face_recognition_enabled INTEGER NOT NULL DEFAULT 0,
    image_tagging_enabled INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL
);

INSERT INTO ai_settings (id, enabled, face_recognition_enabled, image_tagging_enabled, updated_at)
VALUES (1, 0, 0, 0, '1970-01-01T00:00:00Z');

CREATE TABLE ai_scan_locations (
    path TEXT PRIMARY KEY NOT NULL,
    added_at TEXT NOT NULL
);

CREATE TABLE scan_queue (
    id TEXT PRIMARY KEY NOT NULL,
    path TEXT NOT NULL,
    kind TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    enqueued_at TEXT NOT NULL,
    started_at TEXT,
    finished_at TEXT
);

CREATE INDEX idx_scan_queue_path ON scan_queue (path);
CREATE INDEX idx_scan_queue_status ON scan_queue (status, enqueued_at);

-- person_id is a soft reference to people(id): faces are reassigned freely.
CREATE TABLE faces (
    id TEXT PRIMARY KEY NOT NULL,
    path TEXT NOT NULL,
    bbox_x REAL NOT NULL,
    bbox_y REAL NOT NULL,
    bbox_w REAL NOT NULL,
    bbox_h REAL NOT NULL,
    embedding BLOB NOT NULL,
    person_id TEXT,
    confidence REAL,
    crop_path TEXT,
    source TEXT NOT NULL DEFAULT 'auto',
    detected_at TEXT NOT NULL
);

CREATE INDEX idx_faces_path ON faces (path);
CREATE INDEX idx_faces_person ON faces (person_id);

CREATE TABLE people (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL UNIQUE,
    cover_face_id TEXT REFERENCES faces(id),
    created_at TEXT NOT NULL
);
