#!/usr/bin/env bash
# Copy and move through the local API next to cp and mv, side by side in one run, over
# curl: one large file, a tree of small files, that tree moved to another file system (a
# tmpfs mounted here, so this runs as root), and how fast a cancel stops a copy. Each
# timing is the median of RUNS runs, caches warm; a transfer's time runs from its POST
# to the first poll that sees it finished. Runs on the headless server and on the real
# executable (SERVERS="headless app" by default).
#   bench/transfer/run.sh [build dir]   (LARGE_MIB=1024 for a 1 GiB file)
set -euo pipefail
build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
runs=${RUNS:-3}
large_mib=${LARGE_MIB:-2048}
work=$(mktemp -d /var/tmp/corvila-bench-XXXXXX)
# The servers' own folders (the app's HOME among them) stay out of /var/tmp: WebKit's
# web-process sandbox cannot be set up for a HOME below it.
servers=$(mktemp -d)
mnt="$work/mnt"
server_pid=
cleanup() {
  stop_server
  kill $(jobs -p) 2>/dev/null || true
  mountpoint -q "$mnt" && umount "$mnt"
  rm -rf "$work" "$servers"
}
trap cleanup EXIT

mkdir -p "$work/dst" "$mnt"
mount -t tmpfs -o size=$(( 2 * large_mib + 1024 ))m tmpfs "$mnt"
source "$(dirname "${BASH_SOURCE[0]}")/../serve.sh"

