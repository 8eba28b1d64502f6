CREATE TABLE bookmarks (
    path TEXT PRIMARY KEY NOT NULL,
    created_at TEXT NOT NULL
);
