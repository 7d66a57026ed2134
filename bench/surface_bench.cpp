// Surface materials: a 1024 x 1024 bake of the demo's stone on the calling thread in Mpixel/s,
// beside the noise kernel alone over the same pixels (as many calls as the bake's noise nodes
// make); the worker pool's speed-up over that synchronous bake; the block parser on 10 MB of
// material text beside a byte walk over the same buffer.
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
  int stone = surfaceMaterialFind(lib, "stone");
  std::vector<unsigned char> px((size_t)W * H * 4);
  SurfaceBakeRequest req = {stone, -1, W, H, 1, 0};
  SurfaceBakeResult res;
  double sync = benchBest(3, [&] { surfaceBakeNow(lib, &req, W, H, px.data(), &res); });

  // The stone's fractal sums: drift 3 channels x 3 octaves, veins 4, grain 2 = 13 kernel calls a pixel.
  const int calls = 13;
  float x[8], y[8], z[8], v[8];
  volatile float sink = 0;
  double noise = benchBest(3, [&] {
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
  });

  char error[SURFACE_ERROR_SIZE];
  double pool = benchBest(3, [&] {
    SurfaceProgram *p = surfaceProgramBuild(&lib->gen.materials[stone], lib->gen.materials[stone].outputNode, 0, 1, error);
    SurfaceBakeJob *job = p ? surfacePoolStart(p, W, H, error) : nullptr;
    while (job && !atomicLoad(&job->done)) Sleep(0);
    surfaceJobFree(job);
  });
  int workers = surfacePoolWorkers(platformCpuCount());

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
  printf("surface pool: %d workers, %.1f ms against %.1f ms on one thread: speed-up %.2f (%.2f x the worker count)\n",
         workers, pool * 1e3, sync * 1e3, sync / pool, sync / pool / workers);
  printf("surface block parser: %.1f MB in %.1f ms (%.0f MB/s) beside a byte walk %.1f ms (%.0f MB/s): %.2fx the walk\n",
         text.size() / 1e6, parse * 1e3, text.size() / 1e6 / parse, walk * 1e3, text.size() / 1e6 / walk, walk / parse);
  surfaceLibraryClose(lib);
  return 0;
}
