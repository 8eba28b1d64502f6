ALTER TABLE paired_devices ADD COLUMN remote_username TEXT;
ALTER TABLE trusted_peers ADD COLUMN remote_username TEXT;
