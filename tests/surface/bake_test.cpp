/*
 * Bakes materials from small text files to pixels and checks the pictures, the reloading of files
 * and the writing back of changed parameters. Pixels come by three paths: a direct call that
 * returns when done, a request repeated until its texture is there, and a pool job whose done flag
 * is polled. The direct path and the pool are compared byte for byte. The fake clock and the pool
 * hooks are set for the whole process, not for one library, so the tests that install them put
 * null back at their end.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "gpu/renderer.h"
#include "app/png.h"
#include "gpu/texture.h"
#include "surface/bake.h"
#include "testkit.h"

namespace {

// The demo file (marble, wood and tiles: extends, params, math, gradient stops, blend and an
// output with height).
std::string demoText() { return testReadFile(std::string(testSourceDir()) + "/tests/surface/demo.mat"); }

// Writes the text at construction and keeps only the path, which tests hand to the library and
// later read or overwrite. There is no destructor, so the file stays after the test.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string &text, const char *name = "demo.mat") {
    path = testMakeDir("surface") + "/" + name;
    testWriteText(path, text);
  }
};

// The time in nanoseconds that the library sees while fakeNow is its clock. It moves only when a
// test assigns it, so limits such as 250 ms are met exactly and without sleeping.
uint64_t g_fakeNow = 1;
uint64_t fakeNow() { return g_fakeNow; }

// The node stands second in the struct but fourth here, so the braces reorder the arguments. Node
// -1 asks for the material's output instead of a single node.
SurfaceBakeRequest request(int material, int w, int h, int node = -1, float scale = 1, int variant = 0) {
  SurfaceBakeRequest r = {material, node, w, h, scale, variant};
  return r;
}

// Returns rows of RGBA without padding: pixel (x, y) starts at (y * w + x) * 4. A failed bake is
// reported by EXPECT because the ASSERT macros return without a value, which a function returning
// a vector cannot do.
std::vector<unsigned char> bakeNow(SurfaceLibrary *lib, const char *material, int w, int h, SurfaceBakeResult *res,
                                   int variant = 0, const char *node = nullptr) {
  // A pixel the bake skipped keeps alpha 0xEE (238), which a check for 255 catches.
  std::vector<unsigned char> px((size_t)w * (size_t)h * 4, 0xEE);
  int m = surfaceMaterialFind(lib, material);
  // Stays -1, the material's output, when no node is named; a name that matches nothing leaves it
  // so too.
  int n = -1;
  for (int i = 0; node && i < surfaceNodeCount(lib, m); i++)
    if (strcmp(surfaceNodeName(lib, m, i), node) == 0) n = i;
  SurfaceBakeRequest req = request(m, w, h, n, 1, variant);
  EXPECT_EQ(surfaceBakeNow(lib, &req, w, h, px.data(), res), 0) << (res->error ? res->error : "");
  return px;
}

// Declared here because the first test calls it; the definition stands at the end, in the same
// unnamed namespace.
bool savePng(const std::string &name, const std::vector<unsigned char> &px, int w, int h);

}  // namespace

TEST(SurfaceBake, DemoMaterialsBakeTheSameTwiceAndVary) {
  TempFile file(demoText());
  SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
  ASSERT_NE(lib, nullptr);
  ASSERT_STREQ(surfaceLastError(lib), "");
  ASSERT_EQ(surfaceMaterialCount(lib), 4);
  for (int i = 0; i < 4; i++) EXPECT_STREQ(surfaceMaterialError(lib, i), "") << surfaceMaterialName(lib, i);
  for (const char *name : {"stone", "marble", "wood", "tiles"}) {
    SurfaceBakeResult a, b;
    std::vector<unsigned char> one = bakeNow(lib, name, 100, 70, &a), two = bakeNow(lib, name, 100, 70, &b);
    EXPECT_EQ(one, two) << name << " bakes the same twice";
    // Every pixel written (alpha 255) and the picture not flat.
    int distinct = 0;
    // Counts pixels whose red differs from the first pixel's, not separate colours. More than 100
    // of the 100 * 70 = 7000 pixels must differ.
    for (size_t i = 0; i < one.size(); i += 4) {
      ASSERT_EQ(one[i + 3], 255) << name;
      if (one[i] != one[0]) distinct++;
    }
    EXPECT_GT(distinct, 100) << name;
    SurfaceBakeResult c;
    std::vector<unsigned char> other = bakeNow(lib, name, 100, 70, &c, 1);
    // tiles is left out, so nothing is claimed about how its variant 1 looks.
    if (strcmp(name, "tiles") != 0) {
      EXPECT_NE(one, other) << name << ": variant 1 differs";
    }
    savePng(std::string("surface-") + name, one, 100, 70);
  }
  // A constant: one-channel value output whose values are all equal is grey 0.5 plus dither.
  SurfaceBakeResult g;
  std::vector<unsigned char> grey = bakeNow(lib, "tiles", 16, 8, &g, 0, "h");
  // Only the display mode is checked for h; the next test looks at the grey values of a constant
  // node.
  EXPECT_EQ(g.displayMode, 1);
  surfaceLibraryClose(lib);
}

TEST(SurfaceBake, ConstantBakesGreyAndTileEdgesAreSeamless) {
  TempFile file("material m {\n math k \"0.25 * 2\"\n perlin tone octaves=2\n blur b in=tone radius=2\n"
                " output color=#808080 height=b\n}\n");
  SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
  ASSERT_STREQ(surfaceLastError(lib), "") ;
  SurfaceBakeResult r;
  std::vector<unsigned char> k = bakeNow(lib, "m", 70, 70, &r, 0, "k");
  // 0.25 * 2 is 0.5, and 0.5 * 255 = 127.5 lies between two bytes, so either neighbour is right
  // and anything further off is not.
  for (size_t i = 0; i < k.size(); i += 4) ASSERT_TRUE(k[i] == 127 || k[i] == 128) << (int)k[i];
  // The apron makes a pixel independent of where tile borders fall: the 64-pixel border of a
  // 130-wide bake equals the same pixels of a bake of another width.
  SurfaceBakeResult a, b;
  std::vector<unsigned char> wide = bakeNow(lib, "m", 130, 66, &a, 0, "b");
  // With 64-pixel tiles, column 64 starts a full tile in the wide bake but a tile only 66 - 64 = 2
  // pixels wide in this one.
  std::vector<unsigned char> narrow = bakeNow(lib, "m", 66, 66, &b, 0, "b");
  // Values are normalised per bake, so compare the ranges' positions through the float ranges.
  EXPECT_EQ(a.displayMode, 1);
  int mism = 0;
  // Columns 60 to 65 straddle the border at 64, four on its left and two on its right.
  for (int y = 0; y < 66; y++)
    for (int x = 60; x < 66; x++) {
      int pa = wide[((size_t)y * 130 + (size_t)x) * 4], pb = narrow[((size_t)y * 66 + (size_t)x) * 4];
      // Undoes the scaling to bytes: with a range of -1 to 1, byte 51 gives -1 + 2 * 51 / 255 =
      // -0.6. The tolerance of 2 % of the wide range is about 5 byte steps (0.02 * 255), which
      // leaves room for rounding and dither.
      float va = a.min[0] + (a.max[0] - a.min[0]) * (float)pa / 255.0f;
      float vb = b.min[0] + (b.max[0] - b.min[0]) * (float)pb / 255.0f;
      if (fabsf(va - vb) > (a.max[0] - a.min[0]) * 0.02f) mism++;
    }
  EXPECT_EQ(mism, 0);
  surfaceLibraryClose(lib);
}

TEST(SurfaceBake, HostileValuesGiveFinitePixelsOrErrors) {
  // error is a part of the expected message; when it is empty, both the node and the material's
  // output must bake. Among the values, 1e30 * 1e30 is past the largest float, and inLow equal to
  // inHigh leaves a range of width 0 to divide by.
  struct Case {
    const char *body, *node, *error;  // "" when it bakes
  } cases[] = {
      {" perlin t octaves=1e9 frequency=1e-9\n", "t", ""},
      {" ridge t octaves=1e9\n", "t", ""},
      {" cells t frequency=0\n", "t", ""},
      {" coord c unit=0\n perlin t in=c\n", "t", ""},
      {" perlin tone\n blur t in=tone radius=1e9\n", "t", "radius of 't' may be at most 1024"},
      {" math t \"1 / 0 + 1e30 * 1e30\"\n", "t", ""},
      {" perlin tone\n levels t in=tone inLow=1 inHigh=1 gamma=0\n", "t", ""},
  };
  for (const Case &c : cases) {
    TempFile file(std::string("material m {\n") + c.body + " output color=#808080 roughness=0 ambient=0 lightElevation=-90\n}\n");
    SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
    ASSERT_STREQ(surfaceLastError(lib), "") << c.body;
    int n = -1;
    for (int i = 0; i < surfaceNodeCount(lib, 0); i++)
      if (strcmp(surfaceNodeName(lib, 0, i), c.node) == 0) n = i;
    // Bakes the node alone, then the output. The output line does not read t, so an expected error
    // is looked for only on the node's own bake.
    for (int node : {n, -1}) {
      std::vector<unsigned char> px(32 * 32 * 4);
      SurfaceBakeRequest req = request(0, 32, 32, node);
      SurfaceBakeResult r;
      int rc = surfaceBakeNow(lib, &req, 32, 32, px.data(), &r);
      if (*c.error && node == n) {
        EXPECT_EQ(rc, -1) << c.body;
        EXPECT_NE(std::string(r.error ? r.error : "").find(c.error), std::string::npos) << c.body;
      } else if (!*c.error) {
        EXPECT_EQ(rc, 0) << c.body << (r.error ? r.error : "");
        // All three channels are checked whatever the node's channel count, so unused ones must
        // hold finite numbers too.
        for (int k = 0; k < 3; k++) EXPECT_TRUE(isfinite(r.min[k]) && isfinite(r.max[k])) << c.body;
      }
    }
    surfaceLibraryClose(lib);
  }
}

TEST(SurfaceBake, AsyncBakesOnTheSoftwareRenderer) {
  TempFile file(demoText());
  SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
  Renderer *r = rendererCreateSoftware();
  ASSERT_NE(r, nullptr);
  int stone = surfaceMaterialFind(lib, "stone");
  SurfaceBakeRequest req = request(stone, 200, 150);
  SurfaceBakeResult res;
  ASSERT_EQ(surfaceBake(lib, r, &req, &res), 0) << res.error;
  EXPECT_EQ(res.busy, 1);
  EXPECT_EQ(res.texture, nullptr);
  // The same call starts a bake and later hands over its texture, so it is repeated until the
  // texture shows. 10000 rounds with a 1 ms sleep bound the wait, and the ASSERT after the loop
  // reports a bake that never came.
  for (int i = 0; i < 10000 && !res.texture; i++) {
    Sleep(1);
    ASSERT_EQ(surfaceBake(lib, r, &req, &res), 0);
  }
  ASSERT_NE(res.texture, nullptr);
  EXPECT_EQ(res.busy, 0);
  EXPECT_EQ(res.stale, 0);
  EXPECT_EQ(res.texture->width, 200);
  EXPECT_EQ(res.texture->height, 150);
  // Kept to tell by pointer whether a later call lends this texture or another one.
  Texture *first = res.texture;
  // A param change re-bakes: the old texture is lent (stale) while the new bake runs.
  int vein = -1;
  for (int p = 0; p < surfaceParamCount(lib, stone); p++)
    if (strcmp(surfaceParamName(lib, stone, p), "vein") == 0) vein = p;
  ASSERT_EQ(surfaceParamSet(lib, stone, vein, 0.5f), 1);
  ASSERT_EQ(surfaceBake(lib, r, &req, &res), 0);
  EXPECT_EQ(res.busy, 1);
  EXPECT_EQ(res.stale, 1);
  EXPECT_EQ(res.texture, first);
  // Equal programs are baked once: back to the old value finds the old slot by its hash.
  ASSERT_EQ(surfaceParamSet(lib, stone, vein, 0.35f), 1);
  // Must give the first texture at once and not as stale, even if the bake for 0.5 is still
  // running.
  ASSERT_EQ(surfaceBake(lib, r, &req, &res), 0);
  EXPECT_EQ(res.texture, first);
  EXPECT_EQ(res.stale, 0);
  // Another renderer is refused; a 10000 x 10 request at scale 2 is clamped to the limit.
  Renderer *other = rendererCreateSoftware();
  // The earlier calls tied the library to r, so a second renderer gets an error although the
  // request itself is good.
  EXPECT_EQ(surfaceBake(lib, other, &req, &res), -1);
  EXPECT_STREQ(res.error, "a surface library serves one renderer");
  rendererDestroy(other);
  SurfaceBakeRequest wide = request(stone, 10000, 10, -1, 2);
  // The request comes to 20000 x 20 pixels; the check is that it is accepted, not what size
  // results.
  ASSERT_EQ(surfaceBake(lib, r, &wide, &res), 0);
  SurfaceBakeRequest bad = request(99, 10, 10);
  EXPECT_EQ(surfaceBake(lib, r, &bad, &res), -1);
  EXPECT_STREQ(res.error, "no such material");
  SurfaceBakeRequest badNode = request(stone, 10, 10, 999);
  EXPECT_EQ(surfaceBake(lib, r, &badNode, &res), -1);
  EXPECT_STREQ(res.error, "no such node");
  // Closing while bakes run waits for every worker to let go.
  for (int v = 2; v < 8; v++) {
    // Variants 2 to 7 make six separate bakes of 300 x 300, each 5 * 5 = 25 tiles of up to 64
    // pixels, so work is still pending when the library closes right after.
    SurfaceBakeRequest more = request(stone, 300, 300, -1, 1, v);
    surfaceBake(lib, r, &more, &res);
  }
  EXPECT_EQ(surfaceBusy(lib), 1);
  // The library closes before its renderer is destroyed, since its textures were made with that
  // renderer.
  surfaceLibraryClose(lib);
  rendererDestroy(r);
}

TEST(SurfaceBake, BudgetDropsTexturesUnusedForASecond) {
  TempFile file("material m {\n perlin t\n output color=#808080 height=t\n}\n");
  surfaceSetClock(fakeNow);
  g_fakeNow = 1000;
  SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
  Renderer *r = rendererCreateSoftware();
  // With a budget of 0 any texture is over it, so only recent use keeps one alive.
  surfaceSetBudget(lib, 0);
  SurfaceBakeRequest a = request(0, 32, 32, -1, 1, 0), b = request(0, 32, 32, -1, 1, 1);
  // Zeroed because the loop reads res.texture before the first call has filled it.
  SurfaceBakeResult res = {};
  for (int i = 0; i < 5000 && !res.texture; i++) {
    Sleep(1);
    surfaceBake(lib, r, &a, &res);
  }
  ASSERT_NE(res.texture, nullptr);
  EXPECT_EQ(lib->bytesInUse, 32u * 32u * 4u) << "used within the last second, kept over the budget";
  g_fakeNow += 2000000000ull;
  // Textures are dropped inside a request. b only starts baking here and has no texture yet, so
  // once the 4096 bytes of a go, the count is 0.
  surfaceBake(lib, r, &b, &res);
  EXPECT_EQ(lib->bytesInUse, 0u) << "unused for a second: dropped at the next request";
  surfaceLibraryClose(lib);
  rendererDestroy(r);
  surfaceSetClock(nullptr);
}

TEST(SurfaceLibrary, ReloadPollAndErrors) {
  std::string dir = testMakeDir("surface-poll");
  std::string path = dir + "/late.mat";
  surfaceSetClock(fakeNow);
  g_fakeNow = 5000000000ull;
  // Opening a file that is not there still gives a library, empty and with an error text, so a
  // poll can pick the file up once it appears.
  SurfaceLibrary *lib = surfaceLibraryOpen(path.c_str());
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(surfaceMaterialCount(lib), 0);
  EXPECT_EQ(std::string(surfaceLastError(lib)), "cannot read '" + path + "'");
  testWriteText(path, "material m {\n perlin t\n output color=#808080\n}\n");
  EXPECT_EQ(surfacePoll(lib), 0) << "less than 250 ms after the last poll";
  // Exactly 250 ms after the open: reaching the limit is enough, it need not be passed.
  g_fakeNow += 250000000ull;
  EXPECT_EQ(surfacePoll(lib), 1);
  EXPECT_EQ(surfaceMaterialCount(lib), 1);
  EXPECT_STREQ(surfaceLastError(lib), "");
  g_fakeNow += 250000000ull;
  EXPECT_EQ(surfacePoll(lib), 0) << "unchanged";
  // A syntax error keeps the old materials and says where.
  testWriteText(path, "material m {\n perlin t\n");
  g_fakeNow += 300000000ull;
  EXPECT_EQ(surfacePoll(lib), 1);
  EXPECT_EQ(surfaceMaterialCount(lib), 1);
  EXPECT_EQ(std::string(surfaceLastError(lib)), path + ":3:1: missing '}'");
  // Indexes out of range are answered with an empty name, a count of 0 or -1, and the value
  // pointers may be null.
  EXPECT_STREQ(surfaceMaterialName(lib, 5), "");
  EXPECT_EQ(surfaceNodeCount(lib, -1), 0);
  EXPECT_EQ(surfaceParamGet(lib, 0, 3, nullptr, nullptr, nullptr), -1);
  surfaceLibraryClose(lib);
  surfaceSetClock(nullptr);
}

TEST(SurfaceParams, TextOfValues) {
  struct Case {
    float v;
    const char *text;
  } cases[] = {{2, "2"}, {1.5f, "1.5"}, {0.25f, "0.25"}, {100, "100"}, {-0.00001f, "0"}, {3.14159f, "3.1416"}, {-2.5f, "-2.5"}};
  // The text has at most four decimals and no trailing zeros: 3.14159 becomes 3.1416, while
  // -0.00001 rounds to 0 and loses its minus sign.
  for (const Case &c : cases) {
    char out[32];
    ASSERT_TRUE(surfaceParamText(c.v, out, sizeof out));
    EXPECT_STREQ(out, c.text) << c.v;
  }
  char out[32];
  // NaN has no text form, which matches surfaceParamSet refusing it in the next test.
  EXPECT_FALSE(surfaceParamText(NAN, out, sizeof out));
}

TEST(SurfaceParams, CommitWritesOnlyWhatChanged) {
  const std::string text =
      "// keep this comment\nmaterial a {\n  param scale 1.2 min=0\n  param \"two words\" 3\n\n  perlin t frequency=scale\n"
      "  output color=#808080 height=t\n}\n"
      "material b extends=a\n"
      "material c extends=a { perlin t frequency=2 }\n";
  TempFile file(text, "commit.mat");
  SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
  ASSERT_STREQ(surfaceLastError(lib), "");
  int a = surfaceMaterialFind(lib, "a"), b = surfaceMaterialFind(lib, "b"), c = surfaceMaterialFind(lib, "c");
  ASSERT_EQ(surfaceParamsChanged(lib), 0);
  EXPECT_EQ(surfaceParamCommit(lib), 0);
  // surfaceParamSet returns 1 for a new value, 0 for the value already held and -1 for a refusal,
  // such as NaN or the index 9 that does not exist.
  EXPECT_EQ(surfaceParamSet(lib, a, 0, 2.0f), 1);
  EXPECT_EQ(surfaceParamSet(lib, a, 0, 2.0f), 0);
  EXPECT_EQ(surfaceParamSet(lib, a, 0, NAN), -1) << "a value the file cannot hold is refused";
  // b and c declare no params but inherit both of a's, so a value set on a child must end up as a
  // line in the child and leave a alone.
  EXPECT_EQ(surfaceParamSet(lib, b, 0, 0.5f), 1);
  EXPECT_EQ(surfaceParamSet(lib, b, 1, 4.0f), 1);
  EXPECT_EQ(surfaceParamSet(lib, c, 1, 7.0f), 1);
  EXPECT_EQ(surfaceParamSet(lib, c, 9, 7.0f), -1);
  // Counts changed params, not calls: one in a, two in b and one in c.
  EXPECT_EQ(surfaceParamsChanged(lib), 4);
  EXPECT_EQ(surfaceParamCommit(lib), 4) << surfaceLastError(lib);
  // Three ways of writing show here: a's number is replaced in place with min=0 kept, b gets a
  // block it did not have, and c's block gets the param right after its opening brace.
  std::string want =
      "// keep this comment\nmaterial a {\n  param scale 2 min=0\n  param \"two words\" 3\n\n  perlin t frequency=scale\n"
      "  output color=#808080 height=t\n}\n"
      "material b extends=a {\n\tparam scale 0.5\n\tparam \"two words\" 4\n}\n"
      "material c extends=a {\n\tparam \"two words\" 7\n perlin t frequency=2 }\n";
  EXPECT_EQ(testReadFile(file.path), want);
  EXPECT_STREQ(surfaceLastError(lib), "");
  EXPECT_EQ(surfaceParamsChanged(lib), 0);
  float v = 0;
  surfaceParamGet(lib, b, 1, &v, nullptr, nullptr);
  EXPECT_EQ(v, 4.0f);
  // Changing back to the file's value leaves nothing to write.
  EXPECT_EQ(surfaceParamSet(lib, a, 0, 3.0f), 1);
  // The commit left 2 in the file, so going to 3 and back cancels the edit.
  EXPECT_EQ(surfaceParamSet(lib, a, 0, 2.0f), 1);
  EXPECT_EQ(surfaceParamCommit(lib), 0);
  surfaceLibraryClose(lib);
}

TEST(SurfaceParams, AFileChangedOnDiskIsNeverOverwrittenAndTheEditsStay) {
  TempFile file("material a {\n  param scale 1\n  perlin t\n  output color=#808080 height=t\n}\n", "conflict.mat");
  SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
  ASSERT_EQ(surfaceParamSet(lib, 0, 0, 2.5f), 1);
  Sleep(20);
  const std::string other = "material a {\n  param scale 1\n  param extra 5\n  perlin t\n  output color=#808080 height=t\n}\n";
  testWriteText(file.path, other);
  // Another stamp even when the clock's resolution hides the write.
  HANDLE h = CreateFileA(file.path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME ft = {0x12345678u, 0x01D00000u};
  // The last argument is the write time; the nulls leave the creation and access times as they
  // are.
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  // The commit finds the file changed, loads it and writes nothing. The edit of 2.5 is laid over
  // the newly read params and stays pending.
  EXPECT_EQ(surfaceParamCommit(lib), -1);
  EXPECT_EQ(std::string(surfaceLastError(lib)),
            file.path + " changed on disk, it was reloaded and the slider values were not written");
  EXPECT_EQ(testReadFile(file.path), other);
  EXPECT_EQ(surfaceParamCount(lib, 0), 2) << "the new file was read";
  float v = 0;
  surfaceParamGet(lib, 0, 0, &v, nullptr, nullptr);
  EXPECT_EQ(v, 2.5f) << "the edit carried across the reload";
  // After the reload the library knows the file as it stands, so the same edit now goes in beside
  // the other writer's extra param.
  EXPECT_EQ(surfaceParamCommit(lib), 1);
  EXPECT_EQ(testReadFile(file.path),
            "material a {\n  param scale 2.5\n  param extra 5\n  perlin t\n  output color=#808080 height=t\n}\n");
  surfaceLibraryClose(lib);
}

TEST(SurfaceParams, CommitWritesManyInheritedParamsWithLongNames) {
  // A parent with 40 params, one of them with a long quoted name; the child without a block and
  // the one with a block inherit and change every one.
  std::string longName(150, 'q');
  // Adds six characters of escaped text, \"x\\y, which the library reads as the four characters
  // "x\y.
  longName += "\\\"x\\\\y";
  std::string text = "material a {\n";
  // These 39 and the long one after them make 40, which puts the long name at index 39.
  for (int i = 0; i < 39; i++) text += "  param p" + std::to_string(i) + " 1\n";
  text += "  param \"" + longName + "\" 1\n  perlin t frequency=p0\n  output color=#808080 height=t\n}\n"
          "material b extends=a\nmaterial c extends=a { perlin t frequency=p1 }\n";
  TempFile file(text, "many.mat");
  SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
  ASSERT_STREQ(surfaceLastError(lib), "");
  int b = surfaceMaterialFind(lib, "b"), c = surfaceMaterialFind(lib, "c");
  ASSERT_EQ(surfaceParamCount(lib, b), 40);
  // The first round inserts every param into the children, the second rewrites them in place.
  for (float extra : {0.0f, 0.25f}) {
    // The values are multiples of a quarter, exact in binary and short in decimal, so they survive
    // the trip through the text and can be compared for equality. For c, the last param in the
    // second round is 2.5 + 39 + 100 + 0.25 = 141.75.
    for (int m : {b, c})
      for (int k = 0; k < 40; k++)
        ASSERT_EQ(surfaceParamSet(lib, m, k, 2.5f + (float)k + (m == c ? 100.0f : 0.0f) + extra), 1);
    // 80 is 40 params in each of the two children.
    ASSERT_EQ(surfaceParamCommit(lib), 80) << surfaceLastError(lib);
    EXPECT_STREQ(surfaceLastError(lib), "");
    EXPECT_EQ(surfaceParamsChanged(lib), 0);
    for (int m : {b, c})
      for (int k = 0; k < 40; k++) {
        float v = 0;
        surfaceParamGet(lib, m, k, &v, nullptr, nullptr);
        EXPECT_EQ(v, 2.5f + (float)k + (m == c ? 100.0f : 0.0f) + extra) << surfaceMaterialName(lib, m) << " " << k;
      }
    EXPECT_EQ(std::string(surfaceParamName(lib, c, 39)), std::string(150, 'q') + "\"x\\y");
  }
  const std::string written = testReadFile(file.path);
  EXPECT_NE(written.find("material b extends=a {\n\tparam p0 2.75\n\tparam p1 3.75\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\tparam \"" + longName + "\" 41.75\n}\nmaterial c"), std::string::npos) << written;
  EXPECT_NE(written.find("\tparam \"" + longName + "\" 141.75\n perlin t frequency=p1 }"), std::string::npos) << written;
  surfaceLibraryClose(lib);
}

namespace {

// A checking allocator of job records: each on pages of its own, which a free makes unreadable
// and never hands out again, so a worker that reads a freed job faults.
void *guardedAlloc(size_t size) { return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }
void guardedFree(void *job) {
  // Locks the pages without releasing them; after a VirtualFree a later allocation could take the
  // same address and hide a late read.
  DWORD old;
  VirtualProtect(job, sizeof(SurfaceBakeJob), PAGE_NOACCESS, &old);
}
// Every other worker that counted a tile is held back a little, so the others complete the job
// and the test frees it meanwhile.
int32_t g_counts = 0;
void slowAfterCount() {
  // The counter is shared by all workers, hence the atomic add; its parity picks every second
  // call, whichever worker makes it.
  if (atomicAdd(&g_counts, 1) % 2) Sleep(1);
}

}  // namespace

TEST(SurfaceBakePool, WorkersNeverReadAJobOnceItCouldBeFreed) {
  TempFile file("material m {\n hash h\n math k \"h * 2\"\n output color=#808080 height=k\n}\n", "small.mat");
  SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
  ASSERT_STREQ(surfaceLastError(lib), "");
  SurfacePoolHooks hooks = {guardedAlloc, guardedFree, slowAfterCount};
  // Installed before the first job starts and taken out after the jobs are freed, so a job is
  // allocated and freed by the same pair.
  surfacePoolSetHooks(&hooks);
  // The colour output is converted with its tiles; the value k in a second round over the tiles.
  const SurfaceMaterial *mat = &lib->gen.materials[0];
  for (int node : {mat->outputNode, surfaceMaterialNodeFind(mat, "k")}) {
    const int kJobs = 400;
    std::vector<SurfaceBakeJob *> jobs;
    char error[SURFACE_ERROR_SIZE];
    for (int i = 0; i < kJobs; i++) {
      SurfaceProgram *p = surfaceProgramBuild(mat, node, i, 1, error);
      ASSERT_NE(p, nullptr) << error;
      // 2 to 4 tiles of 8 rows each: the workers share every job.
      SurfaceBakeJob *job = surfacePoolStart(p, 64 * (2 + i % 3), 8, error);
      ASSERT_NE(job, nullptr) << error;
      jobs.push_back(job);
    }
    // Each job is freed the moment its done flag shows.
    int left = kJobs;
    // The limit on rounds turns a job that never finishes into a failed check of left instead of a
    // hang.
    for (int spins = 0; left > 0 && spins < 200000; spins++) {
      // job is a reference into the vector, so the null stored after the free keeps a later round
      // from visiting that job again.
      for (SurfaceBakeJob *&job : jobs)
        if (job && atomicLoad(&job->done)) {
          EXPECT_EQ(job->finishedTiles, job->tileCount);
          surfaceJobFree(job);
          job = nullptr;
          left--;
        }
      Sleep(0);
    }
    EXPECT_EQ(left, 0) << "node " << node;
    Sleep(50);  // the held-back workers wake and must not touch the freed jobs
  }
  surfacePoolSetHooks(nullptr);
  surfaceLibraryClose(lib);
}

namespace {

// Turns NaN and both infinities into 0: NaN fails v == v, and infinity minus infinity is NaN, not
// 0. A -0 passes unchanged, so its sign still reaches the range.
float finite0(float v) { return v == v && v - v == 0 ? v : 0.0f; }

// The range of one row-major scan of a float image, as the conversion's reference.
void scanRange(const float *image, size_t pixels, int channels, float min[3], float max[3]) {
  // Channels the image does not have keep 1e30 and -1e30. The memcmp on these arrays covers all
  // three floats, so a bake must leave the same values there.
  for (int k = 0; k < 3; k++) {
    min[k] = 1e30f;
    max[k] = -1e30f;
  }
  for (size_t i = 0; i < pixels; i++)
    for (int k = 0; k < channels && k < 3; k++) {
      float v = finite0(image[i * (size_t)channels + (size_t)k]);
      // The strict comparison keeps the first of equal values. As -0 < +0 is false, the zero met
      // first in row order also decides the sign.
      if (v < min[k]) min[k] = v;
      if (v > max[k]) max[k] = v;
    }
}

// A copy of what a pool job made, so the job can be freed before the comparison. image holds the
// raw floats, channels of them per pixel, and rgba four bytes per pixel.
struct PooledBake {
  std::vector<unsigned char> rgba;
  std::vector<float> image;
  float min[3], max[3];
  int channels;
};

// Runs one bake through the pool and polls its done flag before reading any result. On failure
// rgba comes back empty, which the caller's size check catches.
PooledBake bakePooled(SurfaceLibrary *lib, int material, int node, int w, int h) {
  PooledBake out = {};
  char error[SURFACE_ERROR_SIZE];
  SurfaceProgram *p = surfaceProgramBuild(&lib->gen.materials[material], node, 0, 1, error);
  EXPECT_NE(p, nullptr) << error;
  if (!p) return out;
  out.channels = p->outputChannels;
  SurfaceBakeJob *job = surfacePoolStart(p, w, h, error);
  EXPECT_NE(job, nullptr) << error;
  if (!job) {
    // When no job was started the program still belongs to the caller; after a good start only the
    // job is freed.
    surfaceProgramFree(p);
    return out;
  }
  while (!atomicLoad(&job->done)) Sleep(0);
  out.rgba.assign(job->rgba, job->rgba + (size_t)w * (size_t)h * 4);
  out.image.assign(job->image, job->image + (size_t)w * (size_t)h * (size_t)out.channels);
  memcpy(out.min, job->min, sizeof out.min);
  memcpy(out.max, job->max, sizeof out.max);
  surfaceJobFree(job);
  return out;
}

// Pooled and one-thread bakes of a node agree byte for byte, and their ranges, bit for bit, are
// those of one scan of the picture.
void expectPooledAsOneThread(SurfaceLibrary *lib, int m, int node, int w, int h) {
  const SurfaceMaterial *mat = &lib->gen.materials[m];
  // node must be a real index here, as the name is read from nodes[node]; -1 for the output does
  // not work.
  std::string what = std::string(mat->name) + "." + mat->nodes[node].name + " " + std::to_string(w) + "x" +
                     std::to_string(h);
  PooledBake pooled = bakePooled(lib, m, node, w, h);
  // This ASSERT leaves only the helper, so the calling test goes on with its next size.
  ASSERT_EQ(pooled.rgba.size(), (size_t)w * (size_t)h * 4) << what;
  std::vector<unsigned char> one((size_t)w * (size_t)h * 4, 0xEE);
  SurfaceBakeRequest req = request(m, w, h, node);
  SurfaceBakeResult res;
  ASSERT_EQ(surfaceBakeNow(lib, &req, w, h, one.data(), &res), 0) << what << ": " << (res.error ? res.error : "");
  size_t differ = 0;
  for (size_t i = 0; i < one.size(); i++) differ += one[i] != pooled.rgba[i];
  EXPECT_EQ(differ, 0u) << what;
  float min[3], max[3];
  scanRange(pooled.image.data(), (size_t)w * (size_t)h, pooled.channels, min, max);
  // Compared as bytes because == takes +0 and -0 as equal.
  EXPECT_EQ(memcmp(pooled.min, min, sizeof min), 0) << what << ": min " << pooled.min[0] << ", scanned " << min[0];
  EXPECT_EQ(memcmp(pooled.max, max, sizeof max), 0) << what << ": max " << pooled.max[0] << ", scanned " << max[0];
  EXPECT_EQ(memcmp(res.min, min, sizeof min), 0) << what << ": one-thread min " << res.min[0];
  EXPECT_EQ(memcmp(res.max, max, sizeof max), 0) << what << ": one-thread max " << res.max[0];
}

}  // namespace

TEST(SurfaceBakePool, PooledBakesEqualOneThreadBakes) {
  TempFile file(demoText());
  SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
  ASSERT_STREQ(surfaceLastError(lib), "");
  // One pixel, one whole tile, partial tiles right and below, and many tiles.
  const int sizes[][2] = {{1, 1}, {64, 64}, {65, 3}, {130, 66}, {200, 129}};
  // With 64-pixel tiles, 65x3 adds a second tile one pixel wide, and 200x129 makes 4 * 3 = 12
  // tiles.
  for (int m = 0; m < surfaceMaterialCount(lib); m++)
    for (int n = 0; n < surfaceNodeCount(lib, m); n++)
      for (const auto &size : sizes) expectPooledAsOneThread(lib, m, n, size[0], size[1]);
  surfaceLibraryClose(lib);
}

TEST(SurfaceBakePool, ARangeOfZerosTakesTheSignThatShowsFirstInThePicture) {
  // v is +0 in a strip at the top of the second tile, -0 in the lower part of the first tile and
  // 0.5 elsewhere: the picture's first zero is +0 while the first tile holds only -0.
  // The coordinates count pixels from the corner, the variant's offset taken back out.
  auto text = [](float ox, float oy) {
    char t[512];
    // At pixel (80, 2) a is 1 and b is 0, so v = 0 * 0.5 * 1 = +0. At (10, 30) b is 1, so v = 0 *
    // 0.5 * -1 = -0.
    snprintf(t, sizeof t,
             "material m {\n coord c unit=1 offsetX=%.1f offsetY=%.1f\n"
             " math a \"step(78, c.x) * (1 - step(5, c.y))\"\n"
             " math b \"(1 - step(50, c.x)) * step(20, c.y)\"\n"
             " math v \"(1 - a - b) * 0.5 * (1 - 2 * b)\"\n"
             " output color=#808080 height=v\n}\n",
             (double)-ox, (double)-oy);
    return std::string(t);
  };
  TempFile file(text(0, 0), "zeros.mat");
  SurfaceLibrary *lib = surfaceLibraryOpen(file.path.c_str());
  ASSERT_STREQ(surfaceLastError(lib), "");
  char error[SURFACE_ERROR_SIZE];
  // This program is built only for its ox and oy. The file is then written again with their whole
  // parts negated and reloaded, which puts the strips at the intended pixels.
  SurfaceProgram *p = surfaceProgramBuild(&lib->gen.materials[0], lib->gen.materials[0].outputNode, 0, 1, error);
  ASSERT_NE(p, nullptr) << error;
  testWriteText(file.path, text(floorf(p->ox), floorf(p->oy)));
  surfaceProgramFree(p);
  surfaceReload(lib);
  ASSERT_STREQ(surfaceLastError(lib), "");
  int node = surfaceMaterialNodeFind(&lib->gen.materials[0], "v");
  const int W = 130, H = 70;
  PooledBake pooled = bakePooled(lib, 0, node, W, H);
  ASSERT_EQ(pooled.channels, 1);
  int plus = 0, minus = 0, firstTileMinus = 0, firstTilePlus = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      float v = pooled.image[(size_t)y * W + (size_t)x];
      // Zeros of both signs get past this line, as -0 != 0 is false; signbit tells them apart.
      if (v != 0) continue;
      (signbit(v) ? minus : plus)++;
      if (x < 64 && y < 64) (signbit(v) ? firstTileMinus : firstTilePlus)++;
    }
  // Makes sure the picture has the layout the test is about: row order meets +0 first, while
  // taking the first tile before the second would meet -0.
  ASSERT_GT(plus, 0);
  ASSERT_GT(firstTileMinus, 0);
  ASSERT_EQ(firstTilePlus, 0);
  EXPECT_EQ(pooled.min[0], 0.0f);
  // The comparison with 0.0f accepts -0 as well, so the sign needs a check of its own.
  EXPECT_FALSE(signbit(pooled.min[0]));
  expectPooledAsOneThread(lib, 0, node, W, H);
  surfaceLibraryClose(lib);
}

namespace {

// Writes a PNG only when the environment variable names a folder, else returns false. The first
// test ignores the result, so a picture that could not be saved does not fail it.
bool savePng(const std::string &name, const std::vector<unsigned char> &px, int w, int h) {
  const char *dir = getenv("KVT_UI_PNG_DIR");
  if (!dir || !*dir) return false;
  return pngSave((std::string(dir) + "\\" + name + ".png").c_str(), w, h, 4, px.data()) != 0;
}

}  // namespace
