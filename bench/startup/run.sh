#!/usr/bin/env bash
# Runs the start-up benchmark under a virtual display.
set -euo pipefail
build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
# -noreset: a real desktop keeps its X server between starts; without it Xvfb resets
# when the last client goes and GTK pays for reloading its GL probe every run.
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" dbus-run-session -- "$build/bench/startup/bench_startup"
