// Surface materials: a 1024 x 1024 bake of the demo's stone on the calling thread in Mpixel/s,
// beside the noise kernel alone over the same pixels (as many calls as the bake's noise nodes
// make); the worker pool's speed-up over that synchronous bake; each noise path's one-thread bakes
// of the four demo materials and pool speed-up beside the plain path's; one 64 x 64 tile of a blur
// at radius 512 beside its input alone over the pixels the box reads; the block parser on 10 MB of
// material text beside a byte walk over the same buffer. The first two rows use the path the
// processor picks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench.h"
#include "core/platform_win32.h"
#include "surface/bake.h"
#include "surface/block.h"
#include "surface/nodes.h"

// User and kernel time of every thread of the process.
static double processCpuSeconds(void) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  ULARGE_INTEGER k, u;
  k.LowPart = kernel.dwLowDateTime;
  k.HighPart = kernel.dwHighDateTime;
  u.LowPart = user.dwLowDateTime;
  u.HighPart = user.dwHighDateTime;
  return (double)(k.QuadPart + u.QuadPart) / 1e7;
}

static std::string readAll(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

int main() {
  std::string path = std::string(KVT_SOURCE_DIR) + "/tests/surface/demo.mat";
  SurfaceLibrary *lib = surfaceLibraryOpen(path.c_str());
  if (!lib || surfaceLastError(lib)[0]) {
    printf("surface: %s\n", lib ? surfaceLastError(lib) : "no library");
    return 1;
  }
  const int W = 1024, H = 1024;
  const char *names[4] = {"stone", "marble", "wood", "tiles"};
  int stone = surfaceMaterialFind(lib, "stone");
  std::vector<unsigned char> px((size_t)W * H * 4);
  SurfaceBakeResult res;
  char error[SURFACE_ERROR_SIZE];
  char loadBefore[32], loadAfter[32];
  volatile float sink = 0;
  benchLoadAverage(loadBefore, sizeof loadBefore);

  // One path's figures: the one-thread bakes, the kernel alone, the pool. The paths take turns
  // within each of six rounds, each first in three, so a change of the machine's load falls on
  // both; each figure is its path's best round.
  struct PathFigures {
    int used;
    double bake[4], all, noise, pool, syncCpu, poolCpu;
  } figures[2];
  for (PathFigures &f : figures) {
    f.used = 0;
    f.bake[0] = f.bake[1] = f.bake[2] = f.bake[3] = f.noise = f.pool = f.syncCpu = f.poolCpu = 1e30;
    f.all = 0;
  }
  auto keepMin = [](double *best, double t) { *best = t < *best ? t : *best; };
  const int picked = surfaceNoisePath();
  for (int round = 0; round < 6; round++)
    for (int turn = 0; turn < 2; turn++) {
      int path = (turn + round) % 2 ? SURFACE_NOISE_AVX2 : SURFACE_NOISE_PLAIN;
      PathFigures &f = figures[path];
      if (!surfaceNoiseForce(path)) continue;
      f.used = 1;
      for (int m = 0; m < 4; m++) {
        SurfaceBakeRequest req = {surfaceMaterialFind(lib, names[m]), -1, W, H, 1, 0};
        double c0 = processCpuSeconds();
        keepMin(&f.bake[m], benchBest(1, [&] { surfaceBakeNow(lib, &req, W, H, px.data(), &res); }));
        if (m == 0) keepMin(&f.syncCpu, processCpuSeconds() - c0);
      }

      // The stone's fractal sums: drift 3 channels x 3 octaves, veins 4, grain 2 = 13 kernel calls a pixel.
      const int calls = 13;
      float x[8], y[8], z[8], v[8];
      keepMin(&f.noise, benchBest(1, [&] {
        for (int c = 0; c < calls; c++)
          for (int i = 0; i < W * H; i += 8) {
            for (int k = 0; k < 8; k++) {
              x[k] = (float)((i + k) % W) * 0.01f;
              y[k] = (float)((i + k) / W) * 0.01f;
              z[k] = (float)c;
            }
            surfaceNoise8(x, y, z, (uint32_t)c, v);
            sink = sink + v[0];
          }
      }));

      double c0 = processCpuSeconds();
      keepMin(&f.pool, benchBest(1, [&] {
        SurfaceProgram *p =
            surfaceProgramBuild(&lib->gen.materials[stone], lib->gen.materials[stone].outputNode, 0, 1, error);
        SurfaceBakeJob *job = p ? surfacePoolStart(p, W, H, error) : nullptr;
        while (job && !atomicLoad(&job->done)) Sleep(1);
        surfaceJobFree(job);
      }));
      keepMin(&f.poolCpu, processCpuSeconds() - c0);
    }
  for (PathFigures &f : figures)
    for (int m = 0; m < 4; m++) f.all += f.bake[m];
  surfaceNoiseForce(picked);
  benchLoadAverage(loadAfter, sizeof loadAfter);
  int workers = surfacePoolWorkers(platformCpuCount());
  const PathFigures &use = figures[picked];
  double sync = use.bake[0], noise = use.noise, pool = use.pool;

  // The blur of white noise: its tile reads the noise over (64 + 2 x 512) pixels square.
  const int radius = 512, seen = SURFACE_TILE + 2 * radius;
  char blurPath[MAX_PATH];
  snprintf(blurPath, sizeof blurPath, "%s\\surface-bench-blur.mat", getenv("TEMP") ? getenv("TEMP") : ".");
  FILE *bf = fopen(blurPath, "wb");
  if (bf) {
    fprintf(bf, "material soft {\n hash tone\n blur b in=tone radius=%d\n output color=#808080 height=b\n}\n",
            radius);
    fclose(bf);
  }
  SurfaceLibrary *blurLib = surfaceLibraryOpen(blurPath);
  if (!blurLib || surfaceLastError(blurLib)[0]) {
    printf("surface: %s\n", blurLib ? surfaceLastError(blurLib) : "no library");
    return 1;
  }
  const SurfaceMaterial *soft = &blurLib->gen.materials[0];
  std::vector<unsigned char> tilePx((size_t)SURFACE_TILE * SURFACE_TILE * 4), seenPx((size_t)seen * seen * 4);
  SurfaceBakeRequest blurReq = {0, surfaceMaterialNodeFind(soft, "b"), SURFACE_TILE, SURFACE_TILE, 1, 0};
  SurfaceBakeRequest toneReq = {0, surfaceMaterialNodeFind(soft, "tone"), seen, seen, 1, 0};
  const char *blurError = nullptr;
  double blurTile = benchBest(5, [&] {
    if (surfaceBakeNow(blurLib, &blurReq, SURFACE_TILE, SURFACE_TILE, tilePx.data(), &res) != 0) blurError = res.error;
  });
  double blurInput = benchBest(5, [&] { surfaceBakeNow(blurLib, &toneReq, seen, seen, seenPx.data(), &res); });
  if (blurError) printf("surface blur: %s\n", blurError);
  surfaceLibraryClose(blurLib);
  DeleteFileA(blurPath);

  std::string text;
  const std::string block = readAll(path);
  while (text.size() < (10u << 20)) text += block;
  BlockDocument doc;
  double parse = benchBest(5, [&] {
    blockDocParse(&doc, text.data(), text.size());
    blockDocFree(&doc);
  });
  double walk = benchBest(5, [&] {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    sink = sink + (float)lines;
  });

  double mpx = (double)W * H / 1e6;
  printf("surface bake %dx%d on one thread: %.2f Mpixel/s (%.1f ms); the noise kernel alone over the same pixels: "
         "%.2f Mpixel/s (%.1f ms); bake/kernel %.2fx\n",
         W, H, mpx / sync, sync * 1e3, mpx / noise, noise * 1e3, noise / sync);
  printf("surface pool: %d workers, %.1f ms against %.1f ms on one thread: speed-up %.2f (%.2f x the worker count); "
         "CPU %.1f ms against %.1f ms (%.2fx)\n",
         workers, pool * 1e3, sync * 1e3, sync / pool, sync / pool / workers, use.poolCpu * 1e3, use.syncCpu * 1e3,
         use.poolCpu / use.syncCpu);
  const PathFigures &plain = figures[SURFACE_NOISE_PLAIN], &wide = figures[SURFACE_NOISE_AVX2];
  if (wide.used) {
    printf("surface noise paths, one-thread bakes %dx%d, plain / avx2:", W, H);
    for (int m = 0; m < 4; m++)
      printf(" %s %.1f / %.1f ms (%.2fx),", names[m], plain.bake[m] * 1e3, wide.bake[m] * 1e3,
             plain.bake[m] / wide.bake[m]);
    printf(" the four %.1f / %.1f ms: %.2fx (aim: 1.8x); the kernel alone %.1f / %.1f ns a point (%.2fx); "
           "load %s, %s\n",
           plain.all * 1e3, wide.all * 1e3, plain.all / wide.all, plain.noise * 1e9 / (W * H * 13.0),
           wide.noise * 1e9 / (W * H * 13.0), plain.noise / wide.noise, loadBefore, loadAfter);
    printf("surface noise paths, the pool's stone against its one-thread bake: plain %.1f ms, speed-up %.2f "
           "(%.2f x the worker count); avx2 %.1f ms, speed-up %.2f (%.2f x the worker count; aim: 0.7); %d workers\n",
           plain.pool * 1e3, plain.bake[0] / plain.pool, plain.bake[0] / plain.pool / workers, wide.pool * 1e3,
           wide.bake[0] / wide.pool, wide.bake[0] / wide.pool / workers, workers);
  } else {
    printf("surface noise paths: no AVX2 on this processor, the plain path only (the four one-thread bakes "
           "%.1f ms)\n", plain.all * 1e3);
  }
  printf("surface blur radius %d, one %dx%d tile on one thread: %.1f ms (aim: under 50 ms); its input alone over the "
         "%dx%d pixels the box reads: %.1f ms; tile/input %.2fx\n",
         radius, SURFACE_TILE, SURFACE_TILE, blurTile * 1e3, seen, seen, blurInput * 1e3, blurTile / blurInput);
  printf("surface block parser: %.1f MB in %.1f ms (%.0f MB/s) beside a byte walk %.1f ms (%.0f MB/s): %.2fx the walk\n",
         text.size() / 1e6, parse * 1e3, text.size() / 1e6 / parse, walk * 1e3, text.size() / 1e6 / walk, walk / parse);
  surfaceLibraryClose(lib);
  return 0;
}
