// The gradient noise kernel in AVX2. Only the kernel carries the AVX2 target; the check runs on
// any x86-64. The unit is built with -ffp-contract=off: no product and sum fused into one rounding.
#include "surface/noise_avx2.h"

#include <cpuid.h>
#include <immintrin.h>

// The system's XCR0: the register state it saves across thread switches.
__attribute__((target("xsave"))) static unsigned long long xcr0(void) { return _xgetbv(0); }

int surfaceAvx2Usable(void) {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  // OSXSAVE and AVX, then the SSE and AVX state saved by the system.
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return 0;
  if ((xcr0() & 6) != 6) return 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return 0;
  return (b & bit_AVX2) ? 1 : 0;
}

namespace {

#define AVX2 __attribute__((target("avx2")))

AVX2 inline __m256i lowbias32(__m256i h) {
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
  h = _mm256_mullo_epi32(h, _mm256_set1_epi32((int)0x7FEB352Du));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 15));
  h = _mm256_mullo_epi32(h, _mm256_set1_epi32((int)0x846CA68Bu));
  return _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
}

// One axis: the cell (floor through truncation of the clamped value, NaN as 0), the fraction and
// its fade t^3 (t (6t - 15) + 10).
AVX2 inline void axis(const float *src, __m256i *cell, __m256 *frac, __m256 *faded) {
  __m256 c = _mm256_loadu_ps(src);
  __m256 ordered = _mm256_cmp_ps(c, c, _CMP_ORD_Q);
  c = _mm256_min_ps(_mm256_max_ps(c, _mm256_set1_ps(-2.1e9f)), _mm256_set1_ps(2.1e9f));
  c = _mm256_and_ps(c, ordered);
  __m256i i = _mm256_cvttps_epi32(c);
  __m256 above = _mm256_cmp_ps(_mm256_cvtepi32_ps(i), c, _CMP_GT_OQ);
  i = _mm256_add_epi32(i, _mm256_castps_si256(above));
  __m256 f = _mm256_sub_ps(c, _mm256_cvtepi32_ps(i));
  __m256 cube = _mm256_mul_ps(_mm256_mul_ps(f, f), f);
  __m256 inner = _mm256_sub_ps(_mm256_mul_ps(f, _mm256_set1_ps(6.0f)), _mm256_set1_ps(15.0f));
  inner = _mm256_add_ps(_mm256_mul_ps(f, inner), _mm256_set1_ps(10.0f));
  *cell = i;
  *frac = f;
  *faded = _mm256_mul_ps(cube, inner);
}

}  // namespace

// The corners in the plain kernel's order, each summed into the total as it comes. The gradient's
// picks are blends on hash bits moved into the sign bit; its signs are those bits xored onto the
// sign bit.
AVX2 void surfaceNoise8Avx2(const float *x, const float *y, const float *z, uint32_t seed, float *out) {
  __m256i ix, iy, iz;
  __m256 fx, fy, fz, u, v, w;
  axis(x, &ix, &fx, &u);
  axis(y, &iy, &fy, &v);
  axis(z, &iz, &fz, &w);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256i oneI = _mm256_set1_epi32(1), seedV = _mm256_set1_epi32((int)seed);
  const __m256i mulX = _mm256_set1_epi32((int)0x8DA6B343u), mulY = _mm256_set1_epi32((int)0xD8163841u),
                mulZ = _mm256_set1_epi32((int)0xCB1AB31Fu);
  const __m256i sign = _mm256_set1_epi32((int)0x80000000u), twelve = _mm256_set1_epi32(12),
                thirteen = _mm256_set1_epi32(13);
  // The lattice terms and the weights of both sides of each axis.
  const __m256i hx[2] = {_mm256_mullo_epi32(ix, mulX), _mm256_mullo_epi32(_mm256_add_epi32(ix, oneI), mulX)};
  const __m256i hy[2] = {_mm256_mullo_epi32(iy, mulY), _mm256_mullo_epi32(_mm256_add_epi32(iy, oneI), mulY)};
  const __m256i hz[2] = {_mm256_mullo_epi32(iz, mulZ), _mm256_mullo_epi32(_mm256_add_epi32(iz, oneI), mulZ)};
  const __m256 px[2] = {fx, _mm256_sub_ps(fx, one)}, py[2] = {fy, _mm256_sub_ps(fy, one)},
               pz[2] = {fz, _mm256_sub_ps(fz, one)};
  const __m256 wx[2] = {_mm256_sub_ps(one, u), u}, wy[2] = {_mm256_sub_ps(one, v), v},
               wz[2] = {_mm256_sub_ps(one, w), w};
  __m256 acc = _mm256_setzero_ps();
#pragma GCC unroll 8
  for (int corner = 0; corner < 8; corner++) {
    int dx = corner & 1, dy = (corner >> 1) & 1, dz = corner >> 2;
    __m256i h = lowbias32(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(hx[dx], hy[dy]), hz[dz]), seedV));
    // g = h & 15: gu is py for g >= 8; gv is py for g < 4, px for 12 and 14, else pz.
    __m256 gu = _mm256_blendv_ps(px[dx], py[dy], _mm256_castsi256_ps(_mm256_slli_epi32(h, 28)));
    __m256i low4 = _mm256_cmpeq_epi32(_mm256_and_si256(h, twelve), _mm256_setzero_si256());
    __m256i pickX = _mm256_cmpeq_epi32(_mm256_and_si256(h, thirteen), twelve);
    __m256 gv = _mm256_blendv_ps(pz[dz], px[dx], _mm256_castsi256_ps(pickX));
    gv = _mm256_blendv_ps(gv, py[dy], _mm256_castsi256_ps(low4));
    gu = _mm256_xor_ps(gu, _mm256_castsi256_ps(_mm256_slli_epi32(h, 31)));
    gv = _mm256_xor_ps(gv, _mm256_castsi256_ps(_mm256_and_si256(_mm256_slli_epi32(h, 30), sign)));
    __m256 val = _mm256_add_ps(gu, gv);
    __m256 wt = _mm256_mul_ps(_mm256_mul_ps(wx[dx], wy[dy]), wz[dz]);
    acc = _mm256_add_ps(acc, _mm256_mul_ps(val, wt));
  }
  _mm256_storeu_ps(out, acc);
}
