#!/usr/bin/env bash
# The network lab: a host and two guests, each in a network namespace of its own behind its own NAT
# router namespace (nftables masquerade, new connections from outside dropped), the routers on one
# "internet" switch where the demo hub and its fake STUN servers listen. Each router's uplink goes
# through a vde wirefilter; the delay and loss asked for are put on the host's uplink, in each
# direction, so every host-guest path gets them (the kernel here has no netem).
# Every peer runs the lab's peer program under Wine in a prefix of its own, with its wineserver
# started inside the peer's namespace: Wine's sockets are made by the wineserver, so a wineserver
# outside would put them in the wrong network.
#
#   scripts/netlab.sh [--session] [--delay MS] [--loss PERCENT] [--seconds S] [--out DIR] [--no-build]
#
# Prints join time, frames received, kbit/s, round trip and ping loss per guest; the result files
# are left in --out (default build/netlab/results). Everything it made is taken down on exit and on
# Ctrl+C. Run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
delay=0 loss=0 seconds=10 out="" build=1 mode=plain
usage() { sed -n '/^#   scripts/p' "$0" | sed 's/^#   //' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --delay) delay=${2:?}; shift 2 ;;
    --loss) loss=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --no-build) build=0; shift ;;
    --session) mode=session; shift ;;
    *) usage ;;
  esac
