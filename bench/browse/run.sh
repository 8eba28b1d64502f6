#!/usr/bin/env bash
# Browsing through the local API next to the shell tools on the same fixtures, warm, on
# the headless server and on the real executable (SERVERS="headless app" by default):
#   listing 100,000 and BIG (1,000,000) files  vs  find DIR -maxdepth 1 -printf '%f %s %T@\n'
#     wall time, and the CPU time (user + system) of the request against find's
#   the peak memory growth of the server over the big listings (VmHWM before and after)
#   name search with no hit                    vs  find TREE -iname '*q*'
#   entry information of the tree and of both flat folders  vs  du -sb
# Each timed RUNS (5) times after a warm-up run; the medians and their ratio are printed,
# and the answers are checked against what find says.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
runs=${RUNS:-5}
big=${BIG:-1000000}
work=$(mktemp -d)
source "$here/../timing.sh"
source "$here/../serve.sh"
trap 'stop_server; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

echo "building fixtures in $work ..." >&2
python3 "$here/make_fixtures.py" "$work" "$big"
list="$work/listing"
tree="$work/tree"
flat="$work/big"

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
api_cpu() { # like api, printing the server's CPU seconds for the request
    local before
    before=$(server_cpu_ms)
    api "$@" > /dev/null
    echo "scale=3; ($(server_cpu_ms) - $before) / 1000" | bc -l
}
sizes() { find "$1" -mindepth 1 ! -type d -printf '%s\n' | awk '{s+=$1} END {printf "%d", s}'; }

row() { # name ours baseline target [unit]
    printf '%-44s %9s %s %9s %s %7s   (target <= %s)\n' "$1" "$2" "${5:-s}" "$3" "${5:-s}" \
        "$(echo "scale=3; $2 / $3" | bc -l)" "$4"
}

bench_server() { # headless|app
    local kind=$1
    start_server "$kind" "$work/$kind" "$build" || {
        failures=$((failures + 1))
        return
    }
    echo "== $kind ==" >&2
    # The memory first, from a server that has listed nothing yet.
    local hwm0 hwm1 hwm_last
    if [[ -n $big ]]; then
        hwm0=$(server_hwm_kb)
        check "big listing count" "$big" "$(api list "$flat" | jq length)"
        hwm1=$(server_hwm_kb)
    fi

    # Answers first, against the baselines' own.
    check "listing count" "$(($(ls -f "$list" | wc -l) - 2))" "$(api list "$list" | jq length)"
    check "no-hit search" "$(find "$tree" -mindepth 1 -iname '*q*' | wc -l)" \
        "$(api search "$tree" --data-urlencode query=q | jq '.entries | length')"
    check "hit set (query s19)" "$(find "$tree" -mindepth 1 -iname '*s19*' | sort | md5sum)" \
        "$(api search "$tree" --data-urlencode query=s19 | jq -r '.entries[].path' | sort | md5sum)"
    local info
    for folder in "$tree" ${big:+"$flat"}; do
        info=$(api info "$folder")
        check "total size of $(basename "$folder")" "$(sizes "$folder")" "$(jq .size <<<"$info")"
        check "item count of $(basename "$folder")" "$(find "$folder" -mindepth 1 | wc -l)" "$(jq .item_count <<<"$info")"
    done

    printf '%-44s %11s %11s %7s\n' "$kind: benchmark (median of $runs)" "corvila" "baseline" "ratio"
    row "list 100,000 files / find -printf" \
        "$(measure api_time list "$list")" \
        "$(measure cmd_time find "$list" -maxdepth 1 -printf '%f %s %T@\n')" 0.6
    row "  CPU of that listing / find's" \
        "$(measure api_cpu list "$list")" \
        "$(measure cmd_cpu find "$list" -maxdepth 1 -printf '%f %s %T@\n')" 0.9 "s cpu"
    if [[ -n $big ]]; then
        row "list $big files / find -printf" \
            "$(measure api_time list "$flat")" \
            "$(measure cmd_time find "$flat" -maxdepth 1 -printf '%f %s %T@\n')" 0.6
        hwm_last=$(server_hwm_kb)
        row "  CPU of that listing / find's" \
            "$(measure api_cpu list "$flat")" \
            "$(measure cmd_cpu find "$flat" -maxdepth 1 -printf '%f %s %T@\n')" 0.9 "s cpu"
        printf '%-44s %9d MB after the first, %d MB after %d more (target <= 150, flat)\n' \
            "  peak memory growth over that listing" $(((hwm1 - hwm0) / 1024)) $(((hwm_last - hwm0) / 1024)) \
            $((runs + 1))
    fi
    row "search, no hit / find -iname" \
        "$(measure api_time search "$tree" --data-urlencode query=q)" \
        "$(measure cmd_time find "$tree" -iname '*q*')" 0.7
    row "info of the tree / du -sb" \
        "$(measure api_time info "$tree")" \
        "$(measure cmd_time du -sb "$tree")" 0.3
    row "info of 100,000 files in one folder / du -sb" \
        "$(measure api_time info "$list")" \
        "$(measure cmd_time du -sb "$list")" 0.3
    if [[ -n $big ]]; then
        row "info of $big files in one folder / du -sb" \
            "$(measure api_time info "$flat")" \
            "$(measure cmd_time du -sb "$flat")" 0.3
    fi
    stop_server
}

[[ $big == 0 ]] && big=
for kind in ${SERVERS:-headless app}; do
    bench_server "$kind"
done
exit $((failures > 0))
