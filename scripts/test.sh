#!/usr/bin/env bash
# Sets up the machine, builds, fuzzes the request readers for a bounded time, and runs
# every test suite (window tests under Xvfb).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}" bash "$here/scripts/fuzz.sh"
cd "$here/build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
