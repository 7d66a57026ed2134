// The blur's running sums against the window sums it replaced, tiled bakes against one untiled
// pass over the whole image, and cancelling a bake whose tiles are slow.
#include <windows.h>

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "gpu/renderer.h"
#include "surface/bake.h"
#include "surface/nodes.h"
#include "surface/program.h"
#include "testkit.h"
#include "wait.h"

namespace {

// The blur as it was: every value of both windows summed in float, over the whole area.
void blurByWindows(const SurfaceInstr *in, const SurfaceTile *t) {
  float *O = t->planes[in->out];
  size_t n = (size_t)t->stride * (size_t)t->rows;
  for (size_t i = 0; i < n; i++)
    O[i] = in->in[0].buffer < 0 ? in->in[0].c[0] : t->planes[in->in[0].buffer][(size_t)in->in[0].channel * t->plane + i];
  int r = (int)in->num[0];
  if (r < 1 || in->scratch < 0) return;
  float *S = t->planes[in->scratch];
  int w = t->stride, h = t->rows;
  float norm = 1.0f / (float)(2 * r + 1);
  for (int y = 0; y < h; y++) {
    const float *row = O + (size_t)y * (size_t)w;
    float *dst = S + (size_t)y * (size_t)w;
    for (int x = 0; x < w; x++) {
      float sum = 0;
      for (int k = -r; k <= r; k++) {
        int xx = x + k < 0 ? 0 : (x + k >= w ? w - 1 : x + k);
        sum += row[xx];
      }
      dst[x] = sum * norm;
    }
  }
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float sum = 0;
      for (int k = -r; k <= r; k++) {
        int yy = y + k < 0 ? 0 : (y + k >= h ? h - 1 : y + k);
        sum += S[(size_t)yy * (size_t)w + (size_t)x];
      }
      O[(size_t)y * (size_t)w + (size_t)x] = sum * norm;
    }
}

// The same means summed exactly enough (double sums, double rows) to judge both.
std::vector<double> blurExact(const std::vector<float> &src, int w, int h, int r) {
  std::vector<double> across((size_t)w * h), out((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double sum = 0;
      for (int k = -r; k <= r; k++) sum += src[(size_t)y * w + (x + k < 0 ? 0 : (x + k >= w ? w - 1 : x + k))];
      across[(size_t)y * w + x] = sum / (2 * r + 1);
    }
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double sum = 0;
      for (int k = -r; k <= r; k++) sum += across[(size_t)(y + k < 0 ? 0 : (y + k >= h ? h - 1 : y + k)) * w + x];
      out[(size_t)y * w + x] = sum / (2 * r + 1);
    }
  return out;
}

uint32_t g_seed = 1;
float nextValue() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return (float)(g_seed >> 8) / 16777216.0f;
}

// One blur over an area of three one-channel buffers (in, out, scratch).
struct BlurArea {
  int stride, rows;
  std::vector<float> data;
  float *planes[3];
  SurfaceInstr in = {};
  SurfaceTile t = {};
  BlurArea(int stride_, int rows_, int radius, int coreX, int coreY, int margin) : stride(stride_), rows(rows_) {
    size_t plane = (size_t)stride * rows;
    data.assign(plane * 3, 0.0f);
    for (int b = 0; b < 3; b++) planes[b] = data.data() + plane * b;
    in.kind = KIND_BLUR;
    for (SurfaceRef &r : in.in) r = {{0, 0, 0}, -1, 0};
    in.in[0] = {{0, 0, 0}, 0, 0};
    in.out = 1;
    in.scratch = 2;
    in.num[0] = (float)radius;
    in.reach = radius;
    in.margin = margin;
    t = {planes, stride, rows, plane, 0, 0, 1, 0, 0, 0, nullptr, coreX, coreY, nullptr};
  }
  std::vector<float> input() const { return std::vector<float>(planes[0], planes[0] + (size_t)stride * rows); }
  std::vector<float> run(SurfaceEval eval) {
    std::fill(planes[1], planes[1] + (size_t)stride * rows * 2, -12345.0f);
    eval(&in, &t);
    return std::vector<float>(planes[1], planes[1] + (size_t)stride * rows);
  }
};

}  // namespace

