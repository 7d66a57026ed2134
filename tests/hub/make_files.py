#!/usr/bin/env python3
"""Makes the game-file server's fixture archives and records their sizes and digests.

Usage: make_files.py OUT_FOLDER [--bench-mb N]   (N: also DOS/190.zip of about N MiB)

Writes OUT_FOLDER/KVT/... (the tree the demo hub serves under /files/KVT/ and /mirror/KVT/) and
OUT_FOLDER/digests.json: {"PATH": {"size": N, "sha256": HEX, "stamp": "YYYY-MM-DD HH:MM",
"members": {NAME: HEX}}} for every archive, with the SHA-256 of each member's bytes. Archives are
made with Debian's zip, 7z and arj and the RAR sample of the libarchive source package; the
content is fixed, so the digests are the same on every start (zip times are pinned).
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

SAMPLES = "/var/cache/kvt-morvi-deps/samples/libarchive"
RAR_SAMPLE = "test_read_format_rar_filter.rar"
ZIP_TIME = (1994, 5, 17, 12, 0, 0)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def program(tag, size=3000):
    """Bytes that look enough like a DOS program for the fixtures: "MZ" and seeded filler."""
    return b"MZ" + tag.encode() + random.Random(tag).randbytes(size)


STANDINS = ""  # the built stand-ins' folder (--standins): the Windows games are the stand-in game


def windows_game(gid):
    """The stand-in Windows game of the standins folder, or placeholder bytes when no folder is
    named. A named folder without it is an error: a game of placeholder bytes starts nothing."""
    if not STANDINS:
        return program("win%d" % gid)
    path = os.path.join(STANDINS, "wingame.exe")
    if not os.path.isfile(path):
        sys.exit("make_files: no %s (build the target demo_standins)" % path)
    with open(path, "rb") as f:
        return f.read()


def ne_program(tag, size=2000):
    """A 16-bit Windows program for the fixtures: an MZ header whose byte 60 points at "NE"."""
    head = bytearray(64)
    head[0:2] = b"MZ"
    head[60:64] = (64).to_bytes(4, "little")
    return bytes(head) + b"NE" + tag.encode() + random.Random(tag).randbytes(size)


def make_zip(members):
    """members: [(name, bytes or None for a folder)] -> zip bytes (deflated, pinned times)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            if data is None:
                info.external_attr = 0o40755 << 16 | 0x10
                z.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data)
    return buf.getvalue()


def member_digests(members):
    return {n.replace("\\", "/"): sha(d) for n, d in members if d is not None}


DOSBOX_WITH_AUTOEXEC = (b"[cpu]\ncore = normal\ncycles = 3000\n\n[autoexec]\nmount c .\nc:\nGAME.EXE\n\n"
                        b"[mixer]\nrate = 22050\n")

# A SOUND.CFG for a Sound Blaster Pro at interrupt 5 (the 8-byte form that is rewritten).
SOUND_CFG_8 = bytes([0x04, 0x00, 0x20, 0x02, 0x05, 0x01, 0x00, 0x00])


def zip_games():
    """path -> (members, stamp)."""
    games = {}
    for gid in (101, 102, 103):
        games["DOS/%d.zip" % gid] = ([("GAME.EXE", program("game%d" % gid)),
                                      ("MANUAL.TXT", b"Ohjekirja %d\r\n" % gid)], "2024-03-01 10:00")
    games["Windows/201.zip"] = ([("game.exe", windows_game(201)), ("game.exe.txt", b"size 640 400\n"),
                                 ("MANUAL.TXT", b"Windows manual 201\r\n")], "2024-03-01 10:00")
    # 202 is a 16-bit program: it starts through the runtime pack's otvdm.
    games["Windows/202.zip"] = ([("game.exe", ne_program("win202")),
                                 ("MANUAL.TXT", b"Windows manual 202\r\n")], "2024-03-01 10:00")
    for gid in (106, 107, 108, 109, 110):
        games["DOS/%d.zip" % gid] = ([("GAME.EXE", program("game%d" % gid)),
                                      ("MANUAL.TXT", b"Ohjekirja %d\r\n" % gid)], "2024-03-01 10:00")
    # 110 is served slowly by routes_installs: big enough for its progress to show. Its start
    # file lies in an 8.3 sub-folder and takes an argument (the file list's game entry).
    games["DOS/110.zip"] = ([("PELI/", None), ("PELI/TUNNELI.EXE", program("game110")),
                             ("MANUAL.TXT", b"Ohjekirja 110\r\n"),
                             ("TUNNELI.DAT", random.Random(110).randbytes(2 << 20))], "2024-03-01 10:00")
    games["DOS/104.zip"] = ([("GAME.EXE", program("game104")),
                             ("MANUAL.TXT", b"Kuun kaivos 2\r\n\r\nOhjekirja: kaiva syvemmalle.\r\n"),
                             ("FILE_ID.DIZ", b"Kuun kaivos 2 - jatko-osa\r\n"),
                             ("NAPIT.TXT", b"Nuolet: liiku\r\nVali: kaiva\r\n"),
                             ("VINKIT.TXT", b"Kaiva alaspain.\r\n"),
                             ("MANUAL.EXE", program("manual104")),
                             ("SAVE1.SAV", b"\x01save104"),
                             ("LEVELS/", None),
                             ("LEVELS/TASO1.LEV", b"level 1\n")], "2024-03-01 10:00")
    for version in ("1.0", "1.1"):
        games["DOS/105/peli-%s.zip" % version] = ([("GAME.EXE", program("game105-" + version)),
                                                   ("MANUAL.TXT", b"Tahtiasema %s\r\n" % version.encode())],
                                                  "2024-03-01 10:00")
    for gid in (203, 204):
        games["Windows/%d.zip" % gid] = ([("game.exe", program("win%d" % gid)),
                                          ("MANUAL.TXT", b"Windows manual %d\r\n" % gid)], "2024-03-01 10:00")
    games["DOS/151.zip"] = ([
        ("GAME.EXE", program("kaivos")),
        ("Long Name/", None),
        ("Long Name/LongProgramName.exe", program("long-name")),
        ("Long Name/DATA.DAT", bytes(range(256)) * 8),
        ("DATA\\LEVEL1.DAT", b"level one\n" * 50),
        ("SOUND.CFG", SOUND_CFG_8),
        ("SETUP.EXE", program("setup151")),
        ("README.TXT", b"Lue minut.\r\n"),
    ], "2024-03-02 11:30")
    games["DOS/153.zip"] = ([("GAME.EXE", program("conf153")), ("dosbox.conf", DOSBOX_WITH_AUTOEXEC)],
                            "2024-03-02 11:30")
    games["DOS/154/kaivos-1.0.zip"] = ([("GAME.EXE", program("old154"))], "2001-01-01 09:00")
    games["DOS/154/kaivos-1.2.zip"] = ([("GAME.EXE", program("new154")), ("NEW.TXT", b"uusi\n")], "2003-02-02 09:00")
    games["DOS/154/kaivos-1.1.zip"] = ([("GAME.EXE", program("mid154"))], "2002-06-01 09:00")
    games["DOS/156.zip"] = ([("GAME.EXE", program("bad156"))], "2024-03-02 11:30")
    games["DOS/157.zip"] = ([("GAME.EXE", program("slow157")),
                             ("BIG.DAT", random.Random(157).randbytes(3 << 20))],
                            "2024-03-02 11:30")
    # 2.0 unpacks half-way: a member climbing out of the game folder follows the program.
    games["DOS/160/160-1.0.zip"] = ([("GAME.EXE", program("old160"))], "2024-03-02 11:30")
    games["DOS/160/160-2.0.zip"] = ([("GAME.EXE", program("new160")), ("../ULOS.TXT", b"ulos\n")],
                                    "2024-03-02 11:30")
    games["DOS/158.zip"] = ([("GAME.EXE", program("game158")), ("INSTALL.EXE", program("install158"))],
                            "2024-03-02 11:30")
    return games


