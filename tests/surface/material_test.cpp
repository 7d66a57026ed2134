/*
 * Compiles material files from strings and checks the messages and the resulting nodes and params.
 * Compiled runs the stages in order: parse, file check, making the materials, then compiling each
 * one. A fault in the first two stages ends the run and lands in fileError, while a fault inside
 * one material stays in that material's own error and leaves rc at 0. The tests follow that split:
 * first file rules, then messages per material, then inheritance through extends and the limit on
 * its length.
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

// A file's text compiled as the library does it; every material compiled in file order.
struct Compiled {
  SurfaceGeneration gen = {};
  char fileError[512] = "";
  // Stays -1 unless every stage up to the compile loop succeeds.
  int rc = -1;
  explicit Compiled(const std::string &text) {
    // The copy gets a terminating zero that gen.size does not count.
    gen.text = (char *)malloc(text.size() + 1);
    memcpy(gen.text, text.data(), text.size());
    gen.text[text.size()] = 0;
    gen.size = text.size();
    if (blockDocParse(&gen.doc, gen.text, gen.size) != 0) {
      snprintf(fileError, sizeof fileError, "%s", gen.doc.error);
      return;
    }
    if (surfaceFileCheck(&gen.doc, "m.txt", fileError, sizeof fileError) != 0) return;
    if (surfaceMaterialsMake(&gen) != 0) return;
    // The result is not looked at here, because a material that fails keeps its message in its
    // error field and the others still compile.
    for (int i = 0; i < gen.count; i++) surfaceMaterialCompile(&gen, i);
    rc = 0;
  }
  // Runs after an early return as well, when gen may be only partly filled. It starts zeroed for
  // that reason.
  ~Compiled() { surfaceGenerationFree(&gen); }
  // The pointer is into gen, so it is good only while this Compiled lives. An unknown name gives
  // null.
  SurfaceMaterial *find(const char *name) {
    for (int i = 0; i < gen.count; i++)
      if (strcmp(gen.materials[i].name, name) == 0) return &gen.materials[i];
    return nullptr;
  }
};

// The one output node a material must have. It starts with a newline so that it can follow an
// opening brace or a node's line without shifting the line numbers before it.
const char *kOut = "\n  output color=#808080\n";

}  // namespace

TEST(SurfaceMaterial, FileRules) {
  struct Case {
    const char *text, *error;
  } cases[] = {
      {"material a {\n output color=1\n}\nthing b\n", "m.txt:4: only material blocks may stand at the top of the file, found 'thing'"},
      {"material \"a\" { }", "m.txt:1: a material needs one name, for example: material marble { ... }"},
      {"material a b", "m.txt:1: a material needs one name, for example: material marble { ... }"},
      {"material a\n\nmaterial a\n", "m.txt:3: material 'a' is defined twice"},
  };
  for (const Case &c : cases) {
    // These faults concern the file as a whole, so only fileError is checked. For a duplicate the
    // line is that of the second definition, 3 in the last row.
    Compiled m(c.text);
    EXPECT_STREQ(m.fileError, c.error) << c.text;
  }
}

TEST(SurfaceMaterial, CompileMessages) {
  struct Case {
    // Rows about an unknown property append kOut, so that a missing output cannot be what gets
    // reported. Rows such as "bogus t" have no output and still expect the node's own fault, which
    // therefore comes before the output count.
    std::string text;
    // In the cycle a names the cycle, being compiled first, and b only reports that its parent has
    // errors. A parent may also stand later in the file, as the rows where b extends a later a
    // show.
    const char *material, *error;  // "" compiles cleanly
  } cases[] = {
      {std::string("material a {") + kOut + "}", "a", ""},
      {"material a {\n}", "a", "line 1: a material needs exactly one output node, 'a' has 0"},
      {"material a {\n output o1 color=1\n output o2 color=1\n}", "a", "line 1: a material needs exactly one output node, 'a' has 2"},
      {"material a {\n output color=1\n output color=2\n}", "a", ""},
      {"material a extends=b\nmaterial b extends=a\n", "a", "line 1: 'a' extends itself through a cycle"},
      {"material a extends=b\nmaterial b extends=a\n", "b", "line 2: the material it extends, 'a', has errors"},
      {std::string("material b extends=a\nmaterial a {") + kOut + "}", "b", ""},
      {std::string("material b extends=\"a\"\nmaterial a {") + kOut + "}", "b", ""},
      {"material b extends=zz", "b", "line 1: extends names 'zz', which is not a material in this file"},
      {"material b extends=3", "b", "line 1: extends names '?', which is not a material in this file"},
      {std::string("material b base=a {") + kOut + "}", "b", "line 1: unknown material property 'base', only extends exists"},
      {"material a {\n param 1.2\n}", "a", "line 2: a param needs a name and one number, for example: param scale 1.2"},
      {"material a {\n param s x\n}", "a", "line 2: a param needs a name and one number, for example: param scale 1.2"},
      {"material a {\n param s 1 min=x\n}", "a", "line 2: param 's': 'min' must be a number"},
      {"material a {\n param s 1 step=2\n}", "a", "line 2: param 's': unknown property 'step', only min and max exist"},
      {"material a {\n bogus t\n}", "a", "line 2: unknown operation 'bogus'"},
      {"material a {\n perlin \"t\"\n}", "a", "line 2: 'perlin' needs an output name first, for example: perlin tone"},
      {"material a {\n perlin t 3\n}", "a", "line 2: 'perlin t' has values without a property name"},
      {"material a {\n math m \"a\" \"b\"\n}", "a", "line 2: 'math m' has values without a property name"},
      {std::string("material a {\n hash h seed=1") + kOut + "}", "a", "line 2: 'hash' has no property 'seed'"},
      {std::string("material a {\n perlin t freq=1") + kOut + "}", "a", "line 2: 'perlin' has no property 'freq'"},
      {std::string("material a {\n math m \"1\" other=2") + kOut + "}", "a", "line 2: 'math' has no property 'other'"},
      {std::string("material a {\n param p 1\n perlin p") + kOut + "}", "a", "line 2: 'p' is both a param and an output name"},
  };
  for (const Case &c : cases) {
    Compiled m(c.text);
    // Even the rows with errors need rc 0 here, since a bad material is not a bad file.
    ASSERT_EQ(m.rc, 0) << c.text << ": " << m.fileError;
    SurfaceMaterial *mat = m.find(c.material);
    ASSERT_NE(mat, nullptr) << c.text;
    EXPECT_STREQ(mat->error, c.error) << c.text;
  }
}

TEST(SurfaceMaterial, ParamRangesAndInheritance) {
  Compiled m(std::string("material a {\n param scale 1.2\n param tilt -2\n param zero 0\n param big 1 min=5\n") +
             " perlin tone frequency=4 octaves=3\n math mm \"tone * 2\"" + kOut + "}\n" +
             "material b extends=a {\n perlin tone frequency=8\n param tilt 3\n}\n" +
             "material c extends=a {\n ridge tone\n}\n");
  ASSERT_EQ(m.rc, 0) << m.fileError;
  SurfaceMaterial *a = m.find("a"), *b = m.find("b"), *c = m.find("c");
  ASSERT_STREQ(a->error, "");
  // Expected ranges when min and max are not both given: 1.2 gives 0 to 4 * 1.2 = 4.8, -2 gives -8
  // to 8, and 0 gives 0 to 1. For big, four times its value is 4, below its min of 5, so the max
  // becomes 5 + 1 = 6.
  struct Range {
    const char *name;
    float min, max;
  } ranges[] = {{"scale", 0, 4.8f}, {"tilt", -8, 8}, {"zero", 0, 1}, {"big", 5, 6}};
  for (const Range &r : ranges) {
    int p = surfaceMaterialParamFind(a, r.name);
    ASSERT_GE(p, 0) << r.name;
    EXPECT_FLOAT_EQ(a->params[p].min, r.min) << r.name;
    EXPECT_FLOAT_EQ(a->params[p].max, r.max) << r.name;
  }
  // The child changes one property and keeps the inherited ones; a redeclared param gets its own range.
  ASSERT_STREQ(b->error, "");
  const SurfaceNode &tone = b->nodes[surfaceMaterialNodeFind(b, "tone")];
  EXPECT_EQ(surfaceNodeProp(&tone, "frequency")->number, 8.0);
  EXPECT_EQ(surfaceNodeProp(&tone, "octaves")->number, 3.0);
  int tilt = surfaceMaterialParamFind(b, "tilt");
  // The index of the declaring material in file order: a is 0, b is 1.
  EXPECT_EQ(b->params[tilt].declaredBy, 1);
  // Four times the child's own value 3, where the parent's tilt had a max of 8.
  EXPECT_FLOAT_EQ(b->params[tilt].max, 12.0f);
  EXPECT_EQ(surfaceMaterialNodeFind(b, "tone"), surfaceMaterialNodeFind(a, "tone")) << "a replaced node keeps its place";
  // Another kind under the same name drops the inherited properties.
  const SurfaceNode &ridge = c->nodes[surfaceMaterialNodeFind(c, "tone")];
  EXPECT_EQ(ridge.kind, KIND_RIDGE);
  // Neither frequency=4 nor octaves=3 of the perlin node may survive the change of kind.
  EXPECT_EQ(ridge.propCount, 0);
  // The parent is untouched by its children.
  EXPECT_EQ(surfaceNodeProp(&a->nodes[surfaceMaterialNodeFind(a, "tone")], "frequency")->number, 4.0);
}

TEST(SurfaceMaterial, LongExtendsChainFailsInsteadOfRecursing) {
  std::string text;
  for (int i = 0; i < 2000; i++) text += "material m" + std::to_string(i) + " extends=m" + std::to_string(i + 1) + "\n";
  text += std::string("material m2000 {") + kOut + "}\n";
  Compiled m(text);
  ASSERT_EQ(m.rc, 0);
  // Compiling m0 walks up its parents. m0 to m63 make 64 materials, so m64 is one too many and
  // takes the limit's message, and those below it only report a failed parent.
  EXPECT_STREQ(m.find("m0")->error, "line 1: the material it extends, 'm1', has errors");
  EXPECT_STREQ(m.find("m64")->error, "line 65: extends chains may be at most 64 materials long");
  // Its chain ends at m2000 after ten steps, well within the limit, and its output node is
  // inherited from there.
  EXPECT_STREQ(m.find("m1990")->error, "");
}
