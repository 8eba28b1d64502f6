CREATE TABLE categories (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL
);

INSERT INTO categories (id, name, created_at) VALUES ('default', 'Default', '1970-01-01T00:00:00Z');

CREATE TABLE tag_categories (
    tag TEXT PRIMARY KEY NOT NULL,
    category_id TEXT NOT NULL REFERENCES categories(id),
    updated_at TEXT NOT NULL
);

CREATE TABLE group_categories (
    group_name TEXT PRIMARY KEY NOT NULL,
    category_id TEXT NOT NULL REFERENCES categories(id),
    updated_at TEXT NOT NULL
);
