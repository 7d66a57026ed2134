#!/usr/bin/env python3
"""Writes the zip reader's tool-made fixtures into the folder given as the only argument."""
import os
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

text = b"".join(b"line %d of the readme, with some repetition\n" % i for i in range(400))
binary = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(5000))

with zipfile.ZipFile(os.path.join(out, "python.zip"), "w") as z:
    z.writestr(zipfile.ZipInfo("game/"), b"")
    z.writestr("game/README.TXT", text, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("game/DATA.BIN", binary, compress_type=zipfile.ZIP_STORED)
    z.writestr("game/EMPTY.DAT", b"", compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("../escape.txt", b"outside", compress_type=zipfile.ZIP_STORED)
    z.comment = b"made by make_fixtures.py"

# A streamed archive: data descriptors after each member, sizes only in the directory.
with open(os.path.join(out, "streamed.zip"), "wb") as raw:
    class Unseekable:
        def write(self, b):
            return raw.write(b)
        def flush(self):
            raw.flush()
    with zipfile.ZipFile(Unseekable(), "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open("STREAM.TXT", "w") as f:
            f.write(text)
