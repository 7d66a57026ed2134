#!/usr/bin/env bash
# Makes the archive readers' fixtures with Debian's archivers into the folder given as the only
# argument: each archive NAME beside a folder NAME.out holding what the tool itself extracts
# (the oracle), and hand-built edge cases from make_fixtures.py.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/src/sub"
cd "$out/src"
python3 "$here/make_fixtures.py" sources .

oracle() {  # oracle NAME COMMAND...: runs the extractor inside NAME.out
  local name=$1; shift
  mkdir -p "$out/$name.out"
  (cd "$out/$name.out" && "$@" >/dev/null)
}

# ARJ: every method over the same files, a password-protected file, and a self-extracting stub.
for m in 0 1 2 3 4; do
  arj a -m$m "$out/m$m.arj" text.txt repeat.txt sub/rand.bin empty.dat >/dev/null
  oracle m$m.arj arj x -y "$out/m$m.arj"
done
arj a -m1 "$out/mixed.arj" text.txt >/dev/null
arj a -m4 "$out/mixed.arj" repeat.txt >/dev/null
oracle mixed.arj arj x -y "$out/mixed.arj"
arj a -m1 -gsecret "$out/garbled.arj" text.txt >/dev/null
cat stub.bin "$out/m1.arj" > "$out/sfx.arj"

# Zip: the zip tool (deflate, stored, a folder), one behind a self-extracting stub, one with
# traditional encryption.
zip -q -r -X "$out/tool.zip" text.txt repeat.txt sub empty.dat
oracle tool.zip unzip -q "$out/tool.zip"
zip -q -X -0 "$out/stored.zip" text.txt sub/rand.bin
oracle stored.zip unzip -q "$out/stored.zip"
cat stub.bin "$out/tool.zip" > "$out/sfx.zip"
zip -q -X -P secret "$out/crypt.zip" text.txt

# Cabinets: gcab stored and MSZIP.
gcab -c "$out/stored.cab" text.txt repeat.txt sub/rand.bin empty.dat
oracle stored.cab cabextract -q "$out/stored.cab"
gcab -c -z "$out/mszip.cab" text.txt repeat.txt

python3 "$here/make_fixtures.py" edge "$out"
# The test compressor's LZX cabinets must satisfy cabextract before they serve as fixtures.
for c in lzx lzx21 lzxsmall lzxalign; do
  cabextract -t -q "$out/$c.cab" >/dev/null
  oracle $c.cab cabextract -q "$out/$c.cab"
done
for c in test_read_format_cab_1 test_read_format_cab_2 test_read_format_cab_3 test_fuzz; do
  s=/var/cache/kvt-morvi-deps/samples/libarchive/$c.cab
  [ -e "$s" ] && oracle $c.cab cabextract -q "$s"
done
touch "$out/done"
