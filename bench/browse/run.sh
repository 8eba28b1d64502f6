#!/usr/bin/env bash
# Browsing through the local API next to the shell tools on the same fixtures, warm:
#   listing 100,000 empty files   vs  find DIR -maxdepth 1 -printf '%f %s %T@\n'
#   name search with no hit       vs  find TREE -iname '*q*'
#   entry information of the tree vs  du -sb TREE
# Each timed 5 times after a warm-up run; the medians and their ratio are printed, and
# the answers are checked against what find says.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

echo "building fixtures in $work ..." >&2
python3 "$here/make_fixtures.py" "$work"
list="$work/listing"
tree="$work/tree"
mkdir -p "$work/data" "$work/static"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/bench/http/bench_http_server" "$work/data" "$work/static" "$port" > "$work/server.log" 2>&1 &
for _ in $(seq 200); do grep -q listening "$work/server.log" && break; sleep 0.05; done
base="http://127.0.0.1:$port"
token=$(curl -sf -X POST "$base/api/auth/guest" | jq -r .token)
auth="authorization: Bearer $token"

api() { # route path [curl args...]: the body on stdout
    local route=$1 path=$2
    shift 2
    curl -sf -G -H "$auth" --data-urlencode "path=$path" "$@" "$base/api/fs/$route"
}
api_time() { # like api, printing only curl's total time
    local route=$1 path=$2
    shift 2
    curl -sf -G -H "$auth" --data-urlencode "path=$path" "$@" -o /dev/null -w '%{time_total}\n' "$base/api/fs/$route"
}
source "$here/../timing.sh"

# Answers first, against the baselines' own.
check "listing count" "$(($(ls -f "$list" | wc -l) - 2))" "$(api list "$list" | jq length)"
check "no-hit search" "$(find "$tree" -mindepth 1 -iname '*q*' | wc -l)" \
    "$(api search "$tree" --data-urlencode query=q | jq '.entries | length')"
check "hit set (query s19)" "$(find "$tree" -mindepth 1 -iname '*s19*' | sort | md5sum)" \
    "$(api search "$tree" --data-urlencode query=s19 | jq -r '.entries[].path' | sort | md5sum)"
info=$(api info "$tree")
check "total size" "$(find "$tree" -mindepth 1 ! -type d -printf '%s\n' | awk '{s+=$1} END {printf "%d", s}')" \
    "$(jq .size <<<"$info")"
check "item count" "$(find "$tree" -mindepth 1 | wc -l)" "$(jq .item_count <<<"$info")"

row() { # name ours baseline target
    printf '%-36s %9s s %9s s %7s   (target <= %s)\n' "$1" "$2" "$3" "$(echo "scale=3; $2 / $3" | bc -l)" "$4"
}
printf '%-36s %11s %11s %7s\n' "benchmark (median of $runs)" "corvila" "baseline" "ratio"
row "list 100,000 files / find -printf" \
    "$(measure api_time list "$list")" \
    "$(measure cmd_time find "$list" -maxdepth 1 -printf '%f %s %T@\n')" 0.6
row "search, no hit / find -iname" \
    "$(measure api_time search "$tree" --data-urlencode query=q)" \
    "$(measure cmd_time find "$tree" -iname '*q*')" 0.7
row "info of the tree / du -sb" \
    "$(measure api_time info "$tree")" \
    "$(measure cmd_time du -sb "$tree")" 0.3
exit $((failures > 0))
