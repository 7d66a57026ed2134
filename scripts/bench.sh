#!/usr/bin/env bash
# Builds and runs the benchmarks under Wine (not part of the tests). Each prints its figure as a
# ratio against a reference measured in the same run. Arguments select benchmarks by name.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" --target kvt_benches
source "$here/scripts/wine-session.sh"
cd "$KVT_BUILD/bench"
for exe in bench_*.exe; do
  [ -e "$exe" ] || continue
  name=${exe#bench_}; name=${name%.exe}
  if [ $# -gt 0 ]; then
    keep=0; for want in "$@"; do [[ $name == *$want* ]] && keep=1; done
    [ $keep = 1 ] || continue
  fi
  echo "== $name"
  # A benchmark may have a reference half, bench/NAME.sh, run first in its own folder.
  if [ -e "$here/bench/$name.sh" ]; then
    mkdir -p "$name"
    bash "$here/bench/$name.sh" "$KVT_BUILD/bench/$name" || { echo "bench $name: reference failed"; continue; }
    (cd "$name" && wine "../$exe") || echo "bench $name failed (exit $?)"
    continue
  fi
  wine "./$exe" || echo "bench $name failed (exit $?)"
done