now() { date +%s%N; }
# start copy|move '<json sources>' <destination>: prints the transfer id
# The id is read by bash itself: a python3 start-up inside the timed span would add
# tens of milliseconds that are the benchmark's, not the copy's.
start() {
  local answer
  answer=$(curl -sf "${auth[@]}" -H 'content-type: application/json' -X POST "$api/fs/$1" \
    -d "{\"sources\":$2,\"destination\":\"$3\",\"on_conflict\":\"overwrite\"}")
  [[ $answer =~ \"transfer_id\":\"([^\"]+)\" ]] || { echo "no transfer id: $answer" >&2; exit 1; }
  echo "${BASH_REMATCH[1]}"
}
# wait <id>: polls until the transfer is no longer running; fails unless it is done
wait_done() {
  local snapshot
  while :; do
    snapshot=$(curl -s "${auth[@]}" "$api/fs/transfers/$1")
    [[ $snapshot == *'"status":"running"'* ]] || break
    # A short pause: back-to-back curl processes would take CPU from the copy itself.
    sleep 0.005
  done
  [[ $snapshot == *'"status":"done"'* ]] || { echo "transfer failed: $snapshot" >&2; exit 1; }
}
ours() { # copy|move sources destination: elapsed ms
  local t0 id
  t0=$(now)
  id=$(start "$1" "$2" "$3")
  wait_done "$id"
  echo $(( ($(now) - t0) / 1000000 ))
}
theirs() { # command...: elapsed ms
  local t0
  t0=$(now)
  "$@"
  echo $(( ($(now) - t0) / 1000000 ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() { # name ours_ms theirs_ms tool
  awk -v n="$1" -v o="$2" -v t="$3" -v tool="$4" \
    'BEGIN {printf "%-46s corvila %7d ms   %-6s %7d ms   ratio %.2f\n", n, o, tool, t, o / t}'
}

bench_server() { # headless|app
  start_server "$1" "$servers/$1" "$build" || return 1
  echo "== $1 =="
  api="$base/api"
  auth=(-H "$auth")

  # One large file on one ext4 file system.
  head -c $(( large_mib * 1048576 )) /dev/urandom > "$work/large.bin"
  cat "$work/large.bin" > /dev/null
  a=(); b=()
  for _ in $(seq "$runs"); do
    rm -f "$work/dst/large.bin"; sync
    b+=("$(theirs cp "$work/large.bin" "$work/dst/large.bin")")
    rm -f "$work/dst/large.bin"; sync
    a+=("$(ours copy "[\"$work/large.bin\"]" "$work/dst")")
  done
  report "copy of one ${large_mib} MiB file" "$(median "${a[@]}")" "$(median "${b[@]}")" cp
  rm -f "$work/dst/large.bin"

  # The same on the tmpfs, where memory speed shows any copy through user space.
  cp "$work/large.bin" "$mnt/large.bin"; rm -f "$work/large.bin"; sync
  mkdir -p "$mnt/dst"
  a=(); b=()
  for _ in $(seq "$runs"); do
    rm -f "$mnt/dst/large.bin"
    b+=("$(theirs cp "$mnt/large.bin" "$mnt/dst/large.bin")")
    rm -f "$mnt/dst/large.bin"
    a+=("$(ours copy "[\"$mnt/large.bin\"]" "$mnt/dst")")
  done
  report "copy of one ${large_mib} MiB file on tmpfs" "$(median "${a[@]}")" "$(median "${b[@]}")" cp
  rm -rf "$mnt/dst"

  # Cancel: a copy of the large file from the tmpfs to ext4, cancelled once it runs.
  lat=()
  for _ in $(seq "$runs"); do
    id=$(start copy "[\"$mnt/large.bin\"]" "$work/dst")
    until [[ $(curl -s "${auth[@]}" "$api/fs/transfers/$id") =~ \"done_bytes\":([0-9]+) ]] &&
          (( BASH_REMATCH[1] > 64 * 1048576 )); do :; done
    t0=$(now)
    curl -sf "${auth[@]}" -X POST "$api/fs/transfers/$id/cancel" > /dev/null
    until [[ $(curl -s "${auth[@]}" "$api/fs/transfers/$id") == *'"status":"cancelled"'* ]]; do :; done
    lat+=("$(( ($(now) - t0) / 1000000 ))")
    [[ -z $(ls -A "$work/dst") ]] || { echo "a cancelled copy left files: $(ls -A "$work/dst")" >&2; exit 1; }
  done
  printf '%-46s %d ms (median of %s, poll included)\n' "cancel of a running copy until cancelled" "$(median "${lat[@]}")" "$runs"
  rm -f "$mnt/large.bin"

  # 20,000 files of 16 KiB in 100 folders.
  python3 - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]
block = os.urandom(16384)
for d in range(100):
    folder = os.path.join(root, f"dir{d:03}")
    os.makedirs(folder)
    for f in range(200):
        with open(os.path.join(folder, f"file{f:03}.bin"), "wb") as out:
            out.write(block)
PY
  sync
  a=(); b=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/dst/tree"; sync
    b+=("$(theirs cp -r "$work/tree" "$work/dst/tree")")
    rm -rf "$work/dst/tree"; sync
    a+=("$(ours copy "[\"$work/tree\"]" "$work/dst")")
  done
  report "copy of 20,000 files of 16 KiB" "$(median "${a[@]}")" "$(median "${b[@]}")" "cp -r"
  rm -rf "$work/dst/tree"

  # That tree moved from ext4 to the tmpfs, then from the tmpfs to ext4.
  a=(); b=(); c=(); d=()
  for _ in $(seq "$runs"); do
    cp -r "$work/tree" "$work/m1"; cp -r "$work/tree" "$work/m2"; sync
    b+=("$(theirs mv "$work/m1" "$mnt/m1")")
    a+=("$(ours move "[\"$work/m2\"]" "$mnt")")
    d+=("$(theirs mv "$mnt/m1" "$work/m1")")
    sync
    c+=("$(ours move "[\"$mnt/m2\"]" "$work")")
    rm -rf "$work/m1" "$work/m2"; sync
  done
  report "move of that tree, ext4 to tmpfs" "$(median "${a[@]}")" "$(median "${b[@]}")" mv
  report "move of that tree, tmpfs to ext4 (+ syncfs)" "$(median "${c[@]}")" "$(median "${d[@]}")" mv
  rm -rf "$work/tree"

  stop_server
}

status=0
for kind in ${SERVERS:-headless app}; do
  bench_server "$kind" || status=1
done
exit $status
