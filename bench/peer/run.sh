#!/usr/bin/env bash
# Discovery ping round trip on loopback, beside two python3 sockets in the same run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cmake --build "$here/build" --target bench_discovery_ping >/dev/null
"$here/build/bench/peer/bench_discovery_ping"
