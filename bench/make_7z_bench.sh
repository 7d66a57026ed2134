#!/usr/bin/env bash
# Makes the 7z benchmark archives in OUT: about 32 MB of 32-bit Windows program code (the
# system's Wine DLLs, used only as input here) and text, packed solid with LZMA, LZMA2 and BCJ2.
set -euo pipefail
out=$1
command -v 7z >/dev/null || { echo "make_7z_bench: 7z (p7zip-full) is needed" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out/src/bin" "$out/src/doc"
total=0
for f in $(ls /usr/lib/i386-linux-gnu/wine/i386-windows/*.dll | sort); do
  s=$(stat -c %s "$f")
  [ $((total + s)) -gt $((28 << 20)) ] && continue
  cp "$f" "$out/src/bin/"
  total=$((total + s))
done
python3 - "$out/src/doc" <<'PY'
import random, sys, os
r = random.Random(3)
words = ['the', 'game', 'level', 'sound', 'music', 'player', 'score', 'monster', 'door', 'key', 'save', 'load']
for i in range(8):
    with open(os.path.join(sys.argv[1], 'text%d.txt' % i), 'w') as f:
        f.write(' '.join(r.choice(words) for _ in range(100000)))
PY
cd "$out/src"
7z a -bd -bso0 -bsp0 -m0=LZMA -mmt=off ../lzma.7z . >/dev/null
7z a -bd -bso0 -bsp0 -m0=LZMA2 -mmt=off ../lzma2.7z . >/dev/null
7z a -bd -bso0 -bsp0 -m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0s0:1 -mb0s1:2 -mb0s2:3 -mmt=off ../bcj2.7z . >/dev/null
touch "$out/done.stamp"
