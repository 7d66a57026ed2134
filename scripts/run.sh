#!/usr/bin/env bash
# Builds the launcher and runs it under Wine, against the local demo hub when it exists,
# on the user's X display (KVT_USE_DISPLAY=1) or a private virtual one.
# KVT_HUB_PORT (8731) and KVT_STUN_PORTS (3478,19302) choose the hub's TCP port and its two STUN
# servers' UDP ports. KVT_DEMO_GUEST=1 starts a second launcher against the hub of a demo already
# running on those ports, with its own install copy and Wine prefix under build/guest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" --target kvt_launcher --target demo_standins
if [ -n "${DISPLAY:-}" ]; then export KVT_USE_DISPLAY=${KVT_USE_DISPLAY:-1}; fi
source "$here/scripts/env.sh"
hub_port=${KVT_HUB_PORT:-8731}
hub="http://127.0.0.1:$hub_port"
IFS=, read -r stun_1 stun_2 <<<"${KVT_STUN_PORTS:-3478,19302}"
for port in "$hub_port" "$stun_1" "$stun_2"; do
  [[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] \
    || { echo "run: KVT_HUB_PORT is one port and KVT_STUN_PORTS two, comma-separated (not \"$port\")" >&2; exit 1; }
done
root="$KVT_BUILD/root"
pids=()
if [ "${KVT_DEMO_GUEST:-0}" = 1 ]; then
  # The guest: a copy of the install tree (its own games, log and endpoints) and its own prefix
  # (its own data folders and sign-in).
  guest="$KVT_BUILD/guest"
  mkdir -p "$guest/root"
  cp -a "$root/." "$guest/root/"
  rm -f "$guest/root/bin/log.txt"
  root="$guest/root"
  export WINEPREFIX="$guest/wineprefix"
elif [ -f "$here/tests/hub/hub.py" ]; then
  # The demo's endpoint settings: everything on the local hub.
  cat > "$root/bin/endpoints.txt" <<EOF
# Written by scripts/run.sh: the launcher talks to the demo hub on loopback.
hub_site = "$hub/"
hub_host = "127.0.0.1"
signup_page = "$hub/rekisteroidy/"
file_server = "$hub/files/KVT/"
file_mirror = "$hub/mirror/KVT/"
release_folder = "$hub/tiedostot/"
video_thumb_base = "$hub/thumbs"
stun_server_1 = "127.0.0.1:$stun_1"
stun_server_2 = "127.0.0.1:$stun_2"
EOF
  # The demo's Windows games hold the stand-in game.
  export KVT_HUB_STANDINS="$KVT_BUILD/tests/standins"
  # The hub serves a signed manifest of this build's own version (no offer), or with
  # KVT_DEMO_RELEASE=VERSION a release of this build as VERSION, so a newer version is offered.
  if [ -n "${KVT_DEMO_RELEASE:-}" ]; then
    bash "$here/scripts/make_demo_release.sh" "$KVT_DEMO_RELEASE" "$KVT_BUILD/demo-release" "$KVT_BUILD"
    release="$KVT_BUILD/demo-release"
  else
    bash "$here/scripts/make_demo_release.sh" --current "$KVT_BUILD/demo-current" "$KVT_BUILD" >/dev/null
    release="$KVT_BUILD/demo-current"
  fi
  # Fake STUN servers on the two ports named above, and a demo user who answers chat messages.
  # The hub starts while Wine does.
  python3 "$here/tests/hub/hub.py" --root "$root" --port "$hub_port" --stun "$stun_1,$stun_2" --chat-peer \
    --release "$release" &
  pids+=($!)
fi
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
source "$here/scripts/wine-session.sh"
trap 'kill "${pids[@]}" 2>/dev/null || true; kvt_session_stop' EXIT
[ -z "${kvt_started_xvfb:-}" ] || echo "run: on the virtual display $DISPLAY"
if [ -f "$here/tests/hub/hub.py" ]; then
  # Waits until the hub answers (the launcher syncs at once); the host then takes the Windows
  # runtime pack from the hub's fixture sources: their table beside the endpoints and each source's
  # address.
  table="$root/bin"
  [ "${KVT_DEMO_GUEST:-0}" = 1 ] && table=""
  python3 - "$hub" "$table" "${pids[0]:-0}" <<'PY' || exit 1
import json, os, sys, time, urllib.request
hub, folder, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
for _ in range(200):
    try:
        urllib.request.urlopen(hub + "/_control/log", timeout=120).read()  # answered once the hub is set up
        break
    except OSError:
        try:
            if pid:
                os.kill(pid, 0)
        except OSError:
            sys.exit("run: the demo hub did not start (port in use?)")
        time.sleep(0.05)
else:
    sys.exit("run: no demo hub answers on " + hub + (" (start the host's demo first)" if not pid else ""))
if folder:
    table = urllib.request.urlopen(hub + "/_runtime/table", timeout=10).read()
    with open(folder + "/runtime-table.json", "wb") as f:
        f.write(table)
    with open(folder + "/endpoints.txt", "a", encoding="utf-8") as f:
        for s in json.loads(table)["sources"]:
            f.write('runtime.%s = "%s/runtime/%s"\n' % (s["name"], hub, s["name"]))
PY
  # The hub's hosting demo user (901): a loopback host that shares a moving picture and a tone.
  if [ "${KVT_DEMO_GUEST:-0}" != 1 ] && [ -x "$KVT_BUILD/tools/net_host_demo.exe" ]; then
    wine "$KVT_BUILD/tools/net_host_demo.exe" "$hub" > "$KVT_BUILD/net_host_demo.log" 2>&1 &
    pids+=($!)
  fi
fi
cd "$root/bin"
status=0
wine ./kvt-morvi.exe "$@" || status=$?
# An update helper and the new copy it starts outlive this launcher: the hub, the demo host and
# the Wine session stay until no launcher of the session runs.
bash "$here/scripts/launcher-wait.sh"
exit "$status"
