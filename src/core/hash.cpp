// CRC-32 (table-driven, as in zip, RAR and 7z) and SHA-256 with its hex text.
#include "core/hash.h"

#include <string.h>

#include "core/thread.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVT_HASH_X86 1
#endif

// Computes CRC-32 and SHA-256, using processor instructions where present and portable code
// otherwise, with equal results. crc32Extend picks a carry-less multiply fold by length and
// processor, gives it the whole 64-byte blocks and finishes the tail with table lookups. For
// SHA-256 the caller's context carries the state through sha256Init, any number of sha256Update
// calls and one sha256Final, while compress chooses the implementation for whole blocks. Of the
// two switches here, g_accel governs every accelerated path and g_wideBits caps only the wide CRC
// folds.
static int32_t g_accel = 1, g_wideBits = 512;  // atomic: set by one thread, read by any
void hashUseAccel(int on) { atomicStoreRelaxed(&g_accel, on ? 1 : 0); }
// Rounds down to a width that has a fold: 300 becomes 256, and anything below 256 becomes 0.
void hashUseWideCrc(int bits) { atomicStoreRelaxed(&g_wideBits, bits >= 512 ? 512 : bits >= 256 ? 256 : 0); }

// ---- CRC-32: slicing-by-16 over tables made once from the reflected polynomial 0xEDB88320.

namespace {
// t[s][i] is the effect of byte i followed by s zero bytes. CRC is linear over XOR, so the effects
// of 16 neighbouring bytes can be looked up separately and combined.
struct Crc32Tables {
  uint32_t t[16][256];
  constexpr Crc32Tables() : t() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      // One step per bit of the byte, lowest bit first, as the reflected form requires.
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
      t[0][i] = c;
    }
    // t[0] must be complete before this loop, which looks up arbitrary entries of it to append one
    // more zero byte to t[s - 1][i].
    for (uint32_t i = 0; i < 256; i++)
      for (int s = 1; s < 16; s++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr Crc32Tables kCrc;
static_assert(kCrc.t[0][1] == 0x77073096u, "CRC-32 table");

// memcpy allows any alignment and avoids reading bytes through a pointer of another type.
inline uint32_t load32le(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;  // the targets are little-endian
}
}  // namespace

#ifdef KVT_HASH_X86
// The folds ask for each line this far ahead: over buffers larger than the caches they keep up
// with memory only so, and a prefetch past the end does not fault.
constexpr int kCrcPrefetchAhead = 4096;
#define KVT_PREFETCH(at) _mm_prefetch(reinterpret_cast<const char *>(at) + kCrcPrefetchAhead, _MM_HINT_T0)

// Four 128-bit lanes of consecutive 16-byte columns (x0 first) down to the 32-bit CRC state.
__attribute__((target("pclmul,sse4.1"), always_inline)) static inline uint32_t crcReduceLanes(__m128i x0, __m128i x1,
                                                                                               __m128i x2, __m128i x3) {
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
  // Keeps the low 32 bits of each 64-bit half.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i acc = x0;
  const __m128i rest[3] = {x1, x2, x3};
  // Each pass carries acc 16 bytes forward onto the next column. Both halves are multiplied by
  // their own constant (selector 0x00 for the low pair, 0x11 for the high pair) and XORed with the
  // data there, so the lanes must come oldest first.
  for (const __m128i &next : rest) {
    __m128i lo = _mm_clmulepi64_si128(acc, k3k4, 0x00);
    acc = _mm_clmulepi64_si128(acc, k3k4, 0x11);
    acc = _mm_xor_si128(_mm_xor_si128(acc, lo), next);
  }
  // 128 -> 64 -> 32 bits.
  __m128i t = _mm_clmulepi64_si128(acc, k3k4, 0x10);
  acc = _mm_xor_si128(_mm_srli_si128(acc, 8), t);
  t = _mm_srli_si128(acc, 4);
  acc = _mm_clmulepi64_si128(_mm_and_si128(acc, mask32), k5, 0x00);
  acc = _mm_xor_si128(acc, t);
  // Barrett reduction: the first product, with the high constant, estimates the quotient, and the
  // second multiplies it by the polynomial, so that the XOR cancels all but the remainder. The low
  // constant 0x1db710641 is 0xEDB88320 shifted left by one with the lowest bit set.
  t = _mm_clmulepi64_si128(_mm_and_si128(acc, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  acc = _mm_xor_si128(acc, t);
  // The remainder ends up in the second 32-bit element, not the first.
  return static_cast<uint32_t>(_mm_extract_epi32(acc, 1));
}

// Carry-less multiplication folding (four 128-bit lanes, then Barrett reduction) for the
// reflected polynomial; the constants are x^(k) mod P for the fold distances used.
__attribute__((target("pclmul,sse4.1"))) static uint32_t crcFoldPclmul(uint32_t c, const unsigned char *p,
                                                                        uint64_t blocks64) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);

  __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48));
  // A CRC state acts on the data as an XOR into its next four bytes, so this continues the earlier
  // CRC. The loads above need blocks64 to be at least 1.
  x0 = _mm_xor_si128(x0, _mm_cvtsi32_si128(static_cast<int>(c)));
  p += 64;
  // Starts at 1 because the first block is already in the lanes.
  for (uint64_t b = 1; b < blocks64; b++, p += 64) {
    KVT_PREFETCH(p);
// Moves a lane 64 bytes ahead, onto the same column of the next block.
#define KVT_FOLD(x, off)                                                                   \
  do {                                                                                     \
    __m128i lo = _mm_clmulepi64_si128(x, k1k2, 0x00);                                      \
    x = _mm_clmulepi64_si128(x, k1k2, 0x11);                                               \
    x = _mm_xor_si128(_mm_xor_si128(x, lo), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + off))); \
  } while (0)
    KVT_FOLD(x0, 0);
    KVT_FOLD(x1, 16);
    KVT_FOLD(x2, 32);
    KVT_FOLD(x3, 48);
