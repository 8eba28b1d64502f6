#!/usr/bin/env bash
# A paired device over real addresses in network namespaces: desktop A browses and copies
# from the simulated device at .20; the device moves to .21, and A's next call finds it by
# broadcast and stores .21, while desktop B's answer to that broadcast (another id) is
# ignored. Skipped when namespaces are refused.
#   netns_devices_test.sh <corvila_peer_host> <peer_sim.js>
set -uo pipefail
host_bin=$1
sim=$2
suffix=d$$
declare -A addr=([a]=10 [b]=11 [m]=20)
source "$(dirname "${BASH_SOURCE[0]}")/netns_bridge.sh"

start_host() { # letter -> writes $work/<letter>.api ("port token") and .data
  ip netns exec "cv-$1-$suffix" "$host_bin" > "$work/$1.out" 2>&1 &
  echo $! >> "$work/pids"
  for _ in $(seq 200); do grep -q '^listening' "$work/$1.out" && break; sleep 0.05; done
  grep '^listening' "$work/$1.out" | cut -d' ' -f2- > "$work/$1.api" || fail "host $1 did not start"
  sed -n 's/^data //p' "$work/$1.out" > "$work/$1.data"
}
api() { # letter method path [body]
  read -r port token < "$work/$1.api"
  ip netns exec "cv-$1-$suffix" curl -s -m 30 -X "$2" -H "authorization: Bearer $token" \
    -H 'content-type: application/json' ${4:+--data "$4"} "http://127.0.0.1:$port$3"
}
start_sim() { # address
  ip netns exec "cv-m-$suffix" node "$sim" serve --host "$1" --port 8765 --token tok --discovery-port 48901 \
    --id "$device" --name "Ana's phone" --log "$work/sim.log" > "$work/sim.out" 2>&1 &
  sim_pid=$!
  echo $sim_pid >> "$work/pids"
  for _ in $(seq 200); do grep -q ready "$work/sim.out" && break; sleep 0.05; done
}

device=0d4c3f1e-51f4-4f0b-9d8e-a6f2f0b6c0dd
mkdir -p "$work/files" "$work/dst"
echo "from the device" > "$work/files/note.txt"
start_host a
start_host b
api b PUT /api/peer/settings '{"enabled":true}' > /dev/null # B answers searches too
start_sim 198.18.0.20
sqlite3 "$(cat "$work/a.data")/data.db" "INSERT INTO paired_devices (device_id, device_name, last_ip, last_port, \
  token, paired_at, last_seen_at) VALUES ('$device', 'Ana''s phone', '198.18.0.20', 8765, 'tok', \
  '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')" || fail "could not pair A"

listed=$(api a GET "/api/peer/devices/$device/fs/list?path=$work/files")
echo "$listed" | grep -q '"name":"note.txt"' || fail "A could not browse the device: $listed"
copied=$(api a POST "/api/peer/devices/$device/copy-to-local" \
  "{\"items\":[{\"path\":\"$work/files/note.txt\",\"name\":\"note.txt\",\"is_dir\":false}],\"local_destination\":\"$work/dst\"}")
[ "$copied" = '{"copied":1}' ] || fail "copy-to-local: $copied"
cmp -s "$work/files/note.txt" "$work/dst/note.txt" || fail "the copy differs"

kill "$sim_pid"; wait "$sim_pid" 2>/dev/null
ip -n "cv-m-$suffix" addr del 198.18.0.20/24 dev eth0
ip -n "cv-m-$suffix" addr add 198.18.0.21/24 dev eth0
start_sim 198.18.0.21
home=$(api a GET "/api/peer/devices/$device/fs/home")
echo "$home" | grep -q '"os":"android"' || fail "A did not find the moved device: $home"
stored=$(sqlite3 "$(cat "$work/a.data")/data.db" "SELECT last_ip || ':' || last_port FROM paired_devices")
[ "$stored" = "198.18.0.21:8765" ] || fail "stored $stored"
echo "PASSED"
