#!/usr/bin/env bash
# Runs a test program under Wine with the demo hub on a free loopback port, named to the test in
# KVT_TEST_HUB ("http://127.0.0.1:PORT"); the hub is stopped when the program ends, and ends by
# itself should this script be killed.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
log=$(mktemp)
# The Windows fixture games hold the stand-in game built beside the test program.
if [ -d "$(dirname "$1")/standins" ]; then export KVT_HUB_STANDINS="$(cd "$(dirname "$1")/standins" && pwd)"; fi
python3 "$here/tests/hub/hub.py" --port 0 --exit-with $$ 2>"$log" &
hub=$!
port=""
# The hub names its port once it is set up (its pictures and archives made): waited for as long as
# it runs, up to five minutes on a busy machine.
deadline=$((SECONDS + 300))
while [ $SECONDS -lt $deadline ]; do
  port=$(sed -n 's|^hub: listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$log")
  [ -n "$port" ] && break
  kill -0 "$hub" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "with_hub: the demo hub did not start" >&2
  cat "$log" >&2
  kill "$hub" 2>/dev/null
  rm -f "$log"
  exit 1
fi
export KVT_TEST_HUB="http://127.0.0.1:$port"
"$here/scripts/wine-run.sh" "$@"
rc=$?
kill "$hub" 2>/dev/null
wait "$hub" 2>/dev/null
rm -f "$log"
exit $rc
