#!/usr/bin/env bash
# Waits while a launcher runs in the Wine prefix $WINEPREFIX: any kvt-morvi.exe, so also an update
# helper and the new copy it starts, which outlive the launcher that started them. The programs a
# launcher starts end with it. Prints one line when it has to wait; ends at once when none runs.
# Usage (after the caller's own launcher has ended): launcher-wait.sh [POLL_SECONDS]
set -euo pipefail
: "${WINEPREFIX:?launcher-wait: WINEPREFIX is not set}"
exec python3 - "$WINEPREFIX" "${1:-0.5}" <<'PY'
import os, sys, time
prefix, poll = sys.argv[1].encode(), float(sys.argv[2])
loaders = {b"wine", b"wine64", b"wine-preloader", b"wine64-preloader"}

def program(cmdline):
    # A Wine process's command line is the Windows one: its first part, quoted or not.
    line = cmdline.replace(b"\0", b" ").strip()
    first = line[1:].split(b'"', 1)[0] if line.startswith(b'"') else line.split(b" ", 1)[0]
    return first.replace(b"\\", b"/").rsplit(b"/", 1)[-1].lower()

def launchers():
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.path.basename(os.readlink("/proc/%s/exe" % pid).encode()) not in loaders:
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if b"WINEPREFIX=" + prefix not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if program(f.read()) == b"kvt-morvi.exe":
                    found.append(pid)
        except OSError:  # gone meanwhile, or not ours to read
            continue
    return found

said = False
while launchers():
    if not said:
        print("launcher-wait: a launcher still runs in this session (an update helper or the new copy "
              "it started); waiting until it ends", flush=True)
        said = True
    time.sleep(poll)
PY
