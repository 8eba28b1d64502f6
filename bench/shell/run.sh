#!/usr/bin/env bash
# Runs the bridge benchmark under a virtual display and a private session bus.
set -euo pipefail
build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" dbus-run-session -- "$build/bench/shell/bench_shell"
