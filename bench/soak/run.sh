#!/usr/bin/env bash
# Load soak of the real executable (SERVER=headless for the headless server): 64
# keep-alive connections for DURATION (60 s) over a mix of the built routes, one wrk per
# route at once (listing, entry information, name search, metadata search, a path's
# tags, the MCP endpoint's tools/call: 10 connections each; tag adds and removes in
# turn: 4). Passes when no answer is other than 2xx, the log has no ERROR line, the
# database is intact (PRAGMA integrity_check) and resident memory stays within 10% over
# the last 40 s. Prints requests per second per route and the memory curve (every 5 s).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
duration=${DURATION:-60}
work=$(mktemp -d)
source "$here/../serve.sh"
trap 'stop_server; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/files"
for i in $(seq 1000); do printf 'soak %d\n' "$i" > "$work/files/f$i.txt"; done
start_server "${SERVER:-app}" "$work/server" "$build"
mcp_token=$(curl -sf -X POST -H "$auth" -H 'content-type: application/json' -d '{"name":"soak"}' \
    "$base/api/mcp/tokens" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')

q() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1"; }
folder="$work/files"
file="$folder/f1.txt"
cat > "$work/get.lua" <<LUA
wrk.headers["authorization"] = "Bearer $token"
LUA
cat > "$work/mcp.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tags","arguments":{}}}'
wrk.headers["content-type"] = "application/json"
wrk.headers["authorization"] = "Bearer $mcp_token"
LUA
printf 'token = "%s"\nfile = "%s"\n' "$token" "$file" | cat - "$here/tags.lua" > "$work/tags.lua"

# The memory curve: resident kB every 5 s while the load runs.
(
    for t in $(seq 0 5 "$duration"); do
        echo "$t $(awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status")"
        sleep 5
    done
) > "$work/rss" &
sampler=$!
load() { # name connections script url
    wrk -t"$(($2 < 4 ? $2 : 4))" -c"$2" -d"${duration}s" -s "$3" "$4" > "$work/wrk.$1" 2>&1
}
loads=()
load listing 10 "$work/get.lua" "$base/api/fs/list?path=$(q "$folder")" &
loads+=($!)
load info 10 "$work/get.lua" "$base/api/fs/info?path=$(q "$folder")" &
loads+=($!)
load search 10 "$work/get.lua" "$base/api/fs/search?path=$(q "$folder")&query=f1" &
loads+=($!)
load metadata-search 10 "$work/get.lua" "$base/api/search/metadata?terms=f1" &
loads+=($!)
load tags-of-a-path 10 "$work/get.lua" "$base/api/tags?path=$(q "$file")" &
loads+=($!)
load mcp-tools-call 10 "$work/mcp.lua" "$base/mcp" &
loads+=($!)
load tag-add-and-remove 4 "$work/tags.lua" "$base" &
loads+=($!)
wait "${loads[@]}" || true
wait "$sampler" || true

failures=0
printf '%-20s %12s %s\n' route "req/s" "answers other than 2xx, socket errors"
for out in "$work"/wrk.*; do
    name=${out##*/wrk.}
    printf '%-20s %12s %s\n' "$name" "$(awk '/Requests\/sec/ {print $2}' "$out")" \
        "$(grep -E "Non-2xx|Socket errors" "$out" | tr '\n' ' ')"
    if grep -qE "Non-2xx|Socket errors" "$out" || ! grep -q "Requests/sec" "$out"; then
        echo "FAIL  $name: $(tail -3 "$out" | tr '\n' ' ')" >&2
        failures=$((failures + 1))
    fi
done

echo "memory (s, resident MB):"
awk '{printf "  %3d %7.1f\n", $1, $2 / 1024}' "$work/rss"
# Flat over the last 40 s: the samples from duration - 40 on stay within 10%.
if ! awk -v from=$((duration - 40)) '$1 >= from {if (!n++ || $2 < lo) lo = $2; if ($2 > hi) hi = $2}
        END {exit !(n > 0 && hi <= lo * 1.1)}' "$work/rss"; then
    echo "FAIL  resident memory grew by more than 10% over the last 40 s" >&2
    failures=$((failures + 1))
fi

if grep -n "ERROR" "$work/server/server.log" | head -5 | grep .; then
    echo "FAIL  ERROR lines in the log" >&2
    failures=$((failures + 1))
fi
stop_server
db=$(find "$work/server" -name data.db | head -1)
integrity=$(sqlite3 "$db" "PRAGMA integrity_check")
echo "database: $integrity"
[[ $integrity == ok ]] || failures=$((failures + 1))
exit $((failures > 0))
