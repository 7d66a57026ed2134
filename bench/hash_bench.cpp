// CRC-32 and SHA-256 throughput on 64 MiB against zlib's crc32 and libsodium's SHA-256; CRC-32
// also on a 256 KiB buffer that stays in cache, with the 128-bit fold beside the wide one.
#include <math.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>
#include <emmintrin.h>

#include "bench.h"
#include "core/hash.h"

int main() {
  const size_t n = 64u << 20;
  unsigned char *buf = (unsigned char *)malloc(n);
  if (!buf || sodium_init() < 0) return 1;
  uint32_t x = 1;
  for (size_t i = 0; i < n; i++) buf[i] = (unsigned char)((x = x * 1664525u + 1013904223u) >> 24);

  volatile uint32_t sink = 0;
  // The CRC, zlib and a plain read take turns, round after round, so that a change in the
  // machine's load or clock falls on each alike; each keeps its best round.
  double ours = 1e30, ref = 1e30, read = 1e30;
  for (int round = 0; round < 5; round++) {
    ours = fmin(ours, benchBest(1, [&] { sink ^= crc32Compute(buf, n); }));
    ref = fmin(ref, benchBest(1, [&] { sink ^= (uint32_t)crc32(0, buf, (uInt)n); }));
    // What one core can read of a buffer this size at all: the ceiling of any checksum over it.
    read = fmin(read, benchBest(1, [&] {
      __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
      for (size_t i = 0; i < n; i += 64) {
        a = _mm_xor_si128(a, _mm_loadu_si128((const __m128i *)(buf + i)));
        b = _mm_xor_si128(b, _mm_loadu_si128((const __m128i *)(buf + i + 16)));
        c = _mm_xor_si128(c, _mm_loadu_si128((const __m128i *)(buf + i + 32)));
        d = _mm_xor_si128(d, _mm_loadu_si128((const __m128i *)(buf + i + 48)));
      }
      sink ^= (uint32_t)_mm_cvtsi128_si32(_mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)));
    }));
  }
  if (crc32Compute(buf, n) != (uint32_t)crc32(0, buf, (uInt)n)) printf("crc32: MISMATCH\n");
  printf("crc32: %.0f MB/s, zlib %.0f MB/s, ratio %.2fx\n", n / ours / 1e6, n / ref / 1e6, ref / ours);
  printf("crc32: a plain read of the 64 MiB %.0f MB/s (crc32 at %.0f %% of it)\n", n / read / 1e6, read / ours * 100);

  const size_t small = 256u << 10, passes = 256;
  auto inCache = [&](auto crcOf) {
    return benchBest(1, [&] {
      for (size_t i = 0; i < passes; i++) sink ^= crcOf(buf + (i & 1) * 64, small);
    });
  };
  auto oursFn = [](const unsigned char *p, size_t len) { return crc32Compute(p, len); };
  double cOurs = 1e30, cRef = 1e30, c256 = 1e30, c128 = 1e30;
  for (int round = 0; round < 7; round++) {
    cOurs = fmin(cOurs, inCache(oursFn));
    cRef = fmin(cRef, inCache([](const unsigned char *p, size_t len) { return (uint32_t)crc32(0, p, (uInt)len); }));
    hashUseWideCrc(256);
    c256 = fmin(c256, inCache(oursFn));
    hashUseWideCrc(0);
    c128 = fmin(c128, inCache(oursFn));
    hashUseWideCrc(512);
  }
  double total = (double)small * passes;
  printf("crc32 in cache (256 KiB, widest fold %d bits): %.0f MB/s, zlib %.0f MB/s, ratio %.2fx; capped at 256 bits "
         "%.0f MB/s (%.2fx), 128-bit fold %.0f MB/s (%.2fx)\n",
         hashWideCrcAvailable() ? hashWideCrcAvailable() : 128, total / cOurs / 1e6, total / cRef / 1e6, cRef / cOurs,
         total / c256 / 1e6, cRef / c256, total / c128 / 1e6, cRef / c128);

  unsigned char d1[32], d2[32];
  double sOurs = benchBest(3, [&] {
    Sha256Ctx c;
    sha256Init(&c);
    sha256Update(&c, buf, n);
    sha256Final(&c, d1);
  });
  double sRef = benchBest(3, [&] { crypto_hash_sha256(d2, buf, n); });
  if (memcmp(d1, d2, 32)) printf("sha256: MISMATCH\n");
  printf("sha256: %.0f MB/s, libsodium %.0f MB/s, ratio %.2fx\n", n / sOurs / 1e6, n / sRef / 1e6, sRef / sOurs);
  free(buf);
  return (int)(sink & 0);
}
