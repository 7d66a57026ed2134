#!/usr/bin/env bash
# Reference half of the install benchmark: starts the demo hub with a game of about 50 MiB
# (DOS/190.zip) on a free port, times fetching it with curl and unpacking it with unzip (best of
# 3) into ref.txt, and names the hub in hub.txt for the benchmark program run next. The hub stops
# when the program writes "done" (or after ten minutes).
set -euo pipefail
out=$1
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
cd "$out"
rm -f done hub.txt ref.txt hub.log
KVT_HUB_BENCH_MB=50 python3 "$src/tests/hub/hub.py" --port 0 2>hub.log &
hub=$!
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's|^hub: listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' hub.log)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { kill "$hub"; echo "install.sh: the hub did not start"; exit 1; }
url="http://127.0.0.1:$port/files/KVT/DOS/190.zip"
best=""
for _ in 1 2 3; do
  rm -rf ref-unzip ref.zip
  t0=$(date +%s.%N)
  curl -s -f -o ref.zip "$url"
  unzip -q ref.zip -d ref-unzip
  t1=$(date +%s.%N)
  t=$(echo "$t1 - $t0" | bc -l)
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
done
size=$(stat -c %s ref.zip)
rm -rf ref-unzip ref.zip
echo "$best $size" > ref.txt
echo "http://127.0.0.1:$port" > hub.txt
(for _ in $(seq 1 600); do [ -e done ] && break; sleep 1; done; kill "$hub" 2>/dev/null) >/dev/null 2>&1 &
disown
