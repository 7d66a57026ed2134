#!/usr/bin/env bash
# Builds the launcher and runs it under Wine, against the local demo hub when it exists,
# on the user's X display (KVT_USE_DISPLAY=1) or a private virtual one.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
if [ -n "${DISPLAY:-}" ]; then export KVT_USE_DISPLAY=${KVT_USE_DISPLAY:-1}; fi
source "$here/scripts/wine-session.sh"
hub_pid=""
if [ -f "$here/tests/hub/hub.py" ]; then
  python3 "$here/tests/hub/hub.py" --root "$KVT_BUILD/root" &
  hub_pid=$!
  trap 'kill $hub_pid 2>/dev/null || true; kvt_session_stop' EXIT
fi
cd "$KVT_BUILD/root/bin"
wine ./kvt-morvi.exe "$@"