#undef KVT_FOLD
  }
  return crcReduceLanes(x0, x1, x2, x3);
}

// The same fold on 512-bit registers (VPCLMULQDQ): four registers of four lanes take 256 bytes a
// step, are folded into one register, which takes any further 64-byte blocks, and its four lanes
// end as above. The fold by 2048 bits uses x^2080 and x^2016 mod P, by 512 bits the k1k2 pair.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) static uint32_t crcFoldWide(uint32_t c,
                                                                                      const unsigned char *p,
                                                                                      uint64_t blocks64) {
  const __m512i k2048 = _mm512_broadcast_i32x4(_mm_set_epi64x(0x01322d1430LL, 0x011542778aLL));
  const __m512i k512 = _mm512_broadcast_i32x4(_mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL));
// 0x96 is the truth table of a three-way XOR, which joins both products and the new data in one
// instruction.
#define KVT_FOLD(x, k, next) \
  _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96)
  __m512i z0 = _mm512_loadu_si512(p), z1 = _mm512_loadu_si512(p + 64);
  __m512i z2 = _mm512_loadu_si512(p + 128), z3 = _mm512_loadu_si512(p + 192);
  // The zero extension clears the other 480 bits, so the state touches only the first four bytes.
  z0 = _mm512_xor_si512(z0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
  p += 256;
  // blocks64 must be at least 4, or this unsigned subtraction wraps; the caller's minimum of 512
  // bytes gives 8.
  uint64_t left = blocks64 - 4;
  for (; left >= 4; left -= 4, p += 256) {
    KVT_PREFETCH(p);
    KVT_PREFETCH(p + 64);
    KVT_PREFETCH(p + 128);
    KVT_PREFETCH(p + 192);
    z0 = KVT_FOLD(z0, k2048, _mm512_loadu_si512(p));
    z1 = KVT_FOLD(z1, k2048, _mm512_loadu_si512(p + 64));
    z2 = KVT_FOLD(z2, k2048, _mm512_loadu_si512(p + 128));
    z3 = KVT_FOLD(z3, k2048, _mm512_loadu_si512(p + 192));
  }
  // z0 holds the oldest 64 bytes, so it is folded into z1, that into z2 and that into z3, each a
  // distance of 512 bits.
  __m512i z = KVT_FOLD(KVT_FOLD(KVT_FOLD(z0, k512, z1), k512, z2), k512, z3);
  // Up to three blocks remain: of 11 blocks, four are loaded first, four go through the loop and
  // three end here.
  for (; left; left--, p += 64) z = KVT_FOLD(z, k512, _mm512_loadu_si512(p));
#undef KVT_FOLD
  return crcReduceLanes(_mm512_maskz_extracti32x4_epi32(0xF, z, 0), _mm512_maskz_extracti32x4_epi32(0xF, z, 1),
                        _mm512_maskz_extracti32x4_epi32(0xF, z, 2), _mm512_maskz_extracti32x4_epi32(0xF, z, 3));
}