TEST(SurfaceBlur, RunningSumsEqualTheWindowSumsFromRadius0ToTheCap) {
  const int radii[] = {0, 1, 2, 3, 5, 8, 13, 31, 64, 100, 128, 255, 256, 511, 512, 513, 777, 1000, 1023, SURFACE_BLUR_RADIUS_MAX};
  // The area and the part of it the output tile sees; a negative apron places the tile r + 2
  // inside a square area (a real tile's working area, kept to the smaller radii for the old sums'
  // sake), margin 1 << 20 compares every pixel of the area (windows far wider than the area).
  struct Shape {
    const char *what;
    int stride, rows, coreX, coreY, margin, maxRadius;
  } shapes[] = {
      {"whole small area", 40, 24, 0, 0, 1 << 20, SURFACE_BLUR_RADIUS_MAX},
      {"whole wide area", 200, 9, 0, 0, 1 << 20, SURFACE_BLUR_RADIUS_MAX},
      {"tile near the area's top", 136, 90, 40, 6, 3, SURFACE_BLUR_RADIUS_MAX},
      {"tile in its working area", -1, -1, -1, -1, 2, 256},
  };
  for (const Shape &sh : shapes)
    for (int r : radii) {
      if (r > sh.maxRadius) continue;
      int stride = sh.stride, rows = sh.rows, cx = sh.coreX, cy = sh.coreY;
      if (stride < 0) {
        rows = 64 + 2 * (r + sh.margin);
        stride = (rows + 7) & ~7;
        cx = cy = r + sh.margin;
      }
      BlurArea area(stride, rows, r, cx, cy, sh.margin);
      g_seed = 77u + (uint32_t)r;
      float maxAbs = 0;
      for (int y = 0; y < rows; y++)
        for (int x = 0; x < stride; x++) {
          // Noise on a slope, with a bright first column and a dark last one for the clamped ends.
          float v = 300.0f * (nextValue() - 0.5f) + 2.0f * (float)y;
          if (x == 0) v = 1000.0f;
          if (x == stride - 1) v = -700.0f;
          area.planes[0][(size_t)y * stride + x] = v;
          maxAbs = fmaxf(maxAbs, fabsf(v));
        }
      std::vector<float> old = area.run(blurByWindows), now = area.run(surfaceKinds[KIND_BLUR].eval);
      std::vector<double> exact = blurExact(area.input(), stride, rows, r);
      // The old float sums round about once a value; the new ones once a pixel.
      double oldTol = maxAbs * 1.2e-7 * (2.0 * r + 4.0), newTol = maxAbs * 2.5e-7;
      int x0 = cx - sh.margin > 0 ? cx - sh.margin : 0, y0 = cy - sh.margin > 0 ? cy - sh.margin : 0;
      int x1 = cx + 64 + sh.margin < stride ? cx + 64 + sh.margin : stride;
      int y1 = cy + 64 + sh.margin < rows ? cy + 64 + sh.margin : rows;
      int bad = 0;
      for (int y = y0; y < y1 && bad < 3; y++)
        for (int x = x0; x < x1 && bad < 3; x++) {
          size_t i = (size_t)y * stride + x;
          if (fabs(now[i] - exact[i]) > newTol || fabs(now[i] - old[i]) > oldTol) {
            ADD_FAILURE() << sh.what << ", radius " << r << ", pixel " << x << "," << y << ": " << now[i]
                          << " against the old " << old[i] << " and the exact " << exact[i];
            bad++;
          }
        }
    }
}

