#!/usr/bin/env bash
# The suite (scripts/test.sh, with its arguments) on a busy machine: stress-ng keeps twice as many
# CPU-bound workers as there are cores running beside it. The load stops however the suite ends;
# then the load averages seen during the run and the suite's summary are printed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v stress-ng >/dev/null; then
  [ "$(id -u)" = 0 ] || { echo "test-busy: stress-ng is missing; install it as root (apt-get install stress-ng)" >&2; exit 1; }
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends stress-ng >/dev/null \
    || { echo "test-busy: apt-get install stress-ng failed" >&2; exit 1; }
fi
workers=$((2 * $(nproc)))
out=$(mktemp -d)
# Its own process group, so that the workers go with it; -t 0 runs until stopped.
setsid stress-ng --cpu "$workers" -t 0 --quiet &
load=$!
(while sleep 10; do cut -d' ' -f1 /proc/loadavg; done) >"$out/load" &
sampler=$!
stop_load() {
  kill -- -"$load" 2>/dev/null
  kill "$sampler" 2>/dev/null
  wait "$load" "$sampler" 2>/dev/null
}
trap 'stop_load; rm -rf "$out"' EXIT
trap 'exit 130' INT TERM
echo "test-busy: $workers CPU workers of stress-ng beside the suite ($(nproc) cores; load average before: $(cut -d' ' -f1 /proc/loadavg))"
bash "$here/scripts/test.sh" "$@" 2>&1 | tee "$out/suite"
rc=${PIPESTATUS[0]}
stop_load
echo
echo "test-busy: load average (1 minute) during the suite: $(sort -n "$out/load" | awk '
  { v[NR] = $1; s += $1 } END { if (NR) printf "mean %.1f, from %s to %s over %d samples", s / NR, v[1], v[NR], NR; else print "no sample" }')"
echo "test-busy: the suite's summary (exit code $rc):"
if grep -q "tests passed, " "$out/suite"; then sed -n '/tests passed, /,$p' "$out/suite"; else tail -n 20 "$out/suite"; fi
exit $rc
