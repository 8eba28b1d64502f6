#!/usr/bin/env bash
# Runs the metadata benchmark: both summaries of a folder of 10,000 tagged and rated
# files over HTTP beside the sqlite3 shell running the same SQL on a copy of the same
# data.db; 10,000 tag POSTs over one keep-alive connection beside the shell inserting
# the same rows in one transaction; the metadata search over 1,000,000 tag rows beside
# the shell running its statements; an index job of 100,000 files beside the shell
# inserting the same rows; the home statistics of 200,000 indexed files beside find
# piped to awk. One figure only: summaries, tags, search, index or home. The database
# and trees go in $TMPDIR (default /tmp): commits cost that disk's syncs.
set -euo pipefail
build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
command -v sqlite3 > /dev/null || { echo "the sqlite3 shell is needed (apt-get install sqlite3)" >&2; exit 1; }
"$build/bench/meta/bench_meta" "${@:2}"