TEST(SurfaceBlur, NaNsAndInfinitiesSpoilOnlyTheWindowsThatHoldThem) {
  struct Case {
    int at;
    float value;
  } cases[] = {{5, NAN}, {30, INFINITY}, {31, -INFINITY}, {50, INFINITY}};
  BlurArea area(64, 8, 3, 0, 0, 1 << 20);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 64; x++) area.planes[0][(size_t)y * 64 + x] = (float)(x % 7);
  for (const Case &c : cases)
    for (int y = 0; y < 8; y++) area.planes[0][(size_t)y * 64 + c.at] = c.value;
  std::vector<float> old = area.run(blurByWindows), now = area.run(surfaceKinds[KIND_BLUR].eval);
  for (int x = 0; x < 64; x++) {
    float a = old[(size_t)4 * 64 + x], b = now[(size_t)4 * 64 + x];
    if (isnan(a)) EXPECT_TRUE(isnan(b)) << x;
    else if (isinf(a)) EXPECT_EQ(a, b) << x;
    else EXPECT_NEAR(a, b, 1e-5) << x;
  }
  EXPECT_TRUE(isfinite(now[(size_t)4 * 64 + 20])) << "a window past the NaN is finite again";
}

namespace {

// Runs every instruction of p over one area that holds the whole W x H image and its apron, with
// the old blur: the pixels as they are without tiles, bands or bounded areas.
std::vector<float> bakeUntiled(const SurfaceProgram *p, int W, int H) {
  int a = p->apron, rows = H + 2 * a, stride = (W + 2 * a + 7) & ~7;
  size_t plane = (size_t)stride * rows;
  std::vector<std::vector<float>> store((size_t)p->bufferCount);
  std::vector<float *> planes((size_t)p->bufferCount);
  for (int b = 0; b < p->bufferCount; b++) {
    store[(size_t)b].assign(plane * p->buffers[b].channels, 0.0f);
    planes[(size_t)b] = store[(size_t)b].data();
  }
  SurfaceTile t = {planes.data(), stride, rows, plane, -a, -a, p->s, p->ox, p->oy, p->oz, p->stops, a, a, nullptr};
  for (int i = 0; i < p->instrCount; i++) {
    const SurfaceInstr &in = p->instrs[i];
    (in.kind == KIND_BLUR ? blurByWindows : surfaceKinds[in.kind].eval)(&in, &t);
  }
  int ch = p->outputChannels;
  std::vector<float> image((size_t)W * H * ch);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      for (int k = 0; k < ch; k++)
        image[((size_t)y * W + x) * ch + k] =
            p->output.buffer < 0 ? p->output.c[k]
                                 : planes[(size_t)p->output.buffer][(size_t)(p->output.channel + k) * plane +
                                                                    (size_t)(y + a) * stride + (size_t)(x + a)];
  return image;
}

}  // namespace

