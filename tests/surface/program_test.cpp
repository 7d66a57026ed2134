/*
 * Feeds short material texts through parsing, checking, compiling and building, then compares the
 * resulting program with expected values: folded constants, instructions, margins and hash, or the
 * error message. Built runs that whole path in its constructor and releases the results in its
 * destructor, so a test just looks at p and error. The expected messages carry line numbers of the
 * generated text, so a line added to a wrapper text shifts them. The noise test calls the noise
 * functions directly, without a program.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "surface/material.h"
#include "surface/nodes.h"
#include "surface/program.h"
#include "testkit.h"

namespace {

// Holds a parsed text and the program built from it. After a failure p is null and error has the
// reason, so tests look at p before reading the program. The destructor releases both, so
// instances are constructed in place: a copy would release the same pointers again.
struct Built {
  SurfaceGeneration gen = {};
  SurfaceProgram *p = nullptr;
  char error[SURFACE_ERROR_SIZE] = "";
  // Material "m" of the text, node `node` (the output node when empty).
  Built(const std::string &text, const char *node = "", int variant = 0, float scale = 1) {
    // The generation gets its own copy because the argument is often a temporary that is gone once
    // the constructor returns.
    gen.text = strdup(text.c_str());
    gen.size = text.size();
    // The steps depend on each other in this order, and the first one that fails skips the rest
    // and leaves p null.
    if (blockDocParse(&gen.doc, gen.text, gen.size) != 0 || surfaceFileCheck(&gen.doc, "t", error, sizeof error) != 0 ||
        surfaceMaterialsMake(&gen) != 0) {
      snprintf(error, sizeof error, "not compiled: %s", gen.doc.error);
      return;
    }
    for (int i = 0; i < gen.count; i++) surfaceMaterialCompile(&gen, i);
    const SurfaceMaterial *m = &gen.materials[gen.count - 1];
    // A named node can be built even if the output does not refer to it, as with the math node of
    // withMath.
    int n = *node ? surfaceMaterialNodeFind(m, node) : m->outputNode;
    p = surfaceProgramBuild(m, n, variant, scale, error);
  }
  ~Built() {
    // p is still null here after a failed build.
    surfaceProgramFree(p);
    surfaceGenerationFree(&gen);
  }
};

std::string withMath(const std::string &expr, const std::string &extra = "") {
  return "material m {\n param lo 0.1\n perlin tone\n perlin col channels=3\n" + extra + " math e \"" + expr +
         "\"\n output color=#808080\n}\n";
}

}  // namespace

TEST(SurfaceExpression, FoldedValues) {
  // Invalid arithmetic yields 0 here: 8 / 0, sqrt(-1) and a negative base with a fractional
  // exponent. With swapped limits, clamp tests the lower one first and stops there: clamp(0.5, 1,
  // 0) is below 1 and gives 1, while clamp(2, 1, 0) passes that test, exceeds 0 and gives 0. The
  // param lo counts as a constant, so lo * 2 folds to 0.2.
  struct Case {
    const char *expr;
    float value;
  } cases[] = {
      {"2 + 3 * 4", 14},        {"(2 + 3) * 4", 20},     {"-2 * 3", -6},          {"8 / 0", 0},
      {"1 - - 1", 2},           {"pow(-8, 1.0/3)", 0},   {"sqrt(-1)", 0},         {"sign(0)", 0},
      {"step(0.5, 0.5)", 1},    {"clamp(1.5)", 1},       {"clamp(0.2, 0, 0.1)", 0.1f}, {"clamp(0.5, 1, 0)", 1},
      {"clamp(2, 1, 0)", 0},    {"smoothstep(0.5, 0.5, 0.5)", 1}, {"lo * 2", 0.2f},     {"+ 3", 3},
      {"min(2, 1) + max(2, 5)", 6}, {"mix(0, 10, 0.25)", 2.5f}, {"fract(2.25) + floor(1.5)", 1.25f},
      {"abs(-3) + cos(0) + sin(0)", 4},
  };
  for (const Case &c : cases) {
    Built b(withMath(c.expr), "e");
    // A fatal check, because the lines below read through b.p.
    ASSERT_NE(b.p, nullptr) << c.expr << ": " << b.error;
    // Buffer -1 means that the result is no field but the constant in output.c.
    EXPECT_EQ(b.p->output.buffer, -1) << c.expr << " folds";
    EXPECT_EQ(b.p->instrCount, 0) << c.expr << " emits nothing";
    EXPECT_NEAR(b.p->output.c[0], c.value, 1e-6) << c.expr;
  }
}

TEST(SurfaceExpression, Messages) {
  std::string long130(130, 'n');
  struct Case {
    std::string expr;
    // A leading '~' asks for a search of the remaining text within the message instead of a full
    // comparison.
    std::string error;
  } cases[] = {
      {"mix(tone, 1)", "line 5: mix() takes 3 arguments, got 2"},
      {"clamp(tone, 1)", "line 5: clamp() takes 1 arguments, got 2"},
      {"min(tone, 1, 2, 3)", "line 5: too many arguments to min()"},
      {"Sin(tone)", "line 5: unknown function 'Sin' in \"Sin(tone)\""},
      {"tone .x", "line 5: unexpected '.' in \"tone .x\""},
      {"2x", "line 5: unexpected 'x' in \"2x\""},
      {"", "line 5: unexpected ' ' in \"\""},
      {"(1 + 2", "line 5: missing ')' in \"(1 + 2\""},
      {"min(1, 2", "line 5: missing ')' after the arguments of min()"},
      {"+ -tone", "line 5: unexpected '-' in \"+ -tone\""},
      {"col * 2", "line 5: 'col' has 3 channels where one is needed, use one of: col.x, col.y, col.z"},
      {"tone.y", "line 5: 'tone' has no output 'y'"},
      {"nothing + 1", "line 5: 'nothing' is neither an output name nor a param of this material"},
      {"lo.x", "line 5: 'lo.x' is neither an output name nor a param of this material"},
      {"e + 1", "line 5: 'e' depends on itself"},
      {long130, "~'" + std::string(127, 'n') + "' is neither"},  // cut to 127, the rest follows the name
      {std::string(300, '-') + "tone", "line 5: an expression may nest at most 256 deep"},
      {std::string(300, '(') + "1" + std::string(300, ')'), "line 5: an expression may nest at most 256 deep"},
  };
  for (const Case &c : cases) {
    Built b(withMath(c.expr), "e");
    EXPECT_EQ(b.p, nullptr) << c.expr;
    if (c.error[0] == '~') {
      EXPECT_NE(std::string(b.error).find(c.error.substr(1)), std::string::npos) << c.expr << ": " << b.error;
      continue;
    }
    // The message buffer holds SURFACE_ERROR_SIZE - 1 characters and a terminator, so a longer
    // expectation is cut at the same place. This matters for the rows with 300 signs or
    // parentheses, if their messages quote the expression.
    std::string want = c.error;
    if (want.size() > SURFACE_ERROR_SIZE - 1) want = want.substr(0, SURFACE_ERROR_SIZE - 1);
    EXPECT_EQ(std::string(b.error), want) << c.expr;
  }
}

// The per-pixel and the folding evaluator are not interchangeable: operation 15 on 0.5, 1, 0 gives
// 0 in one and 1 in the other. Using one for both would change results.
TEST(SurfaceExpression, PerPixelAndFoldedArithmeticDiffer) {
  // The two columns differ exactly where the table says.
  EXPECT_EQ(surfaceMathPixel(15, 0.5f, 1, 0), 0.0f);
  EXPECT_EQ(surfaceMathFold(15, 0.5f, 1, 0), 1.0f);
  EXPECT_EQ(surfaceMathPixel(17, 0.5f, 0.5f, 0.5f), 0.0f);
  EXPECT_EQ(surfaceMathFold(17, 0.5f, 0.5f, 0.5f), 1.0f);
  EXPECT_EQ(surfaceMathPixel(20, 1, 2, 3), 0.0f);
  // A field operand emits an instruction with the opcode.
  Built b(withMath("tone * 0.5 + 0.25"), "e");
  ASSERT_NE(b.p, nullptr) << b.error;
  // At least the noise, the multiplication and the addition. The multiplication is second to last
  // because the addition reads its result. The check also keeps the index instrCount - 2 valid.
  ASSERT_GE(b.p->instrCount, 3);
  EXPECT_EQ(b.p->instrs[b.p->instrCount - 1].kind, KIND_MATH);
  EXPECT_EQ(b.p->instrs[b.p->instrCount - 1].mode, 0);
  EXPECT_EQ(b.p->instrs[b.p->instrCount - 2].mode, 2);
}

TEST(SurfaceProgram, BuildMessagesAndBindings) {
  struct Case {
    std::string body;  // nodes of material m before its output
    const char *node, *error;
  } cases[] = {
      {" perlin tone\n warp w by=tone.x\n", "w", "line 3: by= of 'w' needs a three channel output such as coord or warp"},
      {" perlin tone channels=3\n warp w by=tone\n", "w", ""},
      {" perlin tone\n levels l in=tone inLow=\"tone\"\n", "l",
       "line 3: inLow= of 'l' must be the same everywhere, it cannot follow a field"},
      {" perlin tone\n blend b2 base=#000000 color=#ffffff mode=burn\n", "b2",
       "line 3: mode= of 'b2' must be one of normal|multiply|screen|overlay|add|darken|lighten"},
      {" math a \"a + 1\"\n", "a", "line 2: 'a' depends on itself"},
      {" math a\n", "a", "line 2: 'a' needs an expression, for example: math a \"tone * 0.5\""},
      {" warp w\n", "w", "line 2: 'warp w' needs by="},
      {" perlin tone channels=2\n", "tone", "line 2: channels= of 'tone' must be 1 or 3"},
      {" perlin tone\n blur bl in=tone radius=-1\n", "bl", "line 3: radius of 'bl' cannot be negative"},
      {" perlin tone\n blur bl in=tone radius=1e9\n", "bl", "line 3: radius of 'bl' may be at most 1024"},
      {" pixelDistance d in=0.5\n", "d", "line 2: pixelDistance needs a field that changes across the image, 'd' is constant"},
      {" blend b2 base=#12345 color=1\n", "b2", "line 2: '#12345' is not a color, write \"#rrggbb\""},
      {" perlin tone\n blend b2 base=tone color=1\n", "b2", "line 3: base= of 'b2' needs a color"},
      {" rotate r in=3\n", "r", "line 2: in= of 'r' must name a coordinate output"},
      {" gradientMap g in=0.5 {\n  stop 0 x\n }\n", "g", "line 3: a gradientMap child must be: stop <position> \"#rrggbb\""},
      {" cells c\n math m \"c.f2 + c.edge\"\n", "m", ""},
      {" cells c\n math m \"c.nope\"\n", "m", "line 3: 'c' has no output 'nope'"},
  };
  for (const Case &c : cases) {
    Built b("material m {\n" + c.body + " output color=#808080\n}\n", c.node);
    // A row that must build checks p, and a failing row checks the message alone.
    if (!*c.error) EXPECT_NE(b.p, nullptr) << c.body << ": " << b.error;
    else EXPECT_STREQ(b.error, c.error) << c.body;
  }
}

TEST(SurfaceProgram, SharedCoordinateStopsAprons) {
  Built shared("material m {\n perlin tone\n ridge r\n math s \"tone + r\"\n output color=#808080\n}\n", "s");
  ASSERT_NE(shared.p, nullptr) << shared.error;
  int coords = 0;
  for (int i = 0; i < shared.p->instrCount; i++) coords += shared.p->instrs[i].kind == KIND_COORD;
  EXPECT_EQ(coords, 1) << "one implicit coordinate for both";
  // Index 1 relies on the coordinate being emitted first, ahead of the noise that reads it.
  EXPECT_NEAR(shared.p->instrs[1].num[7], 1.0f / 256.0f, 1e-9) << "the noise sees the coordinate's scale";

  // The stops are written as 1, 0.5 red, 0, 0.5 green and must come out sorted by position. The
  // sort has to be stable: swapping the two at 0.5 would reverse the hard edge between red and
  // green.
  Built stops("material m {\n gradientMap g in=0.5 {\n  stop 1 #ffffff\n  stop 0.5 \"#ff0000\"\n  stop 0 0.2\n"
              "  stop 0.5 #00ff00\n }\n output color=g\n}\n",
              "g");
  ASSERT_NE(stops.p, nullptr) << stops.error;
  ASSERT_EQ(stops.p->stopCount, 4);
  EXPECT_EQ(stops.p->stops[0].position, 0.0f);
  EXPECT_EQ(stops.p->stops[1].r, 1.0f) << "two stops at 0.5 keep their written order";
  EXPECT_EQ(stops.p->stops[2].g, 1.0f);
  EXPECT_EQ(stops.p->stops[3].position, 1.0f);
  EXPECT_EQ(stops.p->displayMode, 0);

  // The material also contains d, but bl does not read it, so it adds nothing to the apron of a
  // program built for bl.
  Built apron("material m {\n perlin tone\n blur bl in=tone radius=3\n pixelDistance d in=bl\n output color=#808080\n}\n",
              "bl");
  ASSERT_NE(apron.p, nullptr) << apron.error;
  EXPECT_EQ(apron.p->apron, 3) << "a box of radius 3 reads 3 pixels across and 3 down";
  Built apron2("material m {\n perlin tone\n blur bl in=tone radius=3\n pixelDistance d in=bl\n output color=#808080\n}\n",
               "d");
  ASSERT_NE(apron2.p, nullptr) << apron2.error;
  // The blur's 3 pixels plus 1 that pixelDistance reads around its own.
  EXPECT_EQ(apron2.p->apron, 4);
  // Each instruction's margin: how far around the tile its readers look.
  for (int i = 0; i < apron2.p->instrCount; i++) {
    const SurfaceInstr &in = apron2.p->instrs[i];
    // Margins grow from the result back to the sources. The result d needs 0, the blur 1 because d
    // reads one pixel beyond, and the noise 1 + 3 = 4 because the blur reads three beyond that.
    // The coordinate is read at the noise's own pixels and stays at 4.
    int want = in.kind == KIND_PERLIN || in.kind == KIND_COORD ? 4 : in.kind == KIND_BLUR ? 1 : 0;
    EXPECT_EQ(in.margin, want) << "instruction " << i << " of kind " << in.kind;
  }
  EXPECT_EQ(apron2.p->displayMode, 1);
}

TEST(SurfaceProgram, VariantsAndHash) {
  const std::string text = "material m {\n perlin tone\n output color=#808080 height=tone\n}\n";
  // v0 and v0b come from separate generations, so their equal hashes show that no memory address
  // enters the hash.
  Built v0(text, "", 0), v0b(text, "", 0), v1(text, "", 1), s2(text, "", 0, 2);
  ASSERT_TRUE(v0.p && v0b.p && v1.p && s2.p);
  EXPECT_EQ(surfaceProgramHash(v0.p), surfaceProgramHash(v0b.p));
  EXPECT_NE(surfaceProgramHash(v0.p), surfaceProgramHash(v1.p));
  EXPECT_NE(surfaceProgramHash(v0.p), surfaceProgramHash(s2.p));
  EXPECT_NE(v0.p->seed, v1.p->seed);
  EXPECT_TRUE(v0.p->ox >= 0 && v0.p->ox < 512 && v1.p->oz >= 0 && v1.p->oz < 512);
  EXPECT_NE(v0.p->ox, v1.p->ox);
  EXPECT_EQ(v0.p->displayMode, 0);
  // The output node with a height needs one pixel around the tile although nothing here blurs.
  EXPECT_EQ(v0.p->apron, 1);
}

TEST(SurfaceProgram, DeepNodeChainFailsInsteadOfRecursing) {
  std::string text = "material m {\n perlin n0\n";
  // Each node reads the one before it, so n2999 lies far beyond the limit of 256 nodes.
  for (int i = 1; i < 3000; i++) text += " math n" + std::to_string(i) + " \"n" + std::to_string(i - 1) + " + 1\"\n";
  text += " output color=#808080 height=n2999\n}\n";
  Built b(text);
  EXPECT_EQ(b.p, nullptr);
  EXPECT_NE(std::string(b.error).find("is reached through more than 256 nodes"), std::string::npos) << b.error;
}

TEST(SurfaceNoise, KernelAndCalibration) {
  float x[8], y[8], z[8], v[8];
  // Whole numbers on all three axes, negative ones included, are lattice points.
  for (int i = 0; i < 8; i++) {
    x[i] = (float)i;
    y[i] = 2.0f;
    z[i] = -3.0f;
  }
  surfaceNoise8(x, y, z, 7, v);
  for (float f : v) EXPECT_EQ(f, 0.0f) << "gradient noise is 0 on lattice points";
  // Up to 8e30, still finite as a float but far outside the range of a 32-bit integer.
  for (int i = 0; i < 8; i++) x[i] = 1e30f * (float)(i + 1);
  x[7] = NAN;
  surfaceNoise8(x, y, z, 7, v);
  for (float f : v) EXPECT_TRUE(isfinite(f)) << "huge and NaN coordinates stay finite";
  // Calibration runs before the amplitude is read.
  surfaceNoiseCalibrate();
  float a = surfaceNoiseAmplitude();
  EXPECT_GT(a, 0.5f);
  EXPECT_LT(a, 4.0f);
  // This hash consists of xor-shifts and multiplications, which map 0 to 0.
  EXPECT_EQ(surfaceLowbias32(0), 0u);
}
