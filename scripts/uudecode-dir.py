#!/usr/bin/env python3
"""Decodes every *.uu file of a folder into another folder (names without the .uu)."""
import binascii, os, sys

src, dst = sys.argv[1], sys.argv[2]
os.makedirs(dst, exist_ok=True)
count = 0
for name in sorted(os.listdir(src)):
    if not name.endswith('.uu'):
        continue
    out = bytearray()
    started = False
    with open(os.path.join(src, name), 'rb') as f:
        for line in f:
            if not started:
                if line.startswith(b'begin '):
                    started = True
                continue
            if line.strip() in (b'end', b'`') or not line.strip():
                if line.strip() == b'end':
                    break
                continue
            try:
                out += binascii.a2b_uu(line)
            except binascii.Error:
                n = (((line[0] - 32) & 63) * 4 + 5) // 3
                out += binascii.a2b_uu(line[:n])
    with open(os.path.join(dst, name[:-3]), 'wb') as f:
        f.write(out)
    count += 1
print(f"decoded {count} samples into {dst}")
