/*
 * Tests the calls that edit a theme's layer trees: append, reorder, remove, duplicate, import,
 * fork and replace. Layers live in one array per theme and link to each other by index, with -1
 * for none, so an edit can renumber or move them. The tests therefore look layers up by name,
 * print the trees as text with shapes() to compare the structure, and then walk the links with
 * checkInvariants() to compare them with the stored counts. Most start from the small two-skin
 * fixture() and free the theme at the end.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/string_util.h"
#include "ui/skin_edit.h"
#include "ui/theme.h"

namespace {

// Returns the first match in pool order, so with duplicated names the lower index wins. Use the
// result before the next edit: compaction can give the layer another index.
int byName(const Theme *t, const char *name) {
  for (int i = 0; i < t->layerCount; i++)
    if (strcmp(t->layers[i].name, name) == 0) return i;
  return -1;
}

// A null anchor puts the layer first among its siblings; otherwise it goes right after the anchor.
// A name that isn't found becomes -1, the same as passing null, so a misspelled parent adds a
// root. The result is negative on failure.
int add(Theme *t, const char *skin, const char *parent, const char *anchor, const char *name) {
  SkinLayer tmpl;
  skinLayerInit(&tmpl, -1);
  strCopy(tmpl.name, name, sizeof(tmpl.name));
  return skinLayerAppend(t, skin, parent ? byName(t, parent) : -1, anchor ? byName(t, anchor) : -1, &tmpl);
}

void addSkin(Theme *t, const char *name) {
  // Registers the skin first and then rebuilds the lookup, before add() refers to the skin by
  // name.
  skinRegistryFindOrAdd(t, nullptr, name);
  themeRebuildSkinLookup(t);
}

// Skins "s": A(A1 A2) B and "t": T.
Theme *fixture() {
  // B is added before A because an append without an anchor goes to the front; this gives the
  // order A B. A2 names A1 as its anchor to come after it.
  Theme *t = themeNew();
  themeClear(t);
  addSkin(t, "s");
  addSkin(t, "t");
  add(t, "s", nullptr, nullptr, "B");
  add(t, "s", nullptr, nullptr, "A");
  add(t, "s", "A", nullptr, "A1");
  add(t, "s", "A", "A1", "A2");
  add(t, "t", nullptr, nullptr, "T");
  return t;
}

// "name(children) sibling" for a chain.
std::string shape(const Theme *t, int first) {
  std::string out;
  // n bounds the walk by the pool size, so a sibling chain that loops still ends. Children are
  // printed by the recursive call before the next sibling.
  for (int i = first, n = 0; i >= 0 && n < t->layerCount; i = t->layers[i].nextSibling, n++) {
    if (!out.empty()) out += " ";
    out += t->layers[i].name;
    if (t->layers[i].firstChild >= 0) out += "(" + shape(t, t->layers[i].firstChild) + ")";
  }
  return out;
}

std::string shapes(const Theme *t) {
  std::string out;
  // Skins come in registry order, so the fixture reads "s:A(A1 A2) B;t:T;".
  for (int s = 0; s < t->skinCount; s++) out += std::string(t->skins[s].name) + ":" + shape(t, t->skins[s].firstRoot) + ";";
  return out;
}

// Counts match the links, every layer is in exactly one tree, parents point back; with
// contiguous, each skin occupies the pool depth-first in registry order.
void checkInvariants(const Theme *t, bool contiguous, const std::string &row) {
  // One mark per pool index, shared by all skins, so a layer reached a second time is noticed even
  // from another tree.
  std::vector<int> seen(t->layerCount, 0);
  int order = 0, total = 0;
  // A std::function, since the lambda has to call itself for the children. It returns the length
  // of one sibling chain, which the caller compares with the stored childCount or rootCount.
  std::function<int(int, int, int)> chain = [&](int first, int parent, int depth) {
    int n = 0;
    for (int i = first; i >= 0; i = t->layers[i].nextSibling, n++) {
      EXPECT_LT(i, t->layerCount) << row;
      // Stops at an index outside the pool or a layer already visited, so a damaged pool can't
      // cause a bad read or an endless walk.
      if (i >= t->layerCount || seen[i]++) return n;
      EXPECT_LT(depth, SKIN_MAX_DEPTH) << row;
      // order is the index expected next: a layer, then its children, then its next sibling. For
      // "s:A(A2 A1) B;t:T;" that is A 0, A2 1, A1 2, B 3, T 4.
      if (contiguous) EXPECT_EQ(i, order) << row << " layer " << t->layers[i].name;
      order++;
      total++;
      EXPECT_EQ(t->layers[i].parent, parent) << row << " layer " << t->layers[i].name;
      EXPECT_EQ(chain(t->layers[i].firstChild, i, depth + 1), t->layers[i].childCount) << row << " " << t->layers[i].name;
    }
    return n;
  };
  for (int s = 0; s < t->skinCount; s++) {
    // total runs on across skins, so the difference gives this skin's own layers: 4 for s and 1
    // for t in the fixture.
    int before = total;
    EXPECT_EQ(chain(t->skins[s].firstRoot, -1, 0), t->skins[s].rootCount) << row << " skin " << t->skins[s].name;
    EXPECT_EQ(total - before, t->skins[s].layerCount) << row << " skin " << t->skins[s].name;
  }
  // Only a contiguous pool is required to hold no layer outside the trees.
  if (contiguous) EXPECT_EQ(total, t->layerCount) << row;
}

// One edit on a fresh fixture. op returns a negative number when the edit is refused, after is the
// expected shapes() text, and compacted says that the call must leave the pool in depth-first
// order. Reorder and remove promise that; appends and copies don't.
struct EditRow {
  const char *what;
  std::function<int(Theme *)> op;
  bool ok;
  const char *after;
  bool compacted;
};

}  // namespace

TEST(SkinEdit, StructuralCallsKeepTheInvariants) {
  // Reorder takes the layer, its new parent (-1 for a root) and a position among the new siblings:
  // A1 moved to the roots at 1 lands between A and B. Refused rows repeat the fixture's text,
  // since a refused call must change nothing.
  const EditRow rows[] = {
      {"append first", [](Theme *t) { return add(t, "s", nullptr, nullptr, "N"); }, true,
       "s:N A(A1 A2) B;t:T;", false},
      {"append after anchor", [](Theme *t) { return add(t, "s", nullptr, "B", "N"); }, true,
       "s:A(A1 A2) B N;t:T;", false},
      {"append unknown skin", [](Theme *t) { return add(t, "x", nullptr, nullptr, "N"); }, false,
       "s:A(A1 A2) B;t:T;", false},
      {"append parent of another skin", [](Theme *t) { return add(t, "s", "T", nullptr, "N"); }, false,
       "s:A(A1 A2) B;t:T;", false},
      {"append anchor under another parent", [](Theme *t) { return add(t, "s", "A", "B", "N"); }, false,
       "s:A(A1 A2) B;t:T;", false},
      {"reorder past the end goes last",
       [](Theme *t) { return skinLayerReorder(t, byName(t, "B"), byName(t, "A"), 5); }, true, "s:A(A1 A2 B);t:T;",
       true},
      {"reorder to the front", [](Theme *t) { return skinLayerReorder(t, byName(t, "A2"), byName(t, "A"), 0); },
       true, "s:A(A2 A1) B;t:T;", true},
      {"reorder between", [](Theme *t) { return skinLayerReorder(t, byName(t, "A1"), -1, 1); }, true,
       "s:A(A2) A1 B;t:T;", true},
      {"reorder into its own child",
       [](Theme *t) { return skinLayerReorder(t, byName(t, "A"), byName(t, "A1"), 0); }, false,
       "s:A(A1 A2) B;t:T;", false},
      {"reorder into another skin", [](Theme *t) { return skinLayerReorder(t, byName(t, "B"), byName(t, "T"), 0); },
       false, "s:A(A1 A2) B;t:T;", false},
      {"remove a root with two children", [](Theme *t) { return skinLayerRemove(t, byName(t, "A")); }, true,
       "s:B;t:T;", true},
      {"remove a bad index", [](Theme *t) { return skinLayerRemove(t, 99); }, false, "s:A(A1 A2) B;t:T;", false},
      {"duplicate copies the subtree after the layer", [](Theme *t) { return skinLayerDuplicate(t, byName(t, "A")); },
       true, "s:A(A1 A2) A(A1 A2) B;t:T;", false},
      // The copy lands inside its own source: only the three source layers are copied.
      {"copy under its own child",
       [](Theme *t) { return skinLayerImport(t, "s", t, byName(t, "A"), byName(t, "A1"), -1); }, true,
       "s:A(A1(A(A1 A2)) A2) B;t:T;", false},
      {"copy into another skin",
       [](Theme *t) { return skinLayerImport(t, "t", t, byName(t, "A"), byName(t, "T"), -1); }, true,
       "s:A(A1 A2) B;t:T(A(A1 A2));", false},
      {"import with an anchor of another parent",
       [](Theme *t) { return skinLayerImport(t, "t", t, byName(t, "A"), -1, byName(t, "A1")); }, false,
       "s:A(A1 A2) B;t:T;", false},
      // A template inside the pool that the append moves.
      {"append from a template in a full pool",
       [](Theme *t) {
         while (t->layerCount < t->layerCapacity) add(t, "t", "T", nullptr, "F");
         // The pool is full, so this append has to grow it while the template points into the old
         // array. The template must be read before that memory goes away.
         int rc = skinLayerAppend(t, "s", -1, byName(t, "B"), &t->layers[byName(t, "A2")]);
         // Takes the filler layers away together with T, and the next line puts a bare T back, so
         // the result fits a short expected text.
         skinLayerRemove(t, byName(t, "T"));
         add(t, "t", nullptr, nullptr, "T");
         return rc;
       },
       true, "s:A(A1 A2) B A2;t:T;", false},
  };
  for (const EditRow &row : rows) {
    Theme *t = fixture();
    int before = t->layerCount;
    int rc = row.op(t);
    EXPECT_EQ(rc >= 0, row.ok) << row.what;
    EXPECT_EQ(shapes(t), row.after) << row.what;
    checkInvariants(t, row.compacted, row.what);
    if (!row.ok) EXPECT_EQ(t->layerCount, before) << row.what;
    if (row.compacted) {
      // Compacting a pool that is already in order has to keep it in order.
      skinCompactPool(t);
      checkInvariants(t, true, std::string(row.what) + " compacted again");
    }
    themeFree(t);
  }
}

// A goes together with A1 and A2, so both counts drop by 3: skin s from 4 to 1, the pool from 5 to
// 2. B is the one root left.
TEST(SkinEdit, RemoveLowersTheCountsBySubtree) {
  Theme *t = fixture();
  int skin = t->skins[0].layerCount, pool = t->layerCount;
  ASSERT_EQ(skinLayerRemove(t, byName(t, "A")), 0);
  EXPECT_EQ(t->skins[0].layerCount, skin - 3);
  EXPECT_EQ(t->layerCount, pool - 3);
  EXPECT_EQ(t->skins[0].rootCount, 1);
  themeFree(t);
}

// A chain C0 .. C1023 reaches the nesting cap; nothing may nest below it.
TEST(SkinEdit, NestingCap) {
  Theme *t = fixture();
  char name[16], prev[16] = "";
  // C0 becomes a root at depth 0 and each later layer a child of the one before, so C1023 sits at
  // depth 1023, the deepest allowed.
  for (int d = 0; d < SKIN_MAX_DEPTH; d++) {
    snprintf(name, sizeof(name), "C%d", d);
    ASSERT_GE(add(t, "t", d ? prev : nullptr, nullptr, name), 0) << d;
    strCopy(prev, name, sizeof(prev));
  }
  int pool = t->layerCount;
  EXPECT_LT(add(t, "t", "C1023", nullptr, "N"), 0);
  // Allowed: N becomes a sibling of C1023 at depth 1023, not a child of it.
  EXPECT_GE(add(t, "t", "C1022", "C1023", "N"), 0);
  // Height 1 (A with children) under depth 1022 would put the children at 1024.
  EXPECT_LT(skinLayerReorder(t, byName(t, "A"), byName(t, "C1022"), 0), 0);
  EXPECT_LT(skinLayerImport(t, "t", t, byName(t, "A"), byName(t, "C1022"), -1), 0);
  // One level higher fits: A lands at 1022 and its children at 1023.
  EXPECT_GE(skinLayerImport(t, "t", t, byName(t, "A"), byName(t, "C1021"), -1), 0);
  // The chain copied under its own third layer would nest 1024 below it.
  EXPECT_LT(skinLayerImport(t, "t", t, byName(t, "C0"), byName(t, "C2"), -1), 0);
  // Only N and the three copied layers were added; the refused calls left nothing behind.
  EXPECT_EQ(t->layerCount, pool + 1 + 3);
  checkInvariants(t, false, "cap");
  themeFree(t);
}

// A damaged pool whose root chain loops: every call returns.
TEST(SkinEdit, WalksEndOnALoopedChain) {
  Theme *t = fixture();
  // The roots of s now run A, B, A and so on. Returning at all is part of the check, as an
  // unbounded walk would hang here.
  t->layers[byName(t, "B")].nextSibling = byName(t, "A");
  EXPECT_EQ(skinLayerSkinOf(t, byName(t, "T")), 1);
  EXPECT_EQ(skinLayerSkinOf(t, 99), -1);
  EXPECT_GE(skinLayerDuplicate(t, byName(t, "A1")), 0);
  EXPECT_EQ(skinLayerRemove(t, byName(t, "T")), 0);
  skinCompactPool(t);
  // Five layers, one duplicate added and T removed make five. The looser limit still catches a
  // compaction that copies layers again on each round of the loop.
  EXPECT_LE(t->layerCount, 8);
  // A layer that is its own parent has no root above it, so the depth is reported as -1.
  t->layers[0].parent = 0;
  EXPECT_EQ(skinLayerDepth(t, 0), -1);
  themeFree(t);
}

TEST(SkinEdit, CopiesBetweenThemesRemapPaletteByName) {
  Theme *src = fixture();
  Theme *dst = themeNew();
  themeClear(dst);
  // Index 0 is red and 1 is blue in the source, while blue is 0 in the destination. Its colour
  // differs there too, which shows that the match goes by name and not by value.
  themePaletteAdd(src, "red", Color{1, 0, 0, 1});
  themePaletteAdd(src, "blue", Color{0, 0, 1, 1});
  themePaletteAdd(dst, "blue", Color{0, 0, 0.5f, 1});
  // A reference into the source pool, valid as long as no edit moves that pool; the fork below
  // only reads from it.
  SkinLayer &a = src->layers[byName(src, "A")];
  a.color.ref = 1;       // blue: dst 0
  a.color2.ref = 0;      // red: none in dst
  a.stroke.ref = -20;    // a slot reference stays
  a.effectColor.ref = 7; // not a palette index of the source
  a.colorMid.ref = -2;
  src->skins[0].cornerTl = 6.0f;
  ASSERT_EQ(skinForkIntoDocument(dst, src, "s"), 0);
  EXPECT_EQ(shapes(dst), "s:A(A1 A2) B;");
  checkInvariants(dst, true, "fork");
  const SkinLayer &c = dst->layers[byName(dst, "A")];
  // Blue moves from index 1 to 0. A palette reference without a counterpart becomes -2, which is
  // the result both for red and for the out-of-range 7; negative references pass through
  // unchanged.
  EXPECT_EQ(c.color.ref, 0);
  EXPECT_EQ(c.color2.ref, -2);
  EXPECT_EQ(c.stroke.ref, -20);
  EXPECT_EQ(c.effectColor.ref, -2);
  EXPECT_EQ(c.colorMid.ref, -2);
  EXPECT_FLOAT_EQ(themeFindSkin(dst, "s")->cornerTl, 6.0f);
  // Already present: nothing changes.
  int pool = dst->layerCount;
  // An existing skin counts as success (0), unlike a name the source lacks (-1).
  EXPECT_EQ(skinForkIntoDocument(dst, src, "s"), 0);
  EXPECT_EQ(dst->layerCount, pool);
  EXPECT_EQ(skinForkIntoDocument(dst, src, "missing"), -1);
  // Replace takes the source's current tree and geometry.
  skinLayerRemove(src, byName(src, "A"));
  src->skins[0].cornerTl = 2.0f;
  // Unlike the fork, this discards the destination's own tree: A and its children go because the
  // source no longer has them.
  ASSERT_EQ(skinReplaceFromTheme(dst, src, "s"), 0);
  EXPECT_EQ(shapes(dst), "s:B;");
  EXPECT_FLOAT_EQ(themeFindSkin(dst, "s")->cornerTl, 2.0f);
  // The destination has no skin t yet, so replacing it adds it.
  ASSERT_EQ(skinReplaceFromTheme(dst, src, "t"), 0);
  EXPECT_EQ(shapes(dst), "s:B;t:T;");
  checkInvariants(dst, false, "replace");
  EXPECT_EQ(skinReplaceFromTheme(dst, src, "missing"), -1);
  themeFree(src);
  themeFree(dst);
}

// Checks the last valid index and the first one past it. An index out of range gives an empty
// string and not null, since EXPECT_STREQ would fail for null against "".
TEST(SkinEdit, NameTables) {
  EXPECT_STREQ(skinBindingSlotName(6), "fill_width");
  EXPECT_STREQ(skinBindingSlotName(7), "");
  EXPECT_STREQ(skinBindingSourceName(2), "value_angle");
  EXPECT_STREQ(skinBindingSourceName(-1), "");
  EXPECT_STREQ(skinStateName(4), "focused");
  EXPECT_STREQ(skinStateName(6), "");
  EXPECT_EQ(skinBindingLegalMask(0), 0x04);
  // Slot 7 is past the last slot, so no bit is set.
  EXPECT_EQ(skinBindingLegalMask(7), 0);
}
