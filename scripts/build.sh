#!/usr/bin/env bash
# Configures and builds everything (64-bit program, 32-bit helper, tests) into build/; arguments go
# to the build tool (scripts/run.sh passes "--target kvt_launcher": the program and what it needs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
if [ ! -f "$KVT_BUILD/build.ninja" ]; then
  cmake -S "$here" -B "$KVT_BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DKVT_DEPS_CACHE="$KVT_CACHE" >/dev/null
fi
cmake --build "$KVT_BUILD" -j"$(nproc)" "$@"
