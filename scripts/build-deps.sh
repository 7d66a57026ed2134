#!/usr/bin/env bash
# Cross-builds lz4, libdeflate, libwebp and libsodium for both mingw targets into CACHE/<pkg>-<version>/<triplet>.
set -euo pipefail
cache=$1
log() { printf 'deps: %s\n' "$*"; }
die() { printf 'deps: error: %s\n' "$*" >&2; exit 1; }

src=$cache/src
lists=$cache/apt-lists
mkdir -p "$src" "$lists/partial"
uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$uri" ] || uri=http://deb.debian.org/debian
srclist=$cache/sources.list
echo "deb-src $uri bookworm main" > "$srclist"
aptopts=(-o Dir::Etc::SourceList="$srclist" -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$lists")

need_fetch=0
for p in lz4 libdeflate libwebp libsodium libarchive; do
  ls "$src"/${p}_*.dsc >/dev/null 2>&1 || need_fetch=1
done
if [ $need_fetch = 1 ]; then
  log "downloading Debian source packages (signatures checked by apt)"
  apt-get "${aptopts[@]}" update -qq || die "apt source list update failed"
  (cd "$src" && apt-get "${aptopts[@]}" source --download-only -qq lz4 libdeflate libwebp libsodium libarchive) || die "source download failed"
fi

ver() { ls "$src"/$1_*.dsc | head -n1 | sed -e "s|.*/$1_||" -e 's|\.dsc$||'; }
jobs=$(nproc)

unpack() { # pkg -> prints the unpacked folder
  local p=$1 v; v=$(ver "$p")
  local d=$cache/work/$p-$v
  if [ ! -d "$d" ]; then
    mkdir -p "$cache/work"
    (cd "$cache/work" && dpkg-source -x --no-check "$src/${p}_$v.dsc" "$d" >/dev/null) || die "unpacking $p failed"
  fi
  echo "$d"
}

for t in x86_64-w64-mingw32 i686-w64-mingw32; do
  # lz4: the block API and its high-compression half (a library of both replaces one without it;
  # its header goes in last, so an interrupted build is redone).
  v=$(ver lz4); out=$cache/lz4-$v/$t
  if [ ! -f "$out/lib/liblz4.a" ] || [ ! -f "$out/include/lz4hc.h" ]; then
    d=$(unpack lz4); log "building lz4 $v for $t"
    mkdir -p "$out/lib" "$out/include" "$out/obj"
    $t-gcc-posix -O2 -c "$d/lib/lz4.c" -o "$out/obj/lz4.o"
    $t-gcc-posix -O2 -c "$d/lib/lz4hc.c" -o "$out/obj/lz4hc.o"
    rm -f "$out/lib/liblz4.a.tmp"
    $t-ar rcs "$out/lib/liblz4.a.tmp" "$out/obj/lz4.o" "$out/obj/lz4hc.o"
    mv -f "$out/lib/liblz4.a.tmp" "$out/lib/liblz4.a"
    cp "$d/lib/lz4.h" "$out/include/"
    cp "$d/lib/lz4hc.h" "$out/include/"
  fi
  # libdeflate: the library sources alone (its own Makefile builds the programs too).
  v=$(ver libdeflate); out=$cache/libdeflate-$v/$t
  if [ ! -f "$out/lib/libdeflate.a" ]; then
    d=$(unpack libdeflate); log "building libdeflate $v for $t"
    mkdir -p "$out/lib" "$out/include" "$out/obj"
    objs=()
    for c in utils deflate_decompress deflate_compress x86/cpu_features; do
      o=$out/obj/${c//\//_}.o
      $t-gcc-posix -O2 -DNDEBUG -I"$d" -c "$d/lib/$c.c" -o "$o" || die "libdeflate build failed for $t"
      objs+=("$o")
    done
    $t-ar rcs "$out/lib/libdeflate.a" "${objs[@]}"
    cp "$d/libdeflate.h" "$out/include/"
  fi
  # libsodium
  v=$(ver libsodium); out=$cache/libsodium-$v/$t
  if [ ! -f "$out/lib/libsodium.a" ]; then
    d=$(unpack libsodium); log "building libsodium $v for $t"
    b=$cache/work/libsodium-build-$t; rm -rf "$b"; cp -a "$d" "$b"
    (cd "$b" && { [ -x configure ] || ./autogen.sh -s >/dev/null 2>&1; } \
      && ./configure -q --host=$t --prefix="$out" --disable-shared --enable-static CC=$t-gcc-posix AR=$t-ar RANLIB=$t-ranlib STRIP=$t-strip >/dev/null \
      && make -s -j"$jobs" >/dev/null 2>&1 && make -s install >/dev/null) || die "libsodium build failed for $t"
    rm -rf "$b"
  fi
  # libwebp
  v=$(ver libwebp); out=$cache/libwebp-$v/$t
  if [ ! -f "$out/lib/libwebp.a" ]; then
    d=$(unpack libwebp); log "building libwebp $v for $t"
    b=$cache/work/libwebp-build-$t; rm -rf "$b"; mkdir -p "$b"
    tc=$b/toolchain.cmake
    cat > "$tc" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $t-gcc-posix)
set(CMAKE_CXX_COMPILER $t-g++-posix)
set(CMAKE_RC_COMPILER $t-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$t)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TC
    cmake -S "$d" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF \
      -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
      -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
      -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_ENABLE_SIMD=ON >/dev/null \
      && cmake --build "$b" -j"$jobs" >/dev/null && cmake --install "$b" >/dev/null || die "libwebp build failed for $t"
    rm -rf "$b"
  fi
done

# One stable path per target for the build to use.
for t in x86_64-w64-mingw32 i686-w64-mingw32; do
  pfx=$cache/prefix/$t; mkdir -p "$pfx"
  for p in lz4 libdeflate libsodium libwebp; do
    v=$(ver $p); ln -sfn "$cache/$p-$v/$t" "$pfx/$p"
  done
done
# Vulkan headers only (the cross compiler must not see all of /usr/include).
vkinc=$cache/vulkan-include; mkdir -p "$vkinc"
for h in vulkan vk_video; do [ -d /usr/include/$h ] && ln -sfn /usr/include/$h "$vkinc/$h"; done
# Real-world archive samples from libarchive's test suite (uuencoded there), for the reader tests.
v=$(ver libarchive); samples=$cache/samples/libarchive-$v
if [ ! -f "$samples/.done" ]; then
  d=$(unpack libarchive); log "decoding libarchive $v test samples"
  mkdir -p "$samples"
  python3 "$(dirname "$0")/uudecode-dir.py" "$d/libarchive/test" "$samples" || die "decoding the samples failed"
  touch "$samples/.done"
fi
ln -sfn "$samples" "$cache/samples/libarchive"
log "dependencies ready"