// The same on 256-bit registers (VPCLMULQDQ with AVX2, for processors without AVX-512): four
// registers take 128 bytes a step (fold by 1024 bits: x^1056 and x^992 mod P), the first two are then
// folded by 512 bits into the last two, which take a further 64-byte block if one is left, and their
// four lanes end as above.
__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) static uint32_t crcFoldWide256(uint32_t c,
                                                                                      const unsigned char *p,
                                                                                      uint64_t blocks64) {
  const __m256i k1024 = _mm256_broadcastsi128_si256(_mm_set_epi64x(0x014a7fe880LL, 0x01e88ef372LL));
  const __m256i k512 = _mm256_broadcastsi128_si256(_mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL));
#define KVT_LOAD(at) _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at))
#define KVT_FOLD(x, k, next)                                                                               \
  _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), \
                   next)
  __m256i y0 = KVT_LOAD(p), y1 = KVT_LOAD(p + 32), y2 = KVT_LOAD(p + 64), y3 = KVT_LOAD(p + 96);
  y0 = _mm256_xor_si256(y0, _mm256_setr_epi32(static_cast<int>(c), 0, 0, 0, 0, 0, 0, 0));
  p += 128;
  // Two blocks are already loaded, so blocks64 must be at least 2 to keep this from wrapping.
  uint64_t left = blocks64 - 2;
  for (; left >= 2; left -= 2, p += 128) {
    KVT_PREFETCH(p);
    KVT_PREFETCH(p + 64);
    y0 = KVT_FOLD(y0, k1024, KVT_LOAD(p));
    y1 = KVT_FOLD(y1, k1024, KVT_LOAD(p + 32));
    y2 = KVT_FOLD(y2, k1024, KVT_LOAD(p + 64));
    y3 = KVT_FOLD(y3, k1024, KVT_LOAD(p + 96));
  }
  // y0 lies 64 bytes before y2, and y1 before y3, which is the distance k512 folds over.
  y2 = KVT_FOLD(y0, k512, y2);
  y3 = KVT_FOLD(y1, k512, y3);
  // The loop takes blocks in pairs, so at most one is left: 11 blocks leave 9 after the first
  // load, and four steps bring that to 1.
  if (left) {
    y2 = KVT_FOLD(y2, k512, KVT_LOAD(p));
    y3 = KVT_FOLD(y3, k512, KVT_LOAD(p + 32));
  }
#undef KVT_FOLD
#undef KVT_LOAD
  return crcReduceLanes(_mm256_castsi256_si128(y2), _mm256_extracti128_si256(y2, 1), _mm256_castsi256_si128(y3),
                        _mm256_extracti128_si256(y3, 1));
}

static bool cpuHasPclmul() {
  // The processor is asked once, but g_accel is read on each call, so hashUseAccel takes effect at
  // the next hash.
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has && atomicLoadRelaxed(&g_accel);
}

// Register bits of the widest carry-less multiply fold this processor has: 512, 256 or 0.
static int cpuWideClmulBits() {
  // Both wide folds need VPCLMULQDQ, so it is tested first. g_accel is not consulted here;
  // crc32Extend does that through cpuHasPclmul.
  static const int bits = !__builtin_cpu_supports("vpclmulqdq") ? 0
                          : __builtin_cpu_supports("avx512f")   ? 512
                          : __builtin_cpu_supports("avx2")      ? 256
                                                                : 0;
  return bits;
}
#undef KVT_PREFETCH
#endif

// Reports what the processor has, whatever hashUseAccel and hashUseWideCrc were set to.
int hashWideCrcAvailable(void) {
#ifdef KVT_HASH_X86
  return cpuWideClmulBits();
#else
  return 0;
#endif
}

uint32_t crc32Extend(uint32_t crc, const void *bytes, uint64_t length) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // A finished CRC is the inverted state, so inverting it recovers the state and lets calls be
  // chained; a crc of 0 becomes the all-ones start value.
  uint32_t c = ~crc;
