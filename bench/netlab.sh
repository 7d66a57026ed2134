#!/usr/bin/env bash
# The network lab's runs into the benchmark's folder, the plain stream and the net session each at
# 0 ms / 0 % ("clean", the reference) and at 50 ms delay / 2 % loss each way between host and guests
# ("lossy"); bench_netlab prints them side by side.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/netlab.sh" --no-build --out "$1/clean"
bash "$here/scripts/netlab.sh" --no-build --delay 50 --loss 2 --out "$1/lossy"
bash "$here/scripts/netlab.sh" --no-build --session --out "$1/session-clean"
bash "$here/scripts/netlab.sh" --no-build --session --delay 50 --loss 2 --out "$1/session-lossy"