TEST(SurfaceBlur, TiledBakesEqualOneUntiledPassOverTheImage) {
  const std::string text =
      "material soft {\n perlin tone octaves=3\n blur b in=tone radius=5\n output color=#808080 height=b bump=4\n}\n"
      "material wide {\n hash h\n blur a in=h radius=40\n blur b in=a radius=7\n"
      " output color=#a0a0a0 height=b bump=20\n}\n"
      "material slope {\n perlin n octaves=2\n pixelDistance d in=n\n blur b in=d.rate radius=3\n"
      " math k \"b * 0.5\"\n output color=#808080 height=k bump=200\n}\n"
      "material stone {\n coord c scale=1.5\n warp w in=c by=drift amount=0.6\n"
      " perlin drift channels=3 frequency=0.7 octaves=3\n ridge veins in=w frequency=1.3 octaves=4 width=0.35\n"
      " gradientMap paint in=veins {\n  stop 0 #2a2520\n  stop 1 #f4f0e8\n }\n"
      " output color=paint height=veins bump=2\n}\n";
  std::string path = testMakeDir("surface-untiled") + "/untiled.mat";
  testWriteText(path, text);
  SurfaceLibrary *lib = surfaceLibraryOpen(path.c_str());
  ASSERT_STREQ(surfaceLastError(lib), "");
  const int W = 150, H = 100;  // 3 x 2 tiles, the right and bottom ones partial
  for (int m = 0; m < surfaceMaterialCount(lib); m++) {
    ASSERT_STREQ(surfaceMaterialError(lib, m), "") << surfaceMaterialName(lib, m);
    const SurfaceMaterial *mat = &lib->gen.materials[m];
    for (int node : {mat->outputNode, surfaceMaterialNodeFind(mat, "b")}) {
      if (node < 0) continue;
      char error[SURFACE_ERROR_SIZE];
      SurfaceProgram *p = surfaceProgramBuild(mat, node, 1, 1, error);
      ASSERT_NE(p, nullptr) << error;
      std::vector<float> want = bakeUntiled(p, W, H);
      std::vector<float> image(want.size(), 0.0f);
      SurfaceBakeJob job = {};
      job.program = p;
      job.image = image.data();
      job.width = W;
      job.height = H;
      job.tilesAcross = 3;
      job.tileCount = 6;
      SurfaceScratch scratch = {};
      for (int t = 0; t < job.tileCount; t++) ASSERT_EQ(surfaceRunTile(&job, t, &scratch), 1);
      surfaceScratchFree(&scratch);
      int bad = 0;
      for (size_t i = 0; i < want.size() && bad < 3; i++)
        if (!(fabsf(image[i] - want[i]) <= 1e-4f + 1e-4f * fabsf(want[i]))) {
          size_t px = i / (size_t)p->outputChannels;
          ADD_FAILURE() << surfaceMaterialName(lib, m) << " node " << node << " pixel " << px % W << "," << px / W
                        << ": " << image[i] << ", untiled " << want[i];
          bad++;
        }
      surfaceProgramFree(p);
    }
  }
  surfaceLibraryClose(lib);
}

namespace {

// The record of the job the pool starts next, kept as the pool allocates it.
SurfaceBakeJob *g_startedJob = nullptr;
void *keepJobRecord(size_t size) { return g_startedJob = (SurfaceBakeJob *)calloc(1, size); }

}  // namespace

TEST(SurfaceBlur, ClosingTheLibraryReturnsSoonAfterTheCancelOfSlowTiles) {
  // Each tile's noise covers about 2100 x 2100 pixels at 24 octaves: seconds of work (3.4 s on a
  // quiet machine, more on a busy one), between two looks at the cancel flag a few milliseconds.
  std::string path = testMakeDir("surface-cancel") + "/slow.mat";
  testWriteText(path, "material m {\n perlin tone octaves=24\n blur b in=tone radius=1024\n output color=#808080 height=b\n}\n");
  SurfaceLibrary *lib = surfaceLibraryOpen(path.c_str());
  ASSERT_STREQ(surfaceLastError(lib), "");
  Renderer *r = rendererCreateSoftware();
  SurfacePoolHooks hooks = {keepJobRecord, nullptr, nullptr};
  surfacePoolSetHooks(&hooks);
  g_startedJob = nullptr;
  SurfaceBakeRequest req = {0, -1, 128, 64, 1, 0};
  SurfaceBakeResult res;
  ASSERT_EQ(surfaceBake(lib, r, &req, &res), 0) << res.error;
  ASSERT_EQ(res.busy, 1);
  SurfaceBakeJob *job = g_startedJob;
  ASSERT_TRUE(job);
  // Both tiles claimed, none finished: the workers are inside them.
  ASSERT_TRUE(testWaitFor("the workers to take both tiles", 30000,
                          [&] { return atomicLoad(&job->nextTile) >= job->tileCount; }));
  ASSERT_EQ(atomicLoad(&job->finishedTiles), 0);
  LARGE_INTEGER f, t0, t1;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  surfaceLibraryClose(lib);
  QueryPerformanceCounter(&t1);
  surfacePoolSetHooks(nullptr);
  double ms = (double)(t1.QuadPart - t0.QuadPart) * 1000.0 / (double)f.QuadPart;
  EXPECT_LT(ms, 1000.0) << "the close waits for the tiles in work";
  rendererDestroy(r);
}
