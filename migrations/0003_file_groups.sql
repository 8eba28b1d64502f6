CREATE TABLE file_groups (
    path TEXT PRIMARY KEY NOT NULL,
    group_name TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
