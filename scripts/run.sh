#!/usr/bin/env bash
# Builds the launcher and runs it under Wine, against the local demo hub when it exists,
# on the user's X display (KVT_USE_DISPLAY=1) or a private virtual one.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" --target kvt_launcher --target standin_wingame
if [ -n "${DISPLAY:-}" ]; then export KVT_USE_DISPLAY=${KVT_USE_DISPLAY:-1}; fi
source "$here/scripts/wine-session.sh"
hub_pid=""
if [ -f "$here/tests/hub/hub.py" ]; then
  hub_port=${KVT_HUB_PORT:-8731}
  hub="http://127.0.0.1:$hub_port"
  # The demo's endpoint settings: everything on the local hub.
  cat > "$KVT_BUILD/root/bin/endpoints.txt" <<EOF
# Written by scripts/run.sh: the launcher talks to the demo hub on loopback.
hub_site = "$hub/"
hub_host = "127.0.0.1"
signup_page = "$hub/rekisteroidy/"
file_server = "$hub/files/KVT/"
file_mirror = "$hub/mirror/KVT/"
release_folder = "$hub/tiedostot/"
video_thumb_base = "$hub/thumbs"
stun_server_1 = "127.0.0.1:3478"
stun_server_2 = "127.0.0.1:19302"
EOF
  # The demo's Windows games hold the stand-in game.
  export KVT_HUB_STANDINS="$KVT_BUILD/tests/standins"
  # KVT_DEMO_RELEASE=VERSION: the hub also serves a release of this build as VERSION, signed with
  # the build folder's test key, so a newer version is offered.
  release=()
  if [ -n "${KVT_DEMO_RELEASE:-}" ]; then
    bash "$here/scripts/make_demo_release.sh" "$KVT_DEMO_RELEASE" "$KVT_BUILD/demo-release" "$KVT_BUILD"
    release=(--release "$KVT_BUILD/demo-release")
  fi
  # Fake STUN servers on the two ports named above, and a demo user who answers chat messages.
  python3 "$here/tests/hub/hub.py" --root "$KVT_BUILD/root" --port "$hub_port" --stun 3478,19302 --chat-peer \
    "${release[@]}" &
  hub_pid=$!
  trap 'kill $hub_pid 2>/dev/null || true; kvt_session_stop' EXIT
  # The launcher syncs at once: wait until the hub answers.
  for _ in $(seq 1 100); do
    python3 -c "import urllib.request,sys; urllib.request.urlopen(sys.argv[1], timeout=1)" "$hub/_control/log" \
      2>/dev/null && break
    kill -0 "$hub_pid" 2>/dev/null || { echo "run: the demo hub did not start (port $hub_port in use?)" >&2; exit 1; }
    sleep 0.1
  done
  # The Windows runtime pack from the hub's fixture sources: their table beside the endpoints and
  # each source's address.
  python3 - "$hub" "$KVT_BUILD/root/bin" <<'PY'
import json, sys, urllib.request
hub, folder = sys.argv[1], sys.argv[2]
table = urllib.request.urlopen(hub + "/_runtime/table", timeout=10).read()
with open(folder + "/runtime-table.json", "wb") as f:
    f.write(table)
with open(folder + "/endpoints.txt", "a", encoding="utf-8") as f:
    for s in json.loads(table)["sources"]:
        f.write('runtime.%s = "%s/runtime/%s"\n' % (s["name"], hub, s["name"]))
PY
  # The hub's hosting demo user (901): a loopback host that shares a moving picture and a tone.
  if [ -x "$KVT_BUILD/tools/net_host_demo.exe" ]; then
    wine "$KVT_BUILD/tools/net_host_demo.exe" "$hub" > "$KVT_BUILD/net_host_demo.log" 2>&1 &
    demo_pid=$!
    trap 'kill $demo_pid $hub_pid 2>/dev/null || true; kvt_session_stop' EXIT
  fi
fi
cd "$KVT_BUILD/root/bin"
wine ./kvt-morvi.exe "$@"
