-- Created on first use, not seeded.
CREATE TABLE peer_identity (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    device_id TEXT NOT NULL,
    device_name TEXT NOT NULL
);

CREATE TABLE paired_devices (
    device_id TEXT PRIMARY KEY NOT NULL,
    device_name TEXT NOT NULL,
    last_ip TEXT NOT NULL,
    last_port INTEGER NOT NULL,
    token TEXT NOT NULL,
    paired_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL
);

-- Kept for the schema both sides of a pairing share; this program never writes it.
CREATE TABLE trusted_peers (
    device_id TEXT PRIMARY KEY NOT NULL,
    device_name TEXT NOT NULL,
    token TEXT NOT NULL,
    paired_at TEXT NOT NULL
);

CREATE TABLE discovery_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL
);

INSERT INTO discovery_settings (id, enabled, updated_at) VALUES (1, 0, '1970-01-01T00:00:00Z');
