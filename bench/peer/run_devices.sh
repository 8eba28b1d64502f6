#!/usr/bin/env bash
# A paired device played by the simulator on loopback: a 1 GiB file copied to local disk
# through copy-to-local beside curl downloading the simulator's content URL to the same
# disk, and a 10,000-entry remote listing beside curl fetching the simulator's JSON for
# it. Medians of RUNS runs, caches warm, in one run.
#   bench/peer/run_devices.sh [build dir]   (LARGE_MIB=1024)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build}
runs=${RUNS:-3}
large_mib=${LARGE_MIB:-1024}
work=$(mktemp -d /var/tmp/corvila-bench-XXXXXX)
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/data" "$work/static" "$work/dst" "$work/many"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/bench/http/bench_http_server" "$work/data" "$work/static" "$port" > "$work/log" 2>&1 &
for _ in $(seq 600); do grep -q listening "$work/log" && break; sleep 0.1; done
node "$here/tests/peer/peer_sim.js" serve --port 0 --token tok --log /dev/null > "$work/sim.out" 2>&1 &
for _ in $(seq 600); do grep -q ready "$work/sim.out" && break; sleep 0.1; done
sim_port=$(sed -n 's/^listening //p' "$work/sim.out")
device=bench-device
sqlite3 "$work/data/data.db" "INSERT INTO paired_devices (device_id, device_name, last_ip, last_port, token, \
  paired_at, last_seen_at) VALUES ('$device', 'Bench', '127.0.0.1', $sim_port, 'tok', \
  '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')"
api="http://127.0.0.1:$port/api"
token=$(curl -sf -X POST "$api/auth/guest" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
auth=(-H "authorization: Bearer $token")
sim="http://127.0.0.1:$sim_port"

now() { date +%s%N; }
ms_since() { echo $(( ($(now) - $1) / 1000000 )); }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() { # name ours_ms theirs_ms
  awk -v n="$1" -v o="$2" -v t="$3" \
    'BEGIN {printf "%-44s corvila %7d ms   curl %7d ms   ratio %.2f\n", n, o, t, (t > 0 ? o / t : 0)}'
}

head -c $(( large_mib * 1048576 )) /dev/urandom > "$work/large.bin"
cat "$work/large.bin" > /dev/null
body="{\"items\":[{\"path\":\"$work/large.bin\",\"name\":\"large.bin\",\"is_dir\":false}],\"local_destination\":\"$work/dst\"}"
a=(); b=()
for _ in $(seq "$runs"); do
  rm -f "$work/dst/"*; sync
  t0=$(now)
  curl -sf -H 'authorization: Bearer tok' "$sim/content?path=$work/large.bin" -o "$work/dst/large.bin"
  b+=("$(ms_since "$t0")")
  rm -f "$work/dst/"*; sync
  t0=$(now)
  curl -sf "${auth[@]}" -H 'content-type: application/json' -X POST "$api/peer/devices/$device/copy-to-local" \
    -d "$body" > /dev/null
  a+=("$(ms_since "$t0")")
  cmp -s "$work/large.bin" "$work/dst/large.bin" || { echo "the copy differs" >&2; exit 1; }
done
report "copy-to-local of one ${large_mib} MiB file" "$(median "${a[@]}")" "$(median "${b[@]}")"
rm -f "$work/large.bin" "$work/dst/"*

python3 - "$work/many" <<'PY'
import os, sys
for i in range(10000):
    open(os.path.join(sys.argv[1], f"file-{i:05}.txt"), "w").close()
PY
a=(); b=()
for _ in $(seq $(( runs * 3 ))); do
  t0=$(now)
  curl -sf -H 'authorization: Bearer tok' "$sim/list?path=$work/many" -o /dev/null
  b+=("$(ms_since "$t0")")
  t0=$(now)
  curl -sf "${auth[@]}" "$api/peer/devices/$device/fs/list?path=$work/many" -o /dev/null
  a+=("$(ms_since "$t0")")
done
report "remote listing of 10,000 entries" "$(median "${a[@]}")" "$(median "${b[@]}")"
