#!/usr/bin/env python3
"""Makes the small fixture sources of the Windows runtime pack and prints their table.

Usage: make_runtime.py OUT_FOLDER [--standins FOLDER]

Writes OUT_FOLDER/runtime/NAME for each source and OUT_FOLDER/runtime.json, which it also prints:
{"label": TEXT, "sources": [{"name", "size", "sha256"}], "files": [{"path", "source", "inner",
"member", "sha256"}]}. The sources: a zip holding an otvdm tree, a gcab cabinet, a stub program
holding a cabinet whose member is another cabinet, and a plain file taken whole. Members are made
from seeded bytes, so their digests are the same on every run; with --standins the otvdm program
is the built stand-in (otvdm.exe of that folder, which must be there).
"""
import argparse
import hashlib
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

ZIP_TIME = (1995, 8, 24, 12, 0, 0)
LABEL = "kvt-test-pack"  # 13 bytes, as the marker scheme wants


def sha(data):
    return hashlib.sha256(data).hexdigest()


def filler(tag, size=1500):
    return tag.encode() + random.Random(tag).randbytes(size)


def make_zip(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, ZIP_TIME), data, zipfile.ZIP_DEFLATED)
    return buf.getvalue()


def make_cab(members, work):
    """members: [(name, bytes)] -> a stored cabinet made by gcab (names without a path)."""
    folder = tempfile.mkdtemp(dir=work)
    paths = []
    for name, data in members:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (809265600, 809265600))
        paths.append(name)
    out = os.path.join(folder, "out.cab")
    subprocess.run(["gcab", "-c", "-n", out] + paths, check=True, cwd=folder)
    with open(out, "rb") as f:
        return f.read()


def otvdm_program(standins):
    """The stand-in otvdm of the standins folder, or placeholder bytes when no folder is named.
    A named folder without it is an error: a pack of placeholder bytes starts nothing."""
    if not standins:
        return b"MZ" + filler("otvdm stand-in")
    path = os.path.join(standins, "otvdm.exe")
    if not os.path.isfile(path):
        sys.exit("make_runtime: no %s (build the target demo_standins)" % path)
    with open(path, "rb") as f:
        return f.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--standins", default="")
    args = ap.parse_args()
    out = args.out
    os.makedirs(os.path.join(out, "runtime"), exist_ok=True)
    work = tempfile.mkdtemp(prefix="kvt-runtime-")  # the cabinet tool's scratch, removed at the end
    try:
        # The pack rows keep the zip's own top folder: otvdm/otvdm-v0.9.0/..., where the runner looks.
        otvdm = [("otvdm-v0.9.0/otvdm.exe", otvdm_program(args.standins)),
                 ("otvdm-v0.9.0/dll/krnl386.exe16", filler("krnl386")),
                 ("otvdm-v0.9.0/WINDOWS/SYSTEM.INI", b"[boot]\r\nshell=progman.exe\r\n")]
        d3drm = b"MZ" + filler("d3drm")
        mfc42 = b"MZ" + filler("mfc42")
        inner = make_cab([("mfc42.dll", mfc42)], work)
        stub = b"MZ" + filler("setup stub", 600)
        font = filler("sound font", 4000)
        sources = [
            ("otvdm-fixture.zip", make_zip(otvdm)),
            ("dx-fixture.cab", make_cab([("d3drm.dll", d3drm), ("readme.txt", b"DirectX fixture\r\n")], work)),
            ("redist-fixture.exe", stub + make_cab([("vcredist.exe", inner), ("setup.inf", b"[Setup]\r\n")], work)),
            ("font-fixture.sf2", font),
        ]
    finally:
        shutil.rmtree(work, True)
    files = [{"path": "otvdm/" + n, "source": 0, "inner": "", "member": n, "sha256": sha(d)}
             for n, d in otvdm]
    files += [{"path": "dx81/d3drm.dll", "source": 1, "inner": "", "member": "d3drm.dll", "sha256": sha(d3drm)},
              {"path": "msvc/mfc42.dll", "source": 2, "inner": "vcredist.exe", "member": "mfc42.dll",
               "sha256": sha(mfc42)},
              {"path": "soundfont/font-fixture.sf2", "source": 3, "inner": "", "member": "", "sha256": sha(font)}]
    table = {"label": LABEL, "sources": [], "files": files}
    for name, data in sources:
        with open(os.path.join(out, "runtime", name), "wb") as f:
            f.write(data)
        table["sources"].append({"name": name, "size": len(data), "sha256": sha(data)})
    text = json.dumps(table, indent=1)
    with open(os.path.join(out, "runtime.json"), "w", encoding="utf-8") as f:
        f.write(text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
