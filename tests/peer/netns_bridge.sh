# Sourced by the namespace tests: namespaces a, b and m on one bridge, each at
# 198.18.0.<addr[letter]> with a route for the broadcast address, all torn down on exit.
# Needs suffix and the associative array addr; sets switch and work (whose pids file
# lists the processes to stop) and defines fail. Exits with SKIPPED when namespaces are
# refused.
switch=cv-sw-$suffix
if ! ip netns add "$switch" 2>/dev/null; then
  echo "SKIPPED: network namespaces are refused here (ip netns add)"
  exit 0
fi
work=$(mktemp -d)
cleanup() {
  for pid in $(cat "$work"/pids 2>/dev/null); do kill "$pid" 2>/dev/null; done
  for ns in a b m; do ip netns del "cv-$ns-$suffix" 2>/dev/null; done
  ip netns del "$switch" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

ip -n "$switch" link add br0 type bridge
ip -n "$switch" link set br0 up
for ns in a b m; do
  name=cv-$ns-$suffix
  ip netns add "$name"
  ip link add "v$ns$suffix" netns "$switch" type veth peer name eth0 netns "$name"
  ip -n "$switch" link set "v$ns$suffix" master br0 up
  ip -n "$name" addr add "198.18.0.${addr[$ns]}/24" dev eth0
  ip -n "$name" link set eth0 up
  ip -n "$name" link set lo up
  ip -n "$name" route add 255.255.255.255/32 dev eth0
done
