#!/usr/bin/env bash
# The session check's cost per request, then guest sign-ins per second through the
# server (wrk, 64 keep-alive connections).
set -euo pipefail
build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
"$build/bench/auth/bench_session_check" --benchmark_min_time=1
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/static" "$work/data"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/bench/http/bench_http_server" "$work/data" "$work/static" "$port" > "$work/log" 2>&1 &
for _ in $(seq 100); do grep -q listening "$work/log" && break; sleep 0.1; done
printf 'wrk.method = "POST"\n' > "$work/post.lua"
wrk -t4 -c64 -d"${DURATION:-10s}" --latency -s "$work/post.lua" "http://127.0.0.1:$port/api/auth/guest" |
  awk '/Requests\/sec/ {r=$2} $1=="99%" {p=$2} END {printf "guest sign-in through the server: %s req/s, p99 %s\n", r, p}'
