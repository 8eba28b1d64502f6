ALTER TABLE users ADD COLUMN email TEXT;
ALTER TABLE users ADD COLUMN email_verified INTEGER NOT NULL DEFAULT 1;
ALTER TABLE users ADD COLUMN google_sub TEXT;

-- The guest sign-in used to be an ordinary account named "admin". It keeps its id, and
-- with it its data; the marker password never verifies.
UPDATE users
SET username = 'guest', password_hash = '!mi-hhbvshnv-ttnew-carexhl'
WHERE username = 'admin'
  AND NOT EXISTS (SELECT 1 FROM users WHERE username = 'guest');

CREATE TABLE cloud_sessions (
    user_id TEXT PRIMARY KEY NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    token TEXT NOT NULL,
    expires_at TEXT NOT NULL
);
