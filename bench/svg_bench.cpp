// Rasterising a 64-path icon at 256 pixels through svgRasterize (read, parse, draw), beside the
// parse alone, and as references in the same run: the same picture drawn 4 x 4 supersampled
// into a 1024 x 1024 buffer (the former way, before its downsampling) and a memset of the output.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench.h"
#include "controls/image.h"
#include "core/svg.h"
#include "core/svg_raster.h"

int main() {
  // 64 paths: filled petals with curves and arcs, and stroked spokes, in a 64-unit box.
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">";
  char buf[512];
  for (int i = 0; i < 64; i++) {
    int k = i % 4;
    if (k == 3) {
      snprintf(buf, sizeof buf,
               "<path d=\"M32 32 l%d %d\" stroke=\"#%06x\" stroke-width=\"1.5\" stroke-linecap=\"round\" "
               "transform=\"rotate(%d 32 32)\"/>",
               26, 0, (i * 0x1F3D5B) & 0xFFFFFF, i * 360 / 64);
    } else {
      snprintf(buf, sizeof buf,
               "<path d=\"M32 %d c6 -4 10 -10 8 -16 a6 6 0 0 0 -16 0 c-2 6 2 12 8 16 z\" fill=\"#%06x\" "
               "fill-opacity=\"0.8\" transform=\"rotate(%d 32 32) scale(%.2f)\"/>",
               28 - k * 2, (i * 0x2B7E15) & 0xFFFFFF, i * 360 / 64, 1.0 - k * 0.05);
    }
    svg += buf;
  }
  svg += "</svg>";
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string path = std::string(dir) + "kvt-bench-icon.svg";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 1;
  fwrite(svg.data(), 1, svg.size(), f);
  fclose(f);
  volatile int sink = 0;
  int w = 0, h = 0;
  int failed = 0;
  double per = benchBest(30, [&] {
    unsigned char *px = svgRasterize(path.c_str(), 256, &w, &h);
    if (px) sink = sink + px[(128 * 256 + 128) * 4 + 3];
    else failed = 1;
    imageFree(px);
  });
  if (failed || w != 256 || h != 256) {
    printf("svg: the icon did not rasterise\n");
    return 1;
  }
  SvgImage *img = nullptr;
  double parse = benchBest(30, [&] {
    svgDelete(img);
    img = svgParseFile(path.c_str(), 96.0f);
  });
  SvgRasterizer *rast = svgRasterizerCreate(0.25f, 0.01f);
  const size_t work = (size_t)1024 * 1024 * 4, outBytes = (size_t)256 * 256 * 4;
  unsigned char *m = (unsigned char *)malloc(work);
  double super = benchBest(10, [&] {
    if (!svgRasterizeImage(rast, img, 0, 0, 16.0f, m, 1024, 1024, 1024 * 4)) failed = 1;
    sink = sink + m[(512 * 1024 + 512) * 4 + 3];
  });
  double ref = benchBest(30, [&] {
    memset(m, sink & 1, outBytes);
    sink = sink + m[outBytes - 1];
  });
  if (failed || !img) {
    printf("svg: the icon did not rasterise\n");
    return 1;
  }
  printf("svg: 64-path icon at 256 px in %.2f ms per picture (parse %.2f ms); the same drawn 4 x 4 supersampled "
         "%.2f ms (%.1fx the time); memset of the 256 KiB output %.3f ms\n",
         per * 1e3, parse * 1e3, super * 1e3, super / per, ref * 1e3);
  svgRasterizerDelete(rast);
  svgDelete(img);
  free(m);
  remove(path.c_str());
  return sink & 0;
}