#ifdef KVT_HASH_X86
  // The 512-byte minimum also satisfies the block counts that the wide folds load before their
  // loops.
  int wide = length >= 512 && cpuHasPclmul() ? cpuWideClmulBits() : 0;
  int widest = atomicLoadRelaxed(&g_wideBits);
  // A cap of 256 sends a 512-bit processor to the 256-bit fold, and a cap of 0 falls through to
  // the 128-bit branch below.
  if (wide > widest) wide = widest;
  if (wide) {
    // The folds take whole blocks only: of 1000 bytes, 15 blocks cover 960, and the remaining 40
    // go through the table loops.
    uint64_t blocks = length / 64;
    c = wide == 512 ? crcFoldWide(c, p, blocks) : crcFoldWide256(c, p, blocks);
    p += blocks * 64;
    length -= blocks * 64;
  } else if (length >= 128 && cpuHasPclmul()) {
    uint64_t blocks = length / 64;
    c = crcFoldPclmul(c, p, blocks);
    p += blocks * 64;
    length -= blocks * 64;
  }
#endif
  // Steps bytewise to a 4-byte boundary so that the 32-bit loads below are aligned; the result
  // does not depend on it.
  while (length && (reinterpret_cast<uintptr_t>(p) & 3)) {
    c = (c >> 8) ^ kCrc.t[0][(c ^ *p++) & 0xFF];
    length--;
  }
  const auto &t = kCrc.t;
  while (length >= 16) {
    // The state overlaps only the first four bytes, hence the XOR into a alone.
    uint32_t a = load32le(p) ^ c, b = load32le(p + 4), d = load32le(p + 8), e = load32le(p + 12);
    // The first byte has 15 more behind it in this group and uses t[15]; the last has none and
    // uses t[0].
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    p += 16;
    length -= 16;
  }
  while (length--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return ~c;
}

uint32_t crc32Compute(const void *bytes, uint64_t length) {
  // A null pointer counts as an empty buffer, whatever the length.
  if (!bytes || length == 0) return 0;
  return crc32Extend(0, bytes, length);
}

// ---- SHA-256 (FIPS 180-4).

namespace {
// Stored in round order, since compressShaNi loads four neighbouring constants at a time.
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31: a shift by 32 is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t load32be(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

#ifdef KVT_HASH_X86
// The SHA extensions: two rounds per instruction on the state held as ABEF / CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void compressShaNi(uint32_t st[8], const unsigned char *p,
                                                                 uint64_t blocks) {
  // Reverses the bytes within each 32-bit word, because the message words are big-endian.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(st)), 0xB1);
  __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(st + 4)), 0x1B);
  // Needs s1 as loaded, so it must come before the blend that overwrites s1.
  __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);
  s1 = _mm_blend_epi16(s1, tmp, 0xF0);
  for (; blocks; blocks--, p += 64) {
    const __m128i save0 = s0, save1 = s1;
    // A ring of the latest 16 schedule words, four per register; later words replace the oldest.
    __m128i m[4];
    for (int i = 0; i < 4; i++)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), swap);
    // Each k covers four rounds, so 16 passes make the 64 rounds.
    for (int k = 0; k < 16; k++) {
      __m128i &cur = m[k & 3];
      __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK + 4 * k)));
      // Uses the two low words of msg. Two rounds turn the old s0 into the new second half of the
      // state, so the result goes into s1, and the call below swaps the roles back.
      s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
      if (k >= 3 && k <= 14) {
        __m128i &next = m[(k + 1) & 3];
        // Adds the words seven places back: at k = 3, words 9 to 12 go into words 16 to 19. The
        // msg2 step then adds the part that depends on the two words before each.
        next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(k + 3) & 3], 4));
        next = _mm_sha256msg2_epu32(next, cur);
      }
      // 0x0E moves the two high words of msg down, where the instruction reads them.
      s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(msg, 0x0E));
      // Starts the words of pass k + 3 by overwriting the group before cur. It must follow the
      // step above, which still reads that group unchanged.
      if (k >= 1 && k <= 12) m[(k + 3) & 3] = _mm_sha256msg1_epu32(m[(k + 3) & 3], cur);
    }
    s0 = _mm_add_epi32(s0, save0);
    s1 = _mm_add_epi32(s1, save1);
  }
  // Undoes the regrouping done on entry, so st is again in plain word order.
  tmp = _mm_shuffle_epi32(s0, 0x1B);
  s1 = _mm_shuffle_epi32(s1, 0xB1);
  s0 = _mm_blend_epi16(tmp, s1, 0xF0);
  s1 = _mm_alignr_epi8(s1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(st), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(st + 4), s1);
}

bool cpuHasShaNi() {
  static const bool has = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
  return has && atomicLoadRelaxed(&g_accel);
}
#endif

