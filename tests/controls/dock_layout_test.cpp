/*
 * Checks how a dock tree of tab groups and splits is turned into rectangles, and how panels find
 * their way back into it. The tests build small trees from shared panel types, pass them to the
 * dock functions and compare the outcome with numbers worked out by hand or with the tree's text
 * shape. Registered types, panel visibility and remembered placements outlive a single test, so
 * registration is guarded and placements are reset around their use. A tree is freed by the test
 * itself until it becomes a space's root; from then on clearing the space frees it.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "controls/dock.h"
#include "dock_fixture.h"
#include "testkit.h"
#include "ui/theme.h"

namespace {

// Everything not set here stays zero, and a limit of 0 means the type asks for nothing: without
// metrics such a type ends up with the default minimum of 80 and no maximum.
PanelType layoutType(const char *name, float minW, float maxW, float minH, float maxH) {
  PanelType t = {};
  t.name = name;
  t.minWidth = minW;
  t.maxWidth = maxW;
  t.minHeight = minH;
  t.maxHeight = maxH;
  return t;
}

// The names share the four-byte prefix that shape() strips. g_off has minimums of 500, large
// enough to show up in a result if a hidden type were counted.
PanelType g_plain = layoutType("lay.plain", 0, 0, 0, 0);
PanelType g_plain2 = layoutType("lay.plain2", 0, 0, 0, 0);
PanelType g_wide = layoutType("lay.wide", 200, 0, 50, 0);
PanelType g_capped = layoutType("lay.capped", 0, 150, 0, 120);
PanelType g_capped2 = layoutType("lay.capped2", 0, 150, 0, 120);
PanelType g_off = layoutType("lay.off", 500, 0, 500, 0);  // registered, then hidden

// The registry lasts across tests, so finding the first type means the whole set is in and g_off
// is already hidden. Whichever test runs first does the work.
void registerLayoutTypes() {
  if (panelFind("lay.plain")) return;
  for (PanelType *t : {&g_plain, &g_plain2, &g_wide, &g_capped, &g_capped2, &g_off}) panelRegister(t);
  panelSetVisible(&g_off, 0);
}

// The leaf takes over the heap group, so freeing the tree frees both. An empty list gives a leaf
// with an empty group.
DockNode *tabs(std::initializer_list<PanelType *> types) { return dockNodeLeaf(dockFixtureGroup(types)); }

// The ratio is the share of a, the left or upper child, in the length that remains after the
// splitter gap.
DockNode *split(int kind, DockNode *a, DockNode *b, float ratio = 0.5f) { return dockNodeSplit(kind, ratio, a, b); }

std::string shape(const DockNode *n) { return dockFixtureShape(n, 4); }

// The two splitter values differ, so a result shows which one sets the gap: two minimums of 50
// give 50 + 50 + 6 = 106, with the grab width, not 102.
ThemeMetrics metricsWith(float minPanel, float maxPanel) {
  ThemeMetrics m = {};
  m.splitter_width = 2;
  m.dock_splitter_grab = 6;
  m.dock_min_panel = minPanel;
  m.dock_max_panel = maxPanel;
  return m;
}

// The tolerance lets rounded expectations stand, such as 142.857 for 200 * 200 / 280.
void expectRect(const Rect &r, float x, float y, float w, float h, const char *what) {
  EXPECT_NEAR(r.x, x, 0.01f) << what;
  EXPECT_NEAR(r.y, y, 0.01f) << what;
  EXPECT_NEAR(r.w, w, 0.01f) << what;
  EXPECT_NEAR(r.h, h, 0.01f) << what;
}

}  // namespace

// Within a leaf the largest minimum and the smallest maximum win, even if they cross as in 200 and
// 150. Along a split's axis the limits add up with the gap, 80 + 200 + 4 = 284, and one child
// without a maximum leaves the sum without one. Across the axis the leaf rule applies again.
TEST(DockLayout, LimitsTable) {
  registerLayoutTypes();
  ThemeMetrics m = metricsWith(50, 500);
  struct Case {
    const char *what;
    DockNode *tree;
    const ThemeMetrics *metrics;
    // In the order minimum width, maximum width, minimum height, maximum height; a maximum of 0
    // means unlimited.
    DockLimits expected;
  } cases[] = {
      {"plain leaf, no metrics", tabs({&g_plain}), nullptr, {80, 0, 80, 0}},
      {"plain leaf, theme", tabs({&g_plain}), &m, {50, 500, 50, 500}},
      {"largest minimum, smallest maximum", tabs({&g_wide, &g_capped}), nullptr, {200, 150, 80, 120}},
      {"type maximum below the theme's", tabs({&g_capped}), &m, {50, 150, 50, 120}},
      {"hidden type does not count", tabs({&g_off}), nullptr, {80, 0, 80, 0}},
      {"hidden beside a counting one", tabs({&g_off, &g_capped}), nullptr, {80, 150, 80, 120}},
      {"side by side adds widths", split(DOCK_SPLIT_H, tabs({&g_plain}), tabs({&g_wide})), nullptr, {284, 0, 80, 0}},
      {"side by side maximums", split(DOCK_SPLIT_H, tabs({&g_capped}), tabs({&g_capped2})), nullptr, {164, 304, 80, 120}},
      {"stacked: heights add, one width maximum", split(DOCK_SPLIT_V, tabs({&g_plain}), tabs({&g_capped})), nullptr,
       {80, 150, 164, 0}},
      {"theme gap", split(DOCK_SPLIT_H, tabs({&g_plain}), tabs({&g_plain2})), &m, {106, 1006, 50, 500}},
      {"null", nullptr, nullptr, {0, 0, 0, 0}},
  };
  for (auto &c : cases) {
    // Starting from -1 shows that each field is written, also for the null tree, whose limits are
    // all 0.
    DockLimits l = {-1, -1, -1, -1};
    dockLimits(c.tree, c.metrics, &l);
    EXPECT_FLOAT_EQ(l.minWidth, c.expected.minWidth) << c.what;
    EXPECT_FLOAT_EQ(l.maxWidth, c.expected.maxWidth) << c.what;
    EXPECT_FLOAT_EQ(l.minHeight, c.expected.minHeight) << c.what;
    EXPECT_FLOAT_EQ(l.maxHeight, c.expected.maxHeight) << c.what;
    float minW = -1;
    // Outputs the caller does not want may be null.
    dockLimitsOf(c.tree, c.metrics, &minW, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(minW, c.expected.minWidth) << c.what;
    dockTreeFree(c.tree);
  }
}

// The result is the length given to a. With avail 300 and b's minimum of 80, a wanted 290 becomes
// 300 - 80 = 220; with avail 400 and b's maximum of 150, a wanted 100 is raised to 400 - 150 =
// 250. NAN must not pass through and ends at a's minimum.
TEST(DockLayout, SplitClampTable) {
  registerLayoutTypes();
  struct Case {
    PanelType *a, *b;
    // avail is the length for both children, with the splitter gap already taken off.
    float avail, wanted, expected;
  } cases[] = {
      {&g_plain, &g_plain2, 300, 100, 100},
      {&g_plain, &g_plain2, 300, 10, 80},       // a's minimum
      {&g_plain, &g_plain2, 300, 290, 220},     // b's minimum
      {&g_plain, &g_plain2, 100, 70, 50},       // minimums do not fit: shared by them
      {&g_wide, &g_plain, 200, 10, 142.857f},   // 200 : 80
      {&g_capped, &g_plain, 400, 300, 150},     // a's maximum
      {&g_plain, &g_capped, 400, 100, 250},     // b's maximum
      {&g_plain, &g_plain2, 300, NAN, 80},
  };
  for (auto &c : cases) {
    DockNode *s = split(DOCK_SPLIT_H, tabs({c.a}), tabs({c.b}));
    EXPECT_NEAR(dockSplitClamp(s, nullptr, c.avail, c.wanted), c.expected, 0.01f)
        << c.a->name << " " << c.b->name << " " << c.avail << " " << c.wanted;
    dockTreeFree(s);
  }
}

TEST(DockLayout, LayoutRatiosHiddenChildrenAndMinimums) {
  registerLayoutTypes();
  DockNode *s = split(DOCK_SPLIT_H, tabs({&g_plain}), tabs({&g_plain2}), 0.25f);
  // The gap of 4 comes off first: 400 * 0.25 = 100 for a, and b starts at 100 + 4.
  dockLayout(s, Rect{0, 0, 404, 100}, nullptr);
  EXPECT_FLOAT_EQ(s->size, 100);  // from the ratio, kept
  expectRect(s->a->rect, 0, 0, 100, 100, "a");
  expectRect(s->b->rect, 104, 0, 300, 100, "b");
  dockTreeFree(s);

  s = split(DOCK_SPLIT_V, tabs({&g_plain}), tabs({&g_plain2}), 1.0f);  // a ratio of 1 counts as 0.5
  // 204 less the gap leaves 200, so each child gets 100 and b starts at 20 + 100 + 4 = 124.
  dockLayout(s, Rect{10, 20, 50, 204}, nullptr);
  expectRect(s->a->rect, 10, 20, 50, 100, "stacked a");
  expectRect(s->b->rect, 10, 124, 50, 100, "stacked b");
  dockTreeFree(s);

  s = split(DOCK_SPLIT_H, tabs({&g_wide}), tabs({&g_plain}));
  // The 200 left after the gap cannot hold minimums of 200 and 80, so a gets 200 * 200 / 280.
  dockLayout(s, Rect{0, 0, 204, 100}, nullptr);
  EXPECT_NEAR(s->a->rect.w, 142.857f, 0.01f);  // minimums shared in proportion
  dockTreeFree(s);

  s = split(DOCK_SPLIT_H, tabs({&g_plain}), tabs({&g_off}));
  // With one child hidden there is no splitter to leave room for: a gets the full 404, not 400.
  dockLayout(s, Rect{0, 0, 404, 100}, nullptr);
  EXPECT_EQ(s->hidden, 0);
  EXPECT_EQ(s->b->hidden, 1);
  expectRect(s->a->rect, 0, 0, 404, 100, "alone in view");
  EXPECT_EQ(s->b->rect.w, 0);
  dockTreeFree(s);

  s = split(DOCK_SPLIT_V, tabs({&g_off}), tabs({&g_off}));
  // A split is hidden only when both of its children are; one visible child was enough to keep it
  // in view above.
  dockLayout(s, Rect{0, 0, 100, 100}, nullptr);
  EXPECT_EQ(s->hidden, 1);
  dockTreeFree(s);
}

// A chain of splits each beside a hidden leaf: every level gives its visible child the whole rect.
// Laying a visible child out twice per level would double the work with every level.
TEST(DockLayout, DeepChainBesideHiddenLeavesLaysOutOnce) {
  registerLayoutTypes();
  DockNode *root = tabs({&g_plain});
  // Stays on the innermost leaf while root moves outward, so the rect can be checked after passing
  // through all 60 levels.
  DockNode *deepest = root;
  for (int i = 0; i < 60; i++) root = split(i % 2 ? DOCK_SPLIT_V : DOCK_SPLIT_H, tabs({&g_off}), root);
  uint64_t t0 = GetTickCount64();
  dockLayout(root, Rect{0, 0, 800, 600}, nullptr);
  // Doubling per level would mean 2^60 layouts of the innermost leaf, so the bound can be loose
  // and still tell the two apart.
  EXPECT_LT(GetTickCount64() - t0, 2000u);
  expectRect(deepest->rect, 0, 0, 800, 600, "deepest");
  EXPECT_EQ(root->hidden, 0);
  dockTreeFree(root);
}

// Moving an outer splitter moves the near edge of the inner tree, so the inner size must change by
// the opposite amount for its splitter to stay put on screen. Here the outer a gets 996 / 2 = 498,
// the inner split starts at 502 and its a is 494 / 2 = 247 wide, which puts its end at 749. After
// a delta of 50 the start is 552 and the size 197, again 749.
TEST(DockLayout, ShiftSplitsKeepsInnerSplittersInPlace) {
  registerLayoutTypes();
  struct Case {
    int innerKind;
    float delta;
    float innerSize;  // expected after the shift
  } cases[] = {
      {DOCK_SPLIT_H, 50, 197},
      {DOCK_SPLIT_H, -50, 297},
      {DOCK_SPLIT_H, 300, 80},   // not below the inner a's minimum
      {DOCK_SPLIT_V, 50, 48},    // stacked: no splitter of this axis; its height stays
  };
  for (auto &c : cases) {
    DockNode *inner = split(c.innerKind, tabs({&g_plain}), tabs({&g_plain2}));
    DockNode *outer = split(DOCK_SPLIT_H, tabs({&g_wide}), inner);
    Rect r{0, 0, 1000, 100};
    // This first layout derives both sizes from the ratios; without it there would be no size to
    // shift.
    dockLayout(outer, r, nullptr);
    float before = inner->kind == DOCK_SPLIT_H ? inner->a->rect.x + inner->a->rect.w : 0;
    float was = inner->size;
    outer->size += c.delta;
    dockShiftSplits(inner, 1, c.delta, nullptr);
    EXPECT_FLOAT_EQ(inner->size, c.innerKind == DOCK_SPLIT_H ? c.innerSize : was) << c.delta;
    dockLayout(outer, r, nullptr);
    // The delta of 300 is left out: there the inner size stops at 80, so the splitter has to move.
    if (c.innerKind == DOCK_SPLIT_H && c.delta < 100)
      EXPECT_NEAR(inner->a->rect.x + inner->a->rect.w, before, 0.01f) << c.delta;
    dockTreeFree(outer);
  }
}

// Relations 1 to 4 put the new group left, right, above and below. The node is turned into the
// split in place, so n stays valid and becomes the parent. Other values are refused and leave the
// leaf as it was.
TEST(DockLayout, SplitLeafRelations) {
  registerLayoutTypes();
  struct Case {
    int relation, ok;
    const char *shape;
  } cases[] = {
      {1, 1, "(plain2|plain)"}, {2, 1, "(plain|plain2)"}, {3, 1, "(plain2/plain)"},
      {4, 1, "(plain/plain2)"}, {0, 0, "plain"},          {5, 0, "plain"},
  };
  for (auto &c : cases) {
    DockNode *n = tabs({&g_plain});
    DockNode *added = tabs({&g_plain2});
    TabGroup *g = added->group;
    // Frees the node alone; the group lives on in g and is handed to dockSplitLeaf.
    free(added);
    EXPECT_EQ(dockSplitLeaf(n, g, c.relation), c.ok) << c.relation;
    EXPECT_EQ(shape(n), c.shape) << c.relation;
    // A refused group still belongs to the caller, and wrapping it in a new leaf lets dockTreeFree
    // release it.
    if (!c.ok) dockTreeFree(dockNodeLeaf(g));
    else EXPECT_FLOAT_EQ(n->ratio, 0.5f);
    dockTreeFree(n);
  }
}

// Each row: a space, the panel leaves it (placement remembered, entry removed, tree pruned) and
// comes back with dockShowPanel.
TEST(DockLayout, PlacementMemoryBringsAPanelBackWhereItWas) {
  registerLayoutTypes();
  struct Case {
    const char *what;
    int orientation;
    // A function rather than a finished tree, so each row builds its own just before its space
    // takes it over.
    DockNode *(*make)();
    const char *before, *after;
  } cases[] = {
      {"right of its neighbour", 1, [] { return split(DOCK_SPLIT_H, tabs({&g_plain}), tabs({&g_capped})); },
       "(plain|capped)", "(plain|capped)"},
      {"left of its neighbour", 1, [] { return split(DOCK_SPLIT_H, tabs({&g_capped}), tabs({&g_plain})); },
       "(capped|plain)", "(capped|plain)"},
      {"in its neighbour's group", 1, [] { return tabs({&g_plain, &g_capped}); }, "plain,capped", "plain,capped"},
      {"above, in a stacked space", 0, [] { return split(DOCK_SPLIT_V, tabs({&g_capped}), tabs({&g_plain})); },
       "(capped/plain)", "(capped/plain)"},
      {"beside, in a stacked space: joins the first group", 0,
       [] { return split(DOCK_SPLIT_H, tabs({&g_plain}), tabs({&g_capped})); }, "(plain|capped)", "plain,capped"},
      {"below, in a side-by-side space: joins the first group", 1,
       [] { return split(DOCK_SPLIT_H, tabs({&g_plain}), split(DOCK_SPLIT_V, tabs({&g_wide}), tabs({&g_capped}))); },
       "(plain|(wide/capped))", "(plain,capped|wide)"},
  };
  for (auto &c : cases) {
    // Placements are kept by panel name outside the space, so one left by an earlier row could
    // decide this one.
    dockPlacementReset();
    DockSpace space;
    dockSpaceInit(&space, c.orientation);
    dockSpaceSetRoot(&space, c.make());
    ASSERT_EQ(shape(space.root), c.before) << c.what;
    // Must come before the removal, while the panel still has a neighbour to be remembered by.
    dockRememberPlacement("lay.capped", &space);
    DockNode *leaf = dockFindPanelLeaf(&space, "lay.capped");
    for (int i = 0; i < leaf->group->count; i++)
      if (leaf->group->entries[i].type == &g_capped) tabGroupRemove(leaf->group, i);
    // Drops the emptied leaf and puts its sibling in the split's place, so leaf may be gone after
    // this call.
    dockSpacePrune(&space);
    // Hidden first, so the later visibility check proves that dockShowPanel also makes the type
    // visible.
    panelSetVisible(&g_capped, 0);
    EXPECT_EQ(dockShowPanel(&space, &g_capped, "Capped"), 1) << c.what;
    EXPECT_EQ(shape(space.root), c.after) << c.what;
    EXPECT_EQ(panelVisible(&g_capped), 1) << c.what;
    DockNode *back = dockFindPanelLeaf(&space, "lay.capped");
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->group->entries[back->group->active].title, "Capped") << c.what;
    EXPECT_EQ(dockShowPanel(&space, &g_capped, nullptr), 0) << c.what;  // already there
    dockSpaceClear(&space);
  }
  dockPlacementReset();
}

TEST(DockLayout, ShowPanelWithoutPlacement) {
  registerLayoutTypes();
  dockPlacementReset();
  DockSpace space;
  dockSpaceInit(&space, 1);
  EXPECT_EQ(dockShowPanel(&space, &g_plain, nullptr), 1);  // no tree: a root leaf
  EXPECT_EQ(shape(space.root), "plain");
  EXPECT_STREQ(space.root->group->entries[0].title, "lay.plain");
  EXPECT_EQ(dockShowPanel(&space, &g_wide, nullptr), 1);  // the first non-empty leaf
  EXPECT_EQ(shape(space.root), "plain,wide");
  // The panel just shown becomes the active tab.
  EXPECT_EQ(space.root->group->active, 1);
  dockSpaceClear(&space);

  // Only an empty leaf: it is split and pruned away.
  TabGroup *empty = (TabGroup *)malloc(sizeof(TabGroup));
  tabGroupInit(empty);
  dockSpaceSetRoot(&space, split(DOCK_SPLIT_H, dockNodeLeaf(empty), tabs({})));
  EXPECT_EQ(dockShowPanel(&space, &g_plain, nullptr), 1);
  EXPECT_EQ(shape(space.root), "plain");
  dockSpaceClear(&space);

  // Remembered beside a neighbour that is gone: the first non-empty leaf.
  DockSpace other;
  dockSpaceInit(&other, 1);
  dockSpaceSetRoot(&other, split(DOCK_SPLIT_H, tabs({&g_wide}), tabs({&g_capped})));
  dockRememberPlacement("lay.capped", &other);
  // The placement holds the neighbour's name, not its node, so it outlives the tree it was taken
  // from.
  dockSpaceClear(&other);
  char neighbour[64];
  int relation = -1;
  ASSERT_EQ(dockPlacementOf("lay.capped", neighbour, sizeof neighbour, &relation), 1);
  EXPECT_STREQ(neighbour, "lay.wide");
  EXPECT_EQ(relation, 2);
  // lay.wide is not in this tree, so the remembered relation has nothing to attach to.
  dockSpaceSetRoot(&space, tabs({&g_plain}));
  EXPECT_EQ(dockShowPanel(&space, &g_capped, nullptr), 1);
  EXPECT_EQ(shape(space.root), "plain,capped");
  dockSpaceClear(&space);
  dockPlacementReset();
}

// Left and right take the full height, and the bottom lies between them under the centre. With all
// three, 1000 - 8 = 992 gives 992 * 0.2 = 198.4 per side, and 596 * 0.25 = 149 for the bottom. In
// the slack row 992 - 900 leaves the centre 8 short of 100; the sides have 620 and 120 above their
// minimums, so left gives 8 * 620 / 740 = 6.703 and right 1.297.
TEST(DockLayout, SidesLayoutTable) {
  registerLayoutTypes();
  struct Case {
    const char *what;
    float w, h;
    int left, right, bottom;  // the side has a tree
    float leftW, rightW;      // stored sizes before the layout (0 = from the fractions)
    float L, R, B;
  } cases[] = {
      {"fractions", 1000, 600, 1, 1, 1, 0, 0, 198.4f, 198.4f, 149},
      {"raised to the minimums", 300, 600, 1, 1, 1, 0, 0, 80, 80, 149},
      {"minimums win over the centre", 250, 600, 1, 1, 1, 0, 0, 80, 80, 149},
      {"centre keeps 100, taken by slack", 1000, 600, 1, 1, 0, 700, 200, 693.297f, 198.703f, 0},
      {"no sides", 1000, 600, 0, 0, 0, 0, 0, 0, 0, 0},
      {"low window: bottom at its minimum", 1000, 150, 0, 0, 1, 0, 0, 0, 0, 80},
  };
  for (auto &c : cases) {
    DockSpace spaces[3];
    for (int i = 0; i < 3; i++) {
      dockSpaceInit(&spaces[i], i == 2 ? 1 : 0);
      if ((i == 0 && c.left) || (i == 1 && c.right) || (i == 2 && c.bottom))
        dockSpaceSetRoot(&spaces[i], tabs({&g_plain}));
    }
    DockSides sides;
    dockSidesInit(&sides, &spaces[0], &spaces[1], &spaces[2]);
    sides.leftW = c.leftW;
    sides.rightW = c.rightW;
    Rect l, m, r, b;
    dockSidesLayout(&sides, nullptr, Rect{0, 0, c.w, c.h}, &l, &m, &r, &b);
    // Only a side with a tree has a splitter gap.
    float gL = c.left ? 4 : 0, gR = c.right ? 4 : 0, gB = c.bottom ? 4 : 0;
    float availW = c.w - gL - gR;
    expectRect(l, 0, 0, c.L, c.h, c.what);
    expectRect(r, c.w - c.R, 0, c.R, c.h, c.what);
    expectRect(m, c.L + gL, 0, availW - c.L - c.R, c.h - gB - c.B, c.what);
    expectRect(b, c.L + gL, c.h - c.B, availW - c.L - c.R, c.B, c.what);
    // In the 300 wide row the stored width is 292 * 0.2 = 58.4 although 80 is shown, so the clamp
    // does not leak into the stored size.
    if (c.leftW == 0) EXPECT_NEAR(sides.leftW, availW * 0.2f, 0.01f) << c.what;  // derived and stored
    else EXPECT_FLOAT_EQ(sides.leftW, c.leftW) << c.what;                           // never changed by the clamps
    for (auto &s : spaces) dockSpaceClear(&s);
  }
}

// Both masks hold one bit per class, and 0 allows everything. Without a context the check acts as
// width class 2 and input 0: mask 4 has bit 2 set and passes, mask 1 does not.
TEST(DockLayout, PanelAllowedHereWithoutAContext) {
  PanelType t = {};
  t.name = "lay.allowed";
  struct Case {
    uint32_t widthClasses, inputs;
    int expected;
  } cases[] = {{0, 0, 1}, {4, 0, 1}, {1, 0, 0}, {0, 1, 1}, {0, 2, 0}};
  for (auto &c : cases) {
    t.widthClasses = c.widthClasses;
    t.inputs = c.inputs;
    EXPECT_EQ(panelAllowedHere(nullptr, &t), c.expected) << c.widthClasses << " " << c.inputs;
  }
  EXPECT_EQ(panelAllowedHere(nullptr, nullptr), 0);
}
