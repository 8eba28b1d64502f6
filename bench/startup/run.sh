#!/usr/bin/env bash
# Runs the start-up benchmark under a virtual display.
set -euo pipefail
build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$build/bench/startup/bench_startup"
