CREATE TABLE indexed_files (
    path TEXT PRIMARY KEY NOT NULL,
    added_at TEXT NOT NULL
);

CREATE TABLE index_jobs (
    id TEXT PRIMARY KEY NOT NULL,
    status TEXT NOT NULL DEFAULT 'running',
    scanned INTEGER NOT NULL DEFAULT 0,
    added INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    created_at TEXT NOT NULL,
    finished_at TEXT
);
