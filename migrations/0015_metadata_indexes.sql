-- Tag rows read by name: an exact name seeks, a pattern over the names scans the index
-- alone, in path order, without the table's rows.
CREATE INDEX idx_file_tags_tag_path ON file_tags (tag, path);
CREATE INDEX idx_file_tags_path_tag ON file_tags (path, tag);
