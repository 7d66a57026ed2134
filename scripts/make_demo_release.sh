#!/usr/bin/env bash
# Makes a demo release folder for the demo hub: "kvt-morvi-win.zip" (the built install tree under
# "kvt-morvi-win/"), "release.json" naming it with its size and SHA-256, and "release.json.sig",
# signed with this build folder's test key (build/test-key, made at configure; never committed).
# With --current in place of VERSION: only the signed "release.json" of the build's own version
# (from the build folder's version.txt; no package), so the launcher finds itself current; made
# again only when the build text or the key changed.
# Usage: make_demo_release.sh VERSION|--current OUT_FOLDER [BUILD_FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=${1:?version, e.g. 0.50.8, or --current}
out=${2:?output folder}
build=${3:-${KVT_BUILD:-$here/build}}
key="$build/test-key/update_test_key.h"
[ -f "$key" ] || { echo "make_demo_release: $key is missing (configure the build first)" >&2; exit 1; }
[ -f "$build/root/bin/kvt-morvi.exe" ] || { echo "make_demo_release: build the launcher first" >&2; exit 1; }
seed=$(sed -n 's/.*UPDATE_TEST_SEED_HEX "\([0-9a-f]*\)".*/\1/p' "$key")
[ ${#seed} = 64 ] || { echo "make_demo_release: no seed in $key" >&2; exit 1; }
mkdir -p "$out"
if [ "$version" = --current ]; then
  text_file="$build/version.txt"
  [ -f "$text_file" ] || { echo "make_demo_release: $text_file is missing (configure the build first)" >&2; exit 1; }
  if [ "$out/release.json.sig" -nt "$text_file" ] && [ "$out/release.json.sig" -nt "$key" ]; then
    echo "make_demo_release: the current version in $out"
    exit 0
  fi
  rm -f "$out/kvt-morvi-win.zip" "$out/release.json.sig"
  python3 - "$text_file" "$out" <<'PY'
import json, os, sys
text = open(sys.argv[1], encoding="utf-8").read().strip()
with open(os.path.join(sys.argv[2], "release.json"), "w", encoding="utf-8") as f:
    json.dump({"version": text.split("+")[0], "build": text, "notes": [], "files": []}, f, ensure_ascii=False)
PY
else
python3 - "$build/root" "$out" "$version" <<'PY'
import hashlib, json, os, sys, zipfile
root, out, version = sys.argv[1:4]
package = os.path.join(out, "kvt-morvi-win.zip")
with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as z:
    for folder in ("bin", "res", "docs"):
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(base, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                if rel == "bin/log.txt":
                    continue
                z.write(full, "kvt-morvi-win/" + rel)
    z.writestr("kvt-morvi-win/release.txt", version + "\n")
data = open(package, "rb").read()
manifest = {"version": version, "build": version + "+demo",
            "notes": ["Demojulkaisu " + version + " demopalvelimelta."],
            "files": [{"name": "kvt-morvi-win.zip", "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}]}
with open(os.path.join(out, "release.json"), "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False)
PY
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The seed as a PKCS#8 Ed25519 private key (the fixed DER prefix, then the 32 seed bytes).
python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))' "302e020100300506032b657004220420$seed" \
  > "$tmp/key.der"
openssl pkey -inform DER -in "$tmp/key.der" -out "$tmp/key.pem"
openssl pkeyutl -sign -inkey "$tmp/key.pem" -rawin -in "$out/release.json" -out "$out/release.json.sig"
echo "make_demo_release: ${version#--} in $out"