done
[[ $delay =~ ^[0-9]+$ && $loss =~ ^[0-9]+(\.[0-9]+)?$ && $seconds =~ ^[0-9]+$ ]] || usage
log() { printf 'netlab: %s\n' "$*"; }
die() { printf 'netlab: error: %s\n' "$*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "run as root (namespaces, nftables)"

"$here/scripts/setup.sh" >/dev/null
source "$here/scripts/env.sh"
[ $build = 0 ] || "$here/scripts/build.sh" --target bench_netlab >/dev/null
exe="$KVT_BUILD/bench/bench_netlab.exe"
[ -f "$exe" ] || die "$exe is missing (build the target bench_netlab)"
for tool in ip nft vde_switch wirefilter; do command -v $tool >/dev/null || die "$tool is missing"; done

out=${out:-$KVT_BUILD/netlab/results}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/*.addr "$out"/*.session "$out"/*.join "$out"/*.result "$out"/*.log
printf 'mode=%s\ndelay_ms=%s\nloss_pct=%s\nseconds=%s\n' "$mode" "$delay" "$loss" "$seconds" >"$out/lab.txt"
winout="Z:${out//\//\\}"
lab=$(mktemp -d /tmp/kvt-netlab.XXXXXX)
id=kl$$
peers=(host guest1 guest2)
routers=(rhost rguest1 rguest2)
spaces=(wan "${routers[@]}" "${peers[@]}")
pids=()
prefix() { echo "$KVT_BUILD/netlab/prefix-$1"; }

teardown() {
  trap - EXIT INT TERM
  set +e
  for p in "${peers[@]}"; do WINEPREFIX=$(prefix "$p") wineserver -k >/dev/null 2>&1; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for f in "$lab"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  for s in "${spaces[@]}"; do ip netns del "$id-$s" 2>/dev/null; done
  rm -rf "$lab"
}
trap teardown EXIT
trap 'log "interrupted"; exit 130' INT TERM

in_ns() { local s=$1; shift; ip netns exec "$id-$s" "$@"; }
for s in "${spaces[@]}"; do ip netns add "$id-$s"; ip -n "$id-$s" link set lo up; done

# The internet: one switch, its tap in the wan namespace (hub and STUN on 203.0.113.1).
in_ns wan vde_switch -s "$lab/wan.sw" -t wan0 -d -p "$lab/sw-wan.pid" >/dev/null
for i in 0 1 2; do
  r=${routers[$i]} p=${peers[$i]} n=$((10 + i))
  in_ns "$r" vde_switch -s "$lab/$r.sw" -t wan0 -d -p "$lab/sw-$r.pid" >/dev/null
  # LAN: one veth pair, router side lan0, peer side eth0.
  ip link add "${id}a$i" type veth peer name "${id}b$i"
  ip link set "${id}a$i" netns "$id-$r"
  ip link set "${id}b$i" netns "$id-$p"
  ip -n "$id-$r" link set "${id}a$i" name lan0
  ip -n "$id-$p" link set "${id}b$i" name eth0
done
for _ in $(seq 1 50); do
  ok=1; for s in wan "${routers[@]}"; do [ -S "$lab/$s.sw/ctl" ] || ok=0; done
  [ $ok = 1 ] && break; sleep 0.1
done
ip -n "$id-wan" addr add 203.0.113.1/24 dev wan0
ip -n "$id-wan" link set wan0 up
for i in 0 1 2; do
  r=${routers[$i]} p=${peers[$i]} n=$((10 + i))
  d=0 l=0; [ "$i" = 0 ] && d=$delay l=$loss
  wirefilter -v "$lab/$r.sw:$lab/wan.sw" -d "$d" -l "$l" --daemon --pidfile "$lab/wf-$r.pid" </dev/null >/dev/null 2>&1 \
    || die "wirefilter did not start"
  ip -n "$id-$r" addr add "203.0.113.$n/24" dev wan0
  ip -n "$id-$r" addr add "10.39.$n.1/24" dev lan0
  ip -n "$id-$r" link set wan0 up
  ip -n "$id-$r" link set lan0 up
  in_ns "$r" sysctl -qw net.ipv4.ip_forward=1
  in_ns "$r" nft -f - <<EOF
table ip lab {
  # An empty prerouting chain: without one the answers to masqueraded datagrams are not mapped back.
  chain prerouting { type nat hook prerouting priority dstnat; }
  chain postrouting { type nat hook postrouting priority srcnat; oifname "wan0" masquerade; }
  # Unasked datagrams to the router are dropped before conntrack keeps them: a kept one would take the
  # public port that the peer's own mapping is about to need, and masquerade would move that mapping.
  chain input {
    type filter hook input priority filter; policy drop;
    ct state established,related accept
    iifname { "lo", "lan0" } accept
  }
  # What reaches the LAN from the internet, on the wire (IP lengths).
  counter lan_in { }
  chain forward {
    type filter hook forward priority filter; policy drop;
    iifname "wan0" oifname "lan0" counter name "lan_in"
    ct state established,related accept
    iifname "lan0" oifname "wan0" accept
  }
}
EOF
  ip -n "$id-$p" addr add "10.39.$n.2/24" dev eth0
  ip -n "$id-$p" link set eth0 up
  ip -n "$id-$p" route add default via "10.39.$n.1"
done
log "host behind 203.0.113.10, guests behind .11 and .12; host uplink ${delay} ms, ${loss} % each way"

# The demo hub with its two fake STUN servers on the internet side.
hub_port=8731
ip netns exec "$id-wan" python3 "$here/tests/hub/hub.py" --bind 203.0.113.1 --port $hub_port --stun 3478,19302 --quiet \
  >"$out/hub.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  in_ns guest1 python3 - "http://203.0.113.1:$hub_port/" <<'EOF' 2>/dev/null && break
import sys, urllib.request, urllib.error
try:
    urllib.request.urlopen(sys.argv[1], timeout=1).read()
except urllib.error.HTTPError as answer:
    answer.read()
EOF
  kill -0 "${pids[0]}" 2>/dev/null || die "the demo hub did not start (see $out/hub.log)"
  sleep 0.2
done

# Wine prefixes (made once, each inside its own namespace) and a wineserver per peer in its namespace.
unset DISPLAY
makers=()
for p in "${peers[@]}"; do
  pre=$(prefix "$p")
  WINEPREFIX=$pre wineserver -k >/dev/null 2>&1 || true
  if [ ! -f "$pre/drive_c/windows/system32/kernel32.dll" ]; then
    log "creating the Wine prefix $pre (once)"
    rm -rf "$pre"; mkdir -p "$pre"
    ip netns exec "$id-$p" env WINEPREFIX="$pre" sh -c 'wineboot -i >/dev/null 2>&1; wineserver -w' &
    makers+=($!)
    pids+=($!)
  fi
done
for pid in "${makers[@]}"; do wait "$pid" || true; done
for p in "${peers[@]}"; do
  pre=$(prefix "$p")
  [ -f "$pre/drive_c/windows/system32/kernel32.dll" ] || die "could not create the Wine prefix $pre"
  in_ns "$p" env WINEPREFIX="$pre" wineserver -p
done

stun=203.0.113.1:3478
limit=$((seconds + 120))
run_peer() {
  local p=$1; shift
  exec ip netns exec "$id-$p" env WINEPREFIX="$(prefix "$p")" timeout $limit wine "$exe" "$@" >"$out/$p.log" 2>&1
}
if [ $mode = session ]; then
  stun2=203.0.113.1:19302
  run_peer host session-host "$winout" $stun $stun2 "$seconds" 2 &
  host_pid=$!
  run_peer guest1 session-guest "$winout" $stun $stun2 1 "$seconds" &
  g1=$!
  run_peer guest2 session-guest "$winout" $stun $stun2 2 "$seconds" &
  g2=$!
else
  run_peer host host "$winout" $stun "$seconds" 2 &
  host_pid=$!
  run_peer guest1 guest "$winout" $stun 1 &
  g1=$!
  run_peer guest2 guest "$winout" $stun 2 &
  g2=$!
fi
pids+=($host_pid)
pids+=($g1 $g2)
failed=0
for pid in $host_pid $g1 $g2; do wait "$pid" || failed=1; done

# The bytes that reached each guest's LAN, over the seconds the guest was in the stream.
for g in 1 2; do
  f="$out/guest$g.result"
  [ -f "$f" ] || continue
  bytes=$(in_ns "${routers[$g]}" nft list counter ip lab lan_in | sed -n 's/.*bytes \([0-9]*\).*/\1/p')
  span=$(sed -n 's/^in_session_s=\([0-9.]*\).*/\1/p' "$f")
  awk -v b="${bytes:-0}" -v s="${span:-0}" 'BEGIN { printf "wire_kbit_s=%.0f\n", (s > 0 ? b * 8 / 1000 / s : 0) }' >>"$f"
done
printf '%-7s %8s %13s %8s %8s %9s %12s %10s\n' guest "join ms" frames kbit/s "on wire" "rtt min" "rtt median" "ping loss"
for g in 1 2; do
  f="$out/guest$g.result"
  if [ ! -f "$f" ]; then printf 'guest%-2d no result (see %s)\n' $g "$out/guest$g.log"; failed=1; continue; fi
  ( source <(tr -d '\r' <"$f" | grep -E '^[a-z_]+=[-0-9.]*$')
    # The plain stream counts its frames; the session's guest counts the picture messages it applied.
    if [ -n "${frames_sent:-}" ]; then shown="$frames/$frames_sent"; else shown="${messages:-0} msgs"; fi
    loss_shown=${ping_loss_pct:+$ping_loss_pct%}
    printf 'guest%-2d %8s %13s %8s %8s %9s %12s %10s\n' $g "$join_ms" "$shown" "${kbit_s:--}" "${wire_kbit_s:--}" \
      "${rtt_min_ms:--}" "${rtt_median_ms:--}" "${loss_shown:--}" )
done
[ $failed = 0 ] || die "a peer failed (logs in $out)"
