# Sourced: starts a private Xvfb display and a persistent wineserver, and stops both on exit.
# Uses the caller's DISPLAY when KVT_USE_DISPLAY=1 and one is set.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
kvt_started_xvfb=""
kvt_session_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$kvt_started_xvfb" ]; then kill "$kvt_started_xvfb" 2>/dev/null || true; wait "$kvt_started_xvfb" 2>/dev/null || true; fi
}
trap kvt_session_stop EXIT
if [ "${KVT_USE_DISPLAY:-0}" != 1 ] || [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    kvt_started_xvfb=$!
    for _ in $(seq 1 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    if kill -0 "$kvt_started_xvfb" 2>/dev/null; then export DISPLAY=:$n; break; fi
    kvt_started_xvfb=""
  done
  [ -n "$kvt_started_xvfb" ] || { echo "wine-session: no free X display for Xvfb" >&2; exit 1; }
fi
# A prefix without its system files (a first Wine start on a new machine can leave one) is made again.
if [ -f "$WINEPREFIX/system.reg" ] && [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
  echo "wine-session: the Wine prefix $WINEPREFIX is incomplete; making it again"
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
fi
for attempt in 1 2; do
  [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] && break
  echo "wine-session: creating the Wine prefix $WINEPREFIX (once; about 20 s)"
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
done
[ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] || { echo "wine-session: could not create the Wine prefix $WINEPREFIX" >&2; exit 1; }
# On a private Xvfb there is no window manager: unmanaged X windows hide and close at once,
# where managed ones wait 2 s each for a withdrawal that never comes. On the user's display the
# window manager manages them as usual.
kvt_unmanaged=$(grep -c '^"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null || true)
if [ -n "$kvt_started_xvfb" ] && [ "${kvt_unmanaged:-0}" = 0 ]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
elif [ -z "$kvt_started_xvfb" ] && [ "${kvt_unmanaged:-0}" != 0 ]; then
  wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f >/dev/null 2>&1 || true
fi
wineserver -p >/dev/null 2>&1 || true
# Start Wine's own services now, detached from any output that a test runner waits on.
wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
