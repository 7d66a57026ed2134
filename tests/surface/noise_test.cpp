/*
 * Holds the AVX2 noise path to the same bits as the plain one at three levels: the kernel on
 * random points, the perlin and ridge evaluators, and whole baked materials. Each test forces one
 * path, runs, forces the other and compares bytes, with PathKeep restoring the path that was in
 * use. Without AVX2 the plain runs still happen and the test then ends as skipped. The random
 * state is shared and starts from a fixed value, so the kernel test's stored hash depends on its
 * draws being the first ones.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "surface/bake.h"
#include "surface/nodes.h"
#include "testkit.h"

namespace {

// Keeps the path in use before the test and puts it back after.
struct PathKeep {
  // The path is a global setting, so it is read before the test forces another. The destructor
  // restores it also when an ASSERT or GTEST_SKIP returns early.
  int was = surfaceNoisePath();
  ~PathKeep() { surfaceNoiseForce(was); }
};

// Must not be zero: shifts and XORs alone would keep it at zero for good.
uint64_t g_rng = 0x9E3779B97F4A7C15ull;
uint32_t nextRandom() {
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 7;
  g_rng ^= g_rng << 17;
  return (uint32_t)(g_rng >> 16);
}
// Keeps 24 random bits, as many as a float holds exactly, and divides by 2^24, so the fraction
// stays below 1.
float uniform(float lo, float hi) { return lo + (hi - lo) * (float)(nextRandom() >> 8) / 16777216.0f; }

// A coordinate of one of the kinds the kernel must treat alike on every path: any bit pattern (NaN,
// infinities, subnormals), on a lattice plane or up to two floats to either side, near or beyond
// the clamp, and spread over scales from 2^-20 to 2^40.
float randomCoord() {
  // Values 0 to 3 pick the special kinds below, and 4 to 7, half of all draws, fall through to the
  // wide spread at the end.
  uint32_t pick = nextRandom() % 8;
  if (pick == 0) {
    uint32_t bits = nextRandom();
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
  }
  if (pick == 1) {
    float f = floorf(uniform(-100, 100));
    // Starts between -2 and 2 and moves toward 0, one neighbouring float at a time. A start of -2
    // ends two floats below the lattice plane.
    for (int steps = (int)(nextRandom() % 5) - 2; steps != 0; steps += steps > 0 ? -1 : 1)
      f = nextafterf(f, steps > 0 ? INFINITY : -INFINITY);
    return f;
  }
  if (pick == 2) return uniform(-2.2e9f, 2.2e9f);
  if (pick == 3) {
    // 2147483520 is the largest float below 2^31. 8388608.5 is rounded to 8388608, since floats
    // have no halves from 2^23 on.
    static const float kEdges[] = {0.0f, -0.0f, 2.1e9f, -2.1e9f, 2147483520.0f, -2147483648.0f, 8388608.5f, -1.0f};
    return kEdges[nextRandom() % 8];
  }
  return uniform(-1, 1) * ldexpf(1.0f, (int)(nextRandom() % 61) - 20);
}

// The kernel's outputs over the set, through the path in use.
void kernelOver(const std::vector<float> &pts, const std::vector<uint32_t> &seeds, std::vector<float> *out) {
  // Points lie in blocks of 24 floats: eight x, eight y, eight z. Block 2 reads pts[48] to pts[71]
  // and writes out[16] to out[23], one value for each three read.
  out->assign(pts.size() / 3, 0);
  for (size_t i = 0, n = pts.size() / 24; i < n; i++) {
    const float *p = &pts[i * 24];
    surfaceNoise8(p, p + 8, p + 16, seeds[i], &(*out)[i * 8]);
  }
}

uint64_t fnv(const void *data, size_t size) {
  // FNV-1a over the raw bytes, so a change in a single bit of any output shows.
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; i++) h = (h ^ ((const unsigned char *)data)[i]) * 0x100000001B3ull;
  return h;
}

const char *pathName(int path) { return path == SURFACE_NOISE_AVX2 ? "avx2" : "plain"; }

std::string demoText() { return testReadFile(std::string(testSourceDir()) + "/tests/surface/demo.mat"); }

}  // namespace

TEST(SurfaceNoisePaths, KernelBitsEqualOverRandomPoints) {
  PathKeep keep;
  // Holds only if every test run before this one has put the path back.
  EXPECT_EQ(keep.was, __builtin_cpu_supports("avx2") ? SURFACE_NOISE_AVX2 : SURFACE_NOISE_PLAIN)
      << "the widest path the processor has is in use from start";
  // 2^21 points in blocks of 8 with their own seeds.
  const size_t blocks = 1u << 18;
  std::vector<float> pts(blocks * 24);
  std::vector<uint32_t> seeds(blocks);
  // All points are drawn before any seed. Swapping the loops, or adding a draw ahead of them,
  // changes the inputs and with them the expected hash.
  for (float &f : pts) f = randomCoord();
  for (uint32_t &s : seeds) s = nextRandom();
  ASSERT_EQ(surfaceNoiseForce(SURFACE_NOISE_PLAIN), 1);
  std::vector<float> plain, wide;
  kernelOver(pts, seeds, &plain);
  // The plain path's bits as this kernel gives them: the reference every other path is held to.
  EXPECT_EQ(fnv(plain.data(), plain.size() * sizeof(float)), 0x3777E0658105D797ull) << "the plain kernel changed";
  if (!surfaceNoiseForce(SURFACE_NOISE_AVX2)) GTEST_SKIP() << "no AVX2 on this processor: only the plain path checked";
  kernelOver(pts, seeds, &wide);
  size_t differ = 0, first = 0;
  // Compares bits, not values: equal NaN patterns match, while 0 and -0 differ. differ counts only
  // mismatches, and first is set at the first of them.
  for (size_t i = 0; i < plain.size(); i++)
    if (memcmp(&plain[i], &wide[i], sizeof(float)) != 0 && differ++ == 0) first = i;
  // Turns an output index back into its point. Index 13 is block 1, lane 5, so x is pts[24 + 5] =
  // pts[29], y is pts[37] and z is pts[45].
  EXPECT_EQ(differ, 0u) << "first at point " << first << " (" << pts[first / 8 * 24 + first % 8] << ", "
                        << pts[first / 8 * 24 + 8 + first % 8] << ", " << pts[first / 8 * 24 + 16 + first % 8]
                        << "): plain " << plain[first] << ", avx2 " << wide[first];
}

// The fractal sums through the perlin (one and three channels) and ridge evaluators at every octave
// count, a footprint small enough that no octave fades out.
TEST(SurfaceNoisePaths, FractalSumsEqualAtEveryOctaveCount) {
  PathKeep keep;
  const int stride = 64, rows = 32;
  const size_t plane = (size_t)stride * rows;
  std::vector<float> coords(plane * 3), outs(plane * 3);
  for (float &f : coords) f = uniform(-1000, 1000);
  float *planes[2] = {coords.data(), outs.data()};
  SurfaceTile tile = {};
  tile.planes = planes;
  tile.stride = stride;
  tile.rows = rows;
  tile.plane = plane;
  tile.s = 1;
  // Stays 0 throughout, so the evaluators never see a cancel.
  int32_t cancel = 0;
  tile.cancel = &cancel;
  struct Case {
    int kind;
    // Goes into num[4] whatever the kind. The ridge row puts 0.12 there, so for it this is no
    // channel count.
    float channels;
  } cases[] = {{KIND_PERLIN, 1}, {KIND_PERLIN, 3}, {KIND_RIDGE, 0.12f}};
  bool wideAvailable = true;
  for (const Case &c : cases)
    for (int octaves = 0; octaves <= SURFACE_OCTAVES_MAX; octaves++) {
      SurfaceInstr in = {};
      in.in[0].buffer = 0;
      float num[] = {1.3f, (float)octaves, 2.03f, 0.5f, c.channels};
      memcpy(in.num, num, sizeof num);
      in.num[7] = 1e-9f;
      in.seed = 0x1234567u + (uint32_t)octaves;
      in.kind = c.kind;
      in.out = 1;
      in.scratch = -1;
      std::vector<float> plain, wide;
      ASSERT_EQ(surfaceNoiseForce(SURFACE_NOISE_PLAIN), 1);
      // Cleared before both runs, so values left by the plain path cannot pass for output of the
      // wide one, and planes a one-channel run leaves alone compare as zeros.
      std::fill(outs.begin(), outs.end(), 0.0f);
      surfaceKinds[c.kind].eval(&in, &tile);
      plain = outs;
      if (!surfaceNoiseForce(SURFACE_NOISE_AVX2)) {
        wideAvailable = false;
        // Goes on rather than stopping, so the plain path still runs at every octave count.
        continue;
      }
      std::fill(outs.begin(), outs.end(), 0.0f);
      surfaceKinds[c.kind].eval(&in, &tile);
      wide = outs;
      EXPECT_EQ(memcmp(plain.data(), wide.data(), plain.size() * sizeof(float)), 0)
          << surfaceKinds[c.kind].name << " " << c.channels << ", " << octaves << " octaves";
    }
  if (!wideAvailable) GTEST_SKIP() << "no AVX2 on this processor: nothing to compare the plain path with";
}

TEST(SurfaceNoisePaths, DemoMaterialsBakeTheSameBytes) {
  PathKeep keep;
  std::string path = testMakeDir("noise-paths") + "/demo.mat";
  testWriteText(path, demoText());
  SurfaceLibrary *lib = surfaceLibraryOpen(path.c_str());
  ASSERT_STREQ(surfaceLastError(lib), "");
  ASSERT_EQ(surfaceMaterialCount(lib), 4);
  const int W = 200, H = 136;
  bool wideAvailable = true;
  for (int m = 0; m < 4; m++)
    for (int variant = 0; variant < 2; variant++) {
      std::vector<unsigned char> px[2];
      SurfaceBakeResult res[2];
      // This path is the noise path and hides the file path above. It also indexes px and res, so
      // the two constants have to be 0 and 1.
      for (int path : {SURFACE_NOISE_PLAIN, SURFACE_NOISE_AVX2}) {
        if (!surfaceNoiseForce(path)) {
          wideAvailable = false;
          continue;
        }
        px[path].assign((size_t)W * H * 4, 0xEE);
        SurfaceBakeRequest req = {m, -1, W, H, 1.5f, variant};
        ASSERT_EQ(surfaceBakeNow(lib, &req, W, H, px[path].data(), &res[path]), 0) << pathName(path);
      }
      // Once AVX2 is found missing, px[1] stays empty and there is nothing to compare.
      if (!wideAvailable) continue;
      const char *name = surfaceMaterialName(lib, m);
      EXPECT_TRUE(px[0] == px[1]) << name << " variant " << variant;
      // The reported extremes must match bit for bit too, over the whole arrays: they could differ
      // where the bytes of the pixels do not.
      EXPECT_EQ(memcmp(res[0].min, res[1].min, sizeof res[0].min), 0) << name << " variant " << variant;
      EXPECT_EQ(memcmp(res[0].max, res[1].max, sizeof res[0].max), 0) << name << " variant " << variant;
    }
  surfaceLibraryClose(lib);
  if (!wideAvailable) GTEST_SKIP() << "no AVX2 on this processor: nothing to compare the plain path with";
}
