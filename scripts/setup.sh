#!/usr/bin/env bash
# One-time (idempotent) machine set-up for building and testing kvt-morvi on Debian 12.
# Installs the Debian packages, cross-builds lz4, libdeflate, libwebp and libsodium for mingw into a
# version-keyed cache outside the clone, and fetches the npm font packages.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${KVT_CACHE:-/var/cache/kvt-morvi-deps}
log() { printf 'setup: %s\n' "$*"; }
die() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "run as root (apt-get is needed)"

pkgs=(
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix
  wine wine64 wine32:i386 xvfb x11-utils imagemagick
  mesa-vulkan-drivers libvulkan-dev vulkan-validationlayers glslang-tools spirv-tools
  libstb-dev googletest cmake ninja-build autoconf automake libtool pkg-config
  python3 python3-fonttools python3-cryptography libz-mingw-w64-dev fonts-inter fonts-dejavu-core
  zip unzip p7zip-full arj gcab cabextract libarchive-tools unrar-free
  dpkg-dev openssl
  vde2 nftables iproute2
)

missing=()
# One query for all (fast when everything is there); one per package to name the missing ones.
present=$(dpkg-query -W -f='${Status}\n' "${pkgs[@]}" 2>/dev/null | grep -c 'install ok installed' || true)
if [ "$present" != ${#pkgs[@]} ]; then
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "adding the i386 architecture (wine32)"
    dpkg --add-architecture i386
  fi
  log "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || die "apt-get install failed"
else
  log "Debian packages present"
fi

# Dependencies cross-built from Debian's source packages.
mkdir -p "$cache"
"$here/scripts/build-deps.sh" "$cache"

command -v npm >/dev/null || die "npm is needed (Node.js) for the font packages"
# Fonts from the npm registry (kept in the cache, copied by the build).
fontdir="$cache/npm-fonts"
if [ ! -f "$fontdir/.done" ]; then
  log "fetching the npm font packages"
  mkdir -p "$fontdir"
  (cd "$fontdir" && [ -f package.json ] || echo '{"name":"kvt-fonts","version":"1.0.0","private":true}' > "$fontdir/package.json")
  (cd "$fontdir" && npm install --no-audit --no-fund --silent @expo-google-fonts/oswald @phosphor-icons/web >/dev/null) \
    || die "npm install of the font packages failed"
  touch "$fontdir/.done"
else
  log "npm font packages present"
fi
log "done (cache: $cache)"
