#!/usr/bin/env bash
# Builds everything and runs every test under Wine on a private Xvfb display.
# Extra arguments go to ctest (for example: -R zip).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
source "$here/scripts/wine-session.sh"
jobs=${KVT_TEST_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}
cd "$KVT_BUILD"
ctest --output-on-failure --timeout 600 -j"$jobs" "$@"