void compressScalar(uint32_t st[8], const unsigned char *block) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++) w[i] = load32be(block + 4 * i);
  // Each word depends on earlier ones only: w[16] is built from w[0], w[1], w[9] and w[14].
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
// Relies on the local names a to h, kK and w; the shifting of the eight variables at its end
// prepares the next round.
#define KVT_SHA_ROUND(i)                                               \
  do {                                                                 \
    uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +       \
                  ((e & f) ^ (~e & g)) + kK[i] + w[i];                 \
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) +           \
                  ((a & b) ^ (a & c) ^ (b & c));                       \
    h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2; \
  } while (0)
  for (int i = 0; i < 64; i += 8) {
    KVT_SHA_ROUND(i); KVT_SHA_ROUND(i + 1); KVT_SHA_ROUND(i + 2); KVT_SHA_ROUND(i + 3);
    KVT_SHA_ROUND(i + 4); KVT_SHA_ROUND(i + 5); KVT_SHA_ROUND(i + 6); KVT_SHA_ROUND(i + 7);
  }
#undef KVT_SHA_ROUND
  // The block's result is added to the state it started from, modulo 2^32, which chains the
  // blocks.
  st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e; st[5] += f; st[6] += g; st[7] += h;
}

// Compresses whole 64-byte blocks.
void compress(uint32_t st[8], const unsigned char *p, uint64_t blocks = 1) {
#ifdef KVT_HASH_X86
  if (cpuHasShaNi()) {
    compressShaNi(st, p, blocks);
    return;
  }
#endif
  for (; blocks; blocks--, p += 64) compressScalar(st, p);
}
}  // namespace

void sha256Init(Sha256Ctx *ctx) {
  static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(ctx->state, iv, sizeof iv);
  ctx->total = 0;
  ctx->fill = 0;
}

// Between calls fill stays below 64. With 60 bytes pending, 200 more complete one block with 4,
// compress three blocks from the input and leave 4 pending.
void sha256Update(Sha256Ctx *ctx, const void *bytes, uint64_t length) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // Returns before bytes is used, so a null pointer is fine with length 0.
  if (!length) return;
  ctx->total += length;
  if (ctx->fill) {
    uint64_t take = 64 - ctx->fill < length ? 64 - ctx->fill : length;
    memcpy(ctx->block + ctx->fill, p, take);
    ctx->fill += take;
    p += take;
    length -= take;
    // Reached only when the input ran out before the block was full.
    if (ctx->fill < 64) return;
    compress(ctx->state, ctx->block);
    ctx->fill = 0;
  }
  if (length >= 64) {
    uint64_t blocks = length / 64;
    // Whole blocks are read straight from the caller's memory, without a copy into block.
    compress(ctx->state, p, blocks);
    p += blocks * 64;
    length -= blocks * 64;
  }
  if (length) {
    memcpy(ctx->block, p, length);
    ctx->fill = length;
  }
}

void sha256Final(Sha256Ctx *ctx, unsigned char digest[32]) {
  uint64_t bits = ctx->total * 8;
  // fill is at most 63 here, so the marker byte has room.
  ctx->block[ctx->fill++] = 0x80;
  // The last 8 bytes of the final block hold the bit count. A 55-byte message fills 56 with the
  // marker and fits; a 56-byte one reaches 57 and needs a second block.
  if (ctx->fill > 56) {
    memset(ctx->block + ctx->fill, 0, 64 - ctx->fill);
    compress(ctx->state, ctx->block);
    ctx->fill = 0;
  }
  memset(ctx->block + ctx->fill, 0, 56 - ctx->fill);
  // The bit count is written highest byte first, as are the digest words below.
  for (int i = 0; i < 8; i++) ctx->block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  compress(ctx->state, ctx->block);
  for (int i = 0; i < 8; i++) {
    digest[4 * i] = static_cast<unsigned char>(ctx->state[i] >> 24);
    digest[4 * i + 1] = static_cast<unsigned char>(ctx->state[i] >> 16);
    digest[4 * i + 2] = static_cast<unsigned char>(ctx->state[i] >> 8);
    digest[4 * i + 3] = static_cast<unsigned char>(ctx->state[i]);
  }
}

void sha256Hex(const unsigned char digest[32], char out[65]) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) {
    // The high four bits come first, so 0xAF becomes "af".
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  out[64] = 0;
}
