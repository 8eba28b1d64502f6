CREATE TABLE mcp_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 1,
    updated_at TEXT NOT NULL
);

INSERT INTO mcp_settings (id, enabled, updated_at) VALUES (1, 1, '1970-01-01T00:00:00Z');
