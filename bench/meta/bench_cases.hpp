#pragma once
#include <string>

namespace corvila::bench {

// The metadata search over 1,000,000 tag rows on 200,000 paths beside the sqlite3 shell
// running the search's statements on a copy of the same database; answers checked.
// Optionally without the tag indexes, for their gain.
void search_bench(bool without_tag_indexes);

// An index job over 100,000 files beside the shell inserting the same rows, then the
// home statistics of the 200,000-file indexed tree beside find piped to awk.
void index_and_home_bench(const std::string& only);

} // namespace corvila::bench
