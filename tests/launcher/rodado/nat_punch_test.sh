#!/usr/bin/env bash
# Two launchers behind address translation punch through to each other, with the stand-in server
# in a third network namespace; then the direct route and the server's relay carry the datagrams
# of two fake runtimes byte for byte. Everything stays inside namespaces this test makes.
#   nat_punch_test.sh BIN_DIR
set -euo pipefail
bin=$1
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces"
command -v nft >/dev/null || skip "nft is not installed"
[ -z "${BRUX_REQUIRE_ENV:-}" ] || true

# Entering a network namespace needs a mount namespace too, which a chroot cannot give (probed
# with unshare, so nothing is mounted where it fails).
command -v unshare >/dev/null && unshare -m true 2>/dev/null ||
  skip "network namespaces cannot be entered here (no mount namespace)"

p=bp$$
ns() { ip netns exec "$p-$1" "${@:2}"; }
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for n in srv nat1 nat2 c1 c2; do ip netns del "$p-$n" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

for n in srv nat1 nat2 c1 c2; do
  ip netns add "$p-$n"
  ns "$n" ip link set lo up
  ns "$n" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
done
link() { # name-a ns-a addr-a name-b ns-b addr-b
  ip link add "$1" type veth peer name "$4"
  ip link set "$1" netns "$p-$2"; ip link set "$4" netns "$p-$5"
  ns "$2" ip addr add "$3" dev "$1"; ns "$2" ip link set "$1" up
  ns "$5" ip addr add "$6" dev "$4"; ns "$5" ip link set "$4" up
}
link "${p}sa" srv 198.51.100.1/30 "${p}wa" nat1 198.51.100.2/30
link "${p}sb" srv 198.51.100.5/30 "${p}wb" nat2 198.51.100.6/30
link "${p}la" nat1 192.168.1.1/24 "${p}ca" c1 192.168.1.2/24
link "${p}lb" nat2 192.168.2.1/24 "${p}cb" c2 192.168.2.2/24
ns srv ip addr add 203.0.113.10/32 dev lo
ns srv sysctl -qw net.ipv4.ip_forward=1
for side in 1 2; do
  nat=nat$side; wan=$([ $side = 1 ] && echo "${p}wa" || echo "${p}wb")
  gw=$([ $side = 1 ] && echo 198.51.100.1 || echo 198.51.100.5)
  ns "$nat" sysctl -qw net.ipv4.ip_forward=1
  ns "$nat" ip route add default via "$gw"
  ns "$nat" nft -f - <<NFT
table ip nat {
  chain post {
    type nat hook postrouting priority 100;
    oifname "$wan" masquerade
  }
}
table ip filter {
  chain input {
    type filter hook input priority 0;
    iifname "$wan" ct state new drop
  }
}
NFT
  # Like a home router, the NAT drops what nobody asked for before it is tracked, so an early
  # punch from the other side does not take the port its own launcher's mapping needs.
  ns "c$side" ip route add default via "192.168.$side.1"
done

# Started without the ns() function: a backgrounded function is a subshell, and killing it would
# leave the program behind.
ip netns exec "$p-srv" "$bin/rodado_standin_server" --plain --bind 203.0.113.10 \
  --udp 203.0.113.10:7777 >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^address=' "$work/server.log" && break; sleep 0.05; done
grep -q '^udp=7777' "$work/server.log" || { cat "$work/server.log"; exit 1; }

run_pair() { # route extra-args
  local dir=$work/$1; mkdir -p "$dir"
  for side in 1 2; do
    ip netns exec "$p-c$side" "$bin/rodado_udp_probe" --port 7001 --server 203.0.113.10:7777 --match "m-$1" \
      --side $side --exchange "$dir" "${@:2}" >"$dir/probe$side.log" 2>&1 &
    pids+=($!)
    eval "probe$side=$!"
  done
  local rc=0
  wait "$probe1" || rc=1
  wait "$probe2" || rc=1
  for side in 1 2; do echo "[$1 side $side]"; cat "$dir/probe$side.log"; done
  [ $rc = 0 ] || { echo "the $1 route failed"; exit 1; }
  # Each side saw the other's translated address, not its private one.
  grep -q '^public 198.51.100.2:' "$dir/probe1.log"
  grep -q '^public 198.51.100.6:' "$dir/probe2.log"
  grep -q "^punch ok .* via $2" "$dir/probe1.log"
  grep -q '^runtime sent 20 received 20 intact yes' "$dir/probe1.log"
  grep -q '^runtime sent 20 received 20 intact yes' "$dir/probe2.log"
}
run_pair direct public
run_pair relay relay --relay
echo "nat punch: direct and relay routes carried both runtimes' datagrams"
