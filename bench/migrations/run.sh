#!/usr/bin/env bash
# Runs the migrations benchmark. The cost is the disk's fsyncs, so the database goes in
# $TMPDIR (default /tmp): point it at the disk that holds the data folder to measure that.
set -euo pipefail
build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
"$build/bench/migrations/bench_migrations" "${@:2}"
