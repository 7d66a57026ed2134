# Sourced by the scripts: the private Wine prefix and the folders of a build.
: "${KVT_CACHE:=/var/cache/kvt-morvi-deps}"
: "${KVT_BUILD:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
# One prefix per build folder, so that separate work trees never share a wineserver.
: "${WINEPREFIX:=$KVT_BUILD/wineprefix}"
export KVT_CACHE KVT_BUILD WINEPREFIX
export WINEDEBUG=-all
# Keep Wine from offering its browser and .NET parts, and from starting its debugger on a crash
# (a waiting debugger holds the test's output pipe open until ctest's timeout).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export WINEARCH=win64
