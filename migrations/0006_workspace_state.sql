CREATE TABLE workspace_state (
    user_id TEXT PRIMARY KEY NOT NULL REFERENCES users(id),
    data TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
