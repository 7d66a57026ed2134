#!/usr/bin/env python3
"""Prints the tree digests of the RAR samples as unpacked by bsdtar (libarchive-tools).

A symbolic link counts as a file holding its target text (the bytes RAR stores for it).
A tree digest is the SHA-256 of, for every file in byte order of its '/'-separated relative
path, the path, a line feed, the lower-case hex SHA-256 of the file's bytes and a line feed.
Usage: rar_oracle.py SAMPLE_FOLDER NAME...
"""
import hashlib, os, subprocess, sys, tempfile

def tree_digest(root):
    items = []
    for folder, _, files in os.walk(root):
        for f in files:
            full = os.path.join(folder, f)
            rel = os.path.relpath(full, root).replace(os.sep, '/')
            if os.path.islink(full):
                body = os.readlink(full).encode('utf-8', 'surrogateescape')
            else:
                with open(full, 'rb') as fh:
                    body = fh.read()
            items.append((rel.encode('utf-8', 'surrogateescape'), hashlib.sha256(body).hexdigest()))
    h = hashlib.sha256()
    for rel, dig in sorted(items):
        h.update(rel + b'\n' + dig.encode() + b'\n')
    return h.hexdigest(), len(items)

for name in sys.argv[2:]:
    with tempfile.TemporaryDirectory() as out:
        r = subprocess.run(['bsdtar', '-xf', os.path.join(sys.argv[1], name), '-C', out], capture_output=True)
        dig, n = tree_digest(out)
        print('%s %s %d %s' % (name, dig, n, 'ok' if r.returncode == 0 else 'bsdtar-failed'))
