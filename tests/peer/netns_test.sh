#!/usr/bin/env bash
# Discovery between installations in network namespaces on one bridge, with the
# product's ports and the broadcast address: the simulator broadcasts, desktops A and B
# answer, A switched off is silent, junk gets nothing. Skipped when namespaces are refused.
#   netns_test.sh <corvila_peer_host> <peer_sim.js>
set -uo pipefail
host_bin=$1
sim=$2
suffix=$$
declare -A addr=([a]=10 [b]=11 [m]=12)
source "$(dirname "${BASH_SOURCE[0]}")/netns_bridge.sh"

start_host() { # namespace letter -> "port token"
  ip netns exec "cv-$1-$suffix" "$host_bin" > "$work/$1.out" 2>&1 &
  echo $! >> "$work/pids"
  for _ in $(seq 200); do grep -q '^listening' "$work/$1.out" && break; sleep 0.05; done
  grep '^listening' "$work/$1.out" | cut -d' ' -f2- || fail "host $1 did not start"
}
api() { # letter method path body
  read -r port token < "$work/$1.api"
  ip netns exec "cv-$1-$suffix" curl -s -X "$2" -H "authorization: Bearer $token" \
    -H 'content-type: application/json' --data "$4" "http://127.0.0.1:$port$3"
}
broadcast() { # [hex] -> reply lines
  ip netns exec "cv-m-$suffix" node "$sim" ping --to 255.255.255.255:48901 --wait-ms 700 ${1:+--raw-hex "$1"} \
    --log "$work/sim.log"
}

for h in a b; do start_host "$h" > "$work/$h.api"; done
api a PUT /api/peer/identity '{"device_name":"Desk A"}' > /dev/null
api b PUT /api/peer/identity '{"device_name":"Desk B"}' > /dev/null
for h in a b; do api "$h" PUT /api/peer/settings '{"enabled":true}' > /dev/null; done
sleep 1

replies=$(broadcast)
echo "$replies"
id_a=$(api a GET /api/peer/identity '' | sed 's/.*"device_id":"\([^"]*\)".*/\1/')
echo "$replies" | grep -q "198.18.0.10.*corvila-here.*$id_a.*Desk A.*\"port\\\\\":48902" || fail "A did not answer"
echo "$replies" | grep -q '198.18.0.11.*Desk B' || fail "B did not answer"

junk=$(broadcast 6a756e6b)
[ -z "$junk" ] || fail "junk was answered: $junk"

api a PUT /api/peer/settings '{"enabled":false}' > /dev/null
sleep 1
replies=$(broadcast)
echo "$replies" | grep -q '198.18.0.10' && fail "A answered while off"
echo "$replies" | grep -q '198.18.0.11' || fail "B stopped answering"
echo "PASSED"
