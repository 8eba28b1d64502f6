CREATE TABLE file_tags (
    id TEXT PRIMARY KEY NOT NULL,
    path TEXT NOT NULL,
    tag TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX idx_file_tags_path ON file_tags (path);

CREATE TABLE file_ratings (
    path TEXT PRIMARY KEY NOT NULL,
    rating INTEGER NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE file_comments (
    id TEXT PRIMARY KEY NOT NULL,
    path TEXT NOT NULL,
    author_id TEXT NOT NULL REFERENCES users(id),
    body TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX idx_file_comments_path ON file_comments (path);