def bench_members(mb):
    """Members whose zip is about mb MiB: three of four parts incompressible, the rest text-like."""
    rnd = random.Random(190)
    members, packed, i = [("GAME.EXE", program("bench"))], 0, 0
    words = [b"kaivos", b"tunneli", b"malmi", b"kuu", b"laser", b"\r\n", b"taso", b"pisteet"]
    while packed < mb << 20:
        size = 1 << 20
        if i % 4 == 3:
            data = b" ".join(rnd.choice(words) for _ in range(size // 6))[:size]
            packed += size // 3
        else:
            data = rnd.randbytes(size)
            packed += size
        members.append(("DATA/PART%03d.DAT" % i, data))
        i += 1
    return members


def tool(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--bench-mb", type=int, default=0)
    ap.add_argument("--standins", default="")
    args = ap.parse_args()
    global STANDINS
    STANDINS = args.standins
    root = os.path.join(args.out, "KVT")
    os.makedirs(root, exist_ok=True)
    digests = {}

    def put(path, data, stamp, members):
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        digests[path] = {"size": len(data), "sha256": sha(data), "stamp": stamp, "members": members}

    for path, (members, stamp) in zip_games().items():
        put(path, make_zip(members), stamp, member_digests(members))
    # A game that is one plain program, listed without a size.
    put("DOS/159/PELI.EXE", program("plain159"), "2024-03-02 11:30", {"PELI.EXE": sha(program("plain159"))})
    if args.bench_mb > 0:
        members = bench_members(args.bench_mb)
        put("DOS/190.zip", make_zip(members), "2024-03-02 11:30", member_digests(members))

    with tempfile.TemporaryDirectory() as tmp:
        # RAR: a libarchive sample, with its members' digests read back through bsdtar.
        sample = os.path.join(SAMPLES, RAR_SAMPLE)
        if os.path.isfile(sample):
            with open(sample, "rb") as f:
                data = f.read()
            ex = os.path.join(tmp, "rar")
            os.makedirs(ex)
            tool(["bsdtar", "-xf", sample], ex)
            members = {}
            for dirpath, _, names in os.walk(ex):
                for n in names:
                    p = os.path.join(dirpath, n)
                    with open(p, "rb") as f:
                        members[os.path.relpath(p, ex).replace(os.sep, "/")] = sha(f.read())
            put("DOS/152.rar", data, "2024-03-02 11:30", members)
        # 7z and ARJ: a folder with only archives the DOS road cannot take.
        src = os.path.join(tmp, "src")
        os.makedirs(src)
        with open(os.path.join(src, "GAME.EXE"), "wb") as f:
            f.write(program("seven"))
        for name, cmd in (("game.7z", ["7z", "a", "-bd", "-mtm=off", "../game.7z", "GAME.EXE"]),
                          ("game.arj", ["arj", "a", "-y", "../game.arj", "GAME.EXE"])):
            tool(cmd, src)
            with open(os.path.join(tmp, name), "rb") as f:
                put("DOS/155/" + name, f.read(), "2024-03-02 11:30", {"GAME.EXE": sha(program("seven"))})

    with open(os.path.join(args.out, "digests.json"), "w", encoding="utf-8") as f:
        json.dump(digests, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    sys.exit(main())
