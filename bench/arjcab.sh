#!/usr/bin/env bash
# Reference half of the arjcab benchmark: makes the archives once into the folder given as the
# only argument and times Debian's extractors on them into ref.txt, interleaved with single runs
# of ours into ours.txt, which the benchmark program reads in the same run.
set -euo pipefail
out=$1
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
cd "$out"
if [ ! -e data.done ]; then
  rm -rf data && mkdir -p data
  python3 - data <<'PY'
import random, struct, sys, os
d = sys.argv[1]
rnd = random.Random(3)
words = [w * rnd.randint(1, 3) for w in "sound vga mode tile sprite level boss door key map".split()]
lines = []
for i in range(90000):
    lines.append("%05d %s\n" % (i, " ".join(rnd.choice(words) for _ in range(rnd.randint(3, 12)))))
open(os.path.join(d, "text.txt"), "w").write("".join(lines))
code = bytearray()
while len(code) < 1500000:
    if rnd.random() < 0.2:
        code += b"\xe8" + struct.pack("<i", rnd.randint(-len(code), 1500000 - len(code)))
    else:
        code += bytes(rnd.choice(b"\x8b\x45\x08\x89\xc3\x55\x5d\xc3\x90\x00\x01") for _ in range(rnd.randint(1, 6)))
open(os.path.join(d, "game.exe"), "wb").write(bytes(code))
open(os.path.join(d, "noise.bin"), "wb").write(bytes(rnd.getrandbits(8) for _ in range(300000)))
PY
  (cd data && arj a -m1 ../bench1.arj text.txt game.exe noise.bin >/dev/null)
  (cd data && arj a -m4 ../bench4.arj text.txt game.exe noise.bin >/dev/null)
  (cd data && zip -q -9 ../bench.zip text.txt game.exe noise.bin)
  python3 - "$src/tests/arjcab" data bench.cab <<'PY'
import sys, os
sys.path.insert(0, sys.argv[1])
import lzx_encode, make_fixtures
names = ["text.txt", "game.exe"]
datas = [open(os.path.join(sys.argv[2], n), "rb").read() for n in names]
blocks = lzx_encode.Encoder(21, 12000000).encode(b"".join(datas), [("v", 1 << 30)])
files, off = [], 0
for n, b in zip(names, datas):
    files.append((n.encode(), 0, off, len(b)))
    off += len(b)
open(sys.argv[3], "wb").write(make_fixtures.cab_build([(0x0003 | (21 << 8), blocks)], files))
PY
  cabextract -t -q bench.cab >/dev/null
  touch data.done
fi
# Five rounds, each timing every archive once with Debian's extractor and then once with ours (the
# benchmark program with --once, which extracts into a fresh folder and appends its time to
# ours.txt), so that both sides meet the same load; the program run after this takes the best of each.
exe="$out/../bench_arjcab.exe"
rm -f ref.txt ours.txt
for round in 1 2 3 4 5; do
  for item in "bench1.arj:arj x -y" "bench4.arj:arj x -y" "bench.zip:unzip -q" "bench.cab:cabextract -q"; do
    name=${item%%:*}
    read -r -a tool <<< "${item#*:}"
    rm -rf ref.tmp && mkdir ref.tmp
    t0=$(date +%s%N)
    (cd ref.tmp && "${tool[@]}" "$out/$name" >/dev/null 2>&1)
    t1=$(date +%s%N)
    echo "$name $(( t1 - t0 ))" >> ref.txt
    wine "$exe" --once "$name"
  done
done
rm -rf ref.tmp
