#!/usr/bin/env bash
# The MCP endpoint, one run:
# - tools/call of a name outside the catalogue over keep-alive HTTP (wrk; THREADS and
#   CONNECTIONS, default 2 and 8): each call
#   writes last_used_at, so beside it the sqlite3 shell commits the same UPDATE, one
#   statement per transaction, on a copy of the same data.db (same journal settings);
# - GET /api/auth/google/config measured the same way, for scale;
# - the median added latency of the bridge: one client sends the same ping through
#   `mcp-bridge` and straight to the endpoint.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
host_exe="$build/tests/mcp/corvila_mcp_test_host"
duration=${DURATION:-10s}
commits=${COMMITS:-3000}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

"$host_exe" "$work/root" > "$work/port" 2> "$work/host.log" &
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/port")
base="http://127.0.0.1:$port"

session=$(curl -sf -X POST "$base/api/auth/guest" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
token=$(curl -sf -X POST -H "authorization: Bearer $session" -H 'content-type: application/json' \
  -d '{"name":"bench"}' "$base/api/mcp/tokens" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')

cat > "$work/call.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"not_a_tool","arguments":{}}}'
wrk.headers["content-type"] = "application/json"
wrk.headers["authorization"] = "Bearer $token"
LUA

run() { # name url [script]
  local out
  out=$(wrk -t"${THREADS:-2}" -c"${CONNECTIONS:-8}" -d"$duration" --latency ${3:+-s "$3"} "$2")
  grep -E "Non-2xx|Socket errors" <<<"$out" | sed "s|^|  $1: |" >&2 || true
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  printf '%-44s %12s req/s   p99 %s\n' "$1" "$rps" "$p99"
}

run "corvila: tools/call (unknown tool)" "$base/mcp" "$work/call.lua"
run "corvila: GET /api/auth/google/config" "$base/api/auth/google/config"

# The same UPDATE on a copy of the same data.db, one autocommit transaction each.
cp "$work/root/data/data.db" "$work/copy.db"
id=$(sqlite3 "$work/copy.db" "SELECT id FROM mcp_tokens LIMIT 1")
python3 - "$id" "$commits" > "$work/updates.sql" <<'PY'
import sys
from datetime import datetime, timezone
token_id, n = sys.argv[1], int(sys.argv[2])
# The settings every connection of the app opens with.
print("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;")
for i in range(n):
    stamp = datetime.now(timezone.utc).isoformat(timespec="microseconds")
    print(f"UPDATE mcp_tokens SET last_used_at = '{stamp}' WHERE id = '{token_id}';")
PY
start=$(date +%s.%N)
sqlite3 "$work/copy.db" < "$work/updates.sql" > /dev/null
end=$(date +%s.%N)
python3 -c "print('%-44s %12.2f commits/s (journal %s)' % ('sqlite3 shell: the same UPDATE', $commits / ($end - $start), '$(sqlite3 "$work/copy.db" 'PRAGMA journal_mode')'))"

python3 "$here/bridge_latency.py" "$host_exe" "$base/mcp" "$token"
