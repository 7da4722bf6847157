#!/usr/bin/env bash
# The port mapper against a real UPnP gateway (miniupnpd) in network namespaces made here: a
# probe, a mapping that appears in the gateway's rules, and a second device asking for the same
# port. The gateway's outside link is sealed: nothing leaves the namespaces.
#   miniupnpd_test.sh BIN_DIR
set -euo pipefail
bin=$1
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces"
command -v miniupnpd >/dev/null && command -v nft >/dev/null || skip "miniupnpd or nft missing"

# Entering a network namespace needs a mount namespace too, which a chroot cannot give (probed
# with unshare, so nothing is mounted where it fails).
command -v unshare >/dev/null && unshare -m true 2>/dev/null ||
  skip "network namespaces cannot be entered here (no mount namespace)"

p=bu$$
ns() { ip netns exec "$p-$1" "${@:2}"; }
work=$(mktemp -d)
gateway=""
cleanup() {
  # setsid forks: the daemon's own pid is in its pid file.
  [ ! -s "$work/miniupnpd.pid" ] || kill "$(cat "$work/miniupnpd.pid")" 2>/dev/null || true
  [ -z "$gateway" ] || kill "$gateway" 2>/dev/null || true
  for n in gw wan lan1 lan2; do ip netns del "$p-$n" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for n in gw wan lan1 lan2; do
  ip netns add "$p-$n"
  ns "$n" ip link set lo up
  ns "$n" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
done
# The outside link goes to an empty namespace, and the gateway drops whatever would leave by it.
ip link add "${p}w0" type veth peer name "${p}w1"
ip link set "${p}w0" netns "$p-gw"; ip link set "${p}w1" netns "$p-wan"
ns gw ip addr add 11.0.0.1/24 dev "${p}w0"; ns gw ip link set "${p}w0" up; ns wan ip link set "${p}w1" up
ns gw ip link add "${p}br" type bridge
ns gw ip addr add 10.200.0.1/24 dev "${p}br"; ns gw ip link set "${p}br" up
for i in 1 2; do
  ip link add "${p}l$i" type veth peer name "${p}c$i"
  ip link set "${p}l$i" netns "$p-gw"; ip link set "${p}c$i" netns "$p-lan$i"
  ns gw ip link set "${p}l$i" master "${p}br"; ns gw ip link set "${p}l$i" up
  ns "lan$i" ip addr add "10.200.0.$((i + 1))/24" dev "${p}c$i"; ns "lan$i" ip link set "${p}c$i" up
  ns "lan$i" ip route add 224.0.0.0/4 dev "${p}c$i"
done
ns gw ip route add 224.0.0.0/4 dev "${p}br"
ns gw nft -f - <<NFT
table inet guard {
  chain out { type filter hook output priority 0; policy accept; oifname "${p}w0" counter drop; }
  chain fwdguard { type filter hook forward priority -10; policy accept; oifname "${p}w0" counter drop; }
}
table inet filter {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT
cat >"$work/miniupnpd.conf" <<CONF
ext_ifname=${p}w0
listening_ip=${p}br
http_port=5000
enable_upnp=yes
enable_natpmp=no
secure_mode=yes
system_uptime=yes
force_igd_desc_v1=yes
uuid=5e0a7b2c-8f1d-4c3e-9a6b-2d4f6e8a0c1b
lease_file=$work/leases
allow 1024-65535 10.200.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
ip netns exec "$p-gw" miniupnpd -f "$work/miniupnpd.conf" -d -P "$work/miniupnpd.pid" </dev/null \
  >"$work/miniupnpd.log" 2>&1 9>&- &
gateway=$!
for _ in $(seq 100); do grep -q "HTTP listening on port 5000" "$work/miniupnpd.log" && break; sleep 0.05; done
grep -q "HTTP listening on port 5000" "$work/miniupnpd.log" || { cat "$work/miniupnpd.log"; exit 1; }

probe() { # namespace expected-status args...
  local out
  out=$(ns "$1" "$bin/rodado_upnp_probe" --config "$work/$1.ini" "${@:3}" 2>&1) || true
  echo "[$1 ${*:3}]"; echo "$out"
  grep -qF "status $2" <<<"$out" || { echo "expected: $2"; cat "$work/miniupnpd.log"; exit 1; }
}
probe lan1 "router found (UPnP) with a public address; nothing changed" --port 7001 --probe
ns gw nft list chain inet filter prerouting_miniupnpd | grep -q dnat && { echo "a probe mapped a port"; exit 1; }
probe lan1 "UDP port 7001 open on the router (UPnP)" --port 7001
rules=$(ns gw nft list chain inet filter prerouting_miniupnpd); echo "$rules" | grep -q "dport 7001 dnat ip to 10.200.0.2:7001" || { echo "no mapping in: $rules"; exit 1; }
probe lan2 "UDP port 7001 is forwarded to another device on your network (10.200.0.2): choose another game port in Settings" --port 7001

# The launcher itself with --upnp-probe finds the router and opens nothing.
mkdir -p "$work/launcher"
: >"$work/launcher/brux-launcher.ini"
ip netns exec "$p-lan1" env QT_QPA_PLATFORM=offscreen "$bin/BRUXLauncher" \
  --config "$work/launcher/brux-launcher.ini" --upnp-probe >"$work/launcher.out" 2>&1 9>&- &
launcher=$!
found=""
for _ in $(seq 300); do
  if grep -qF "upnp: router found (UPnP) with a public address; nothing changed" \
    "$work/launcher/brux-launcher.log" 2>/dev/null; then found=yes; break; fi
  sleep 0.05
done
kill "$launcher" 2>/dev/null || true
wait "$launcher" 2>/dev/null || true
[ -n "$found" ] || { echo "BRUXLauncher --upnp-probe did not find the router"; cat "$work/launcher.out";
  cat "$work/launcher/brux-launcher.log" 2>/dev/null; exit 1; }
echo "miniupnpd: probe, mapping, the conflict and the launcher's --upnp-probe as expected"
