/*
 * Plays out dragging, docking and drawing of tabbed panels, with a stub host that records the
 * windows the drag code asks for instead of making native ones. Rig joins a harness window to one
 * dock space: a press goes through a drawn frame, later moves go straight to dockDragStep in
 * screen coordinates, and the tests then read the drag record, the tree's shape and the stub
 * windows. A tab group is owned by a tree or by a stub window and changes hands when it tears off
 * or docks, which decides who frees it. Panel types and the stub are globals, so Rig resets the
 * stub and the panels' visibility before a case runs.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/window_mgr.h"
#include "controls/dock.h"
#include "controls/dock_drag.h"
#include "controls/dock_view.h"
#include "dock_fixture.h"
#include "ui/theme.h"
#include "testkit.h"
#include "ui_harness.h"

namespace {

// Fields other than name and flags stay zero, so a type has no callbacks until a test sets them.
// The name pointer is stored as it is and must outlive the type. The prefix has to be the five
// characters of "drag.", because names() skips exactly that many.
PanelType dragType(const char *name, uint32_t flags) {
  PanelType t = {};
  t.name = name;
  t.flags = flags;
  return t;
}

// The missing flags matter: c and d have no close button, which the tab width and hit tests rely
// on, and fixed cannot be dragged, which the press test relies on.
PanelType g_a = dragType("drag.a", PANEL_DRAGGABLE | PANEL_CLOSEABLE);
PanelType g_b = dragType("drag.b", PANEL_DRAGGABLE | PANEL_CLOSEABLE);
PanelType g_c = dragType("drag.c", PANEL_DRAGGABLE);
PanelType g_d = dragType("drag.d", PANEL_DRAGGABLE);
PanelType g_fixed = dragType("drag.fixed", PANEL_CLOSEABLE);

// The lookup of drag.a stands for the whole set, so the types are registered once per process.
// Visibility is set on each call, because closing a tab in one test hides its panel for the tests
// after it.
void registerDragTypes() {
  if (!panelFind("drag.a"))
    for (PanelType *t : {&g_a, &g_b, &g_c, &g_d, &g_fixed}) panelRegister(t);
  for (PanelType *t : {&g_a, &g_b, &g_c, &g_d, &g_fixed}) panelSetVisible(t, 1);
}

// The host: windows by index, no native windows (no capture), the client origin as set.
struct StubWindow {
  TabGroup *group;
  // closed is a count rather than a flag, so an expected 1 also catches a window that is closed
  // twice.
  int open, closed, x, y, w, h;
  std::string title;
};
// A window's id is its index. Closed windows keep their slot, so ids stay valid and a test can
// inspect a window after it has closed; a StubWindow pointer or reference lasts only until the
// next push_back.
struct Stub {
  std::vector<StubWindow> windows;
  int createFails = 0, originX = 0, originY = 0;
} g_stub;

// A failed creation returns -1 and records nothing, so the group it was offered still belongs to
// the caller.
int stubCreate(const char *title, int w, int h, TabGroup *group, int x, int y) {
  if (g_stub.createFails) return -1;
  g_stub.windows.push_back(StubWindow{group, 1, 0, x, y, w, h, title});
  return (int)g_stub.windows.size() - 1;
}
// Checks the range alone: an id of -1 gives null, but a closed window is still returned, so
// callers that care must test open themselves.
StubWindow *stubWin(int id) { return id >= 0 && id < (int)g_stub.windows.size() ? &g_stub.windows[id] : nullptr; }
void stubClose(int id) {
  if (StubWindow *w = stubWin(id)) {
    w->open = 0;
    w->closed++;
    w->group = nullptr;  // the group went into a space or was freed
  }
}
// The record's own address serves as the handle, non-null while the window is open and null once
// it is closed or the id is out of range.
void *stubHandle(int id) {
  StubWindow *w = stubWin(id);
  return w && w->open ? w : nullptr;
}
TabGroup *stubGroup(int id) {
  StubWindow *w = stubWin(id);
  return w && w->open ? w->group : nullptr;
}
void stubMove(int id, int x, int y) {
  if (StubWindow *w = stubWin(id)) {
    w->x = x;
    w->y = y;
  }
}
void stubOrigin(int *x, int *y) {
  *x = g_stub.originX;
  *y = g_stub.originY;
}

// Without withCreate the createWindow callback is null, which stands for a host that cannot make
// windows. A scale of 1 makes screen pixels and logical pixels the same, so the tests can add
// offsets without converting.
void setHost(bool withCreate = true) {
  DockHost host = {};
  host.createWindow = withCreate ? stubCreate : nullptr;
  host.closeWindow = stubClose;
  host.windowHandle = stubHandle;
  host.windowGroup = stubGroup;
  host.moveWindow = stubMove;
  host.clientOrigin = stubOrigin;
  host.scale = 1;
  dockSetHost(&host);
}

TabGroup *group(std::initializer_list<PanelType *> types) { return dockFixtureGroup(types, 5); }

DockNode *split(int kind, float ratio, DockNode *a, DockNode *b) { return dockNodeSplit(kind, ratio, a, b); }

// Lists the tabs in entry order: drag.a and drag.b give "a,b". A null or empty group gives an
// empty string.
std::string names(const TabGroup *g) {
  std::string s;
  for (int i = 0; g && i < g->count; i++) s += (i ? "," : "") + std::string(g->entries[i].type->name + 5);
  return s;
}

// Writes a tree as text: "(a|b)" is a side-by-side split, "(a/b)" a stacked one, and a comma joins
// the tabs of one leaf.
std::string shape(const DockNode *n) { return dockFixtureShape(n, 5); }

// A window with one dock space; presses go through the space's splitter interaction.
struct Rig {
  UiHarness h;
  DockSpace space;
  // The area given to the space in each frame. A test that changes it must call frame() before it
  // presses, since tab() reads the leaf rectangles of the last layout.
  Rect rect{0, 0, 300, 200};
  // Takes over root, which the destructor frees with the space. The closing frame() lays the tree
  // out; before it the leaves have no rectangles and press() would have no tab to aim at.
  Rig(DockNode *root, int orientation = 1) {
    registerDragTypes();
    g_stub = Stub{};
    setHost();
    dockSpaceInit(&space, orientation);
    dockSpaceSetRoot(&space, root);
    h.open(320, 240, "dock drag");
    frame();
  }
  // The drag ends first, while its window and group still exist. Groups in windows left open are
  // then freed through a temporary leaf, and the space goes last. A closed window's group is null,
  // so a docked group is freed once, with its tree.
  ~Rig() {
    dockDragEnd(nullptr, nullptr, nullptr);
    for (auto &w : g_stub.windows)
      if (w.open && w.group) dockTreeFree(dockNodeLeaf(w.group));
    dockSpaceClear(&space);
  }
  // The default pointer lies outside the window, so frame() without arguments just lays out and
  // draws. Interaction comes after layout, so a splitter moved in one frame changes the rectangles
  // in the next.
  void frame(float x = -100, float y = -100, int buttons = 0) {
    h.pointer(x, y, buttons);
    h.frame([&](Context *ctx) {
      dockSpaceFrame(&space, ctx, rect);
      dockSplitterInteract(&space, ctx);
    });
  }
  // The tab of the entry in the leaf holding that group.
  TabLayout tab(TabGroup *g, int entry) {
    // The result is used without a check, so g must still be in this space. Tabs are matched by
    // their entry field rather than by position, and an entry without a tab gives a zeroed layout.
    DockNode *leaf = dockFindGroupNode(&space, g);
    TabLayout tabs[DOCK_TABS_MAX] = {};
    int n = dockTabLayout(g, h.ctx, leaf->rect, tabs);
    for (int i = 0; i < n; i++)
      if (tabs[i].entry == entry) return tabs[i];
    return TabLayout{};
  }
  // A left press on the tab (on its close zone when close is set); the client origin follows.
  void press(TabGroup *g, int entry, bool close = false) {
    TabLayout t = tab(g, entry);
    // Aims 6 px inside the left edge, or 1 px inside the right edge for the close zone. Rounding
    // down to whole pixels keeps the origin computed below exact.
    float x = floorf(close ? t.x + t.w - 1 : t.x + 6), y = floorf(t.y + t.h / 2);
    frame(x, y, 1);
    const PanelDrag *d = dockDragRecord();
    // A started drag stores the press in screen pixels, so subtracting the client point gives the
    // window's origin: pressX 506 for x 6 means 500. If no drag started there is nothing to derive
    // it from and the old origin stays.
    if (d->state) {
      g_stub.originX = (int)(d->pressX - x);
      g_stub.originY = (int)(d->pressY - y);
    }
  }
  // A step at an offset from the press, in screen pixels.
  void step(float dx, float dy, int buttons) {
    const PanelDrag *d = dockDragRecord();
    dockDragStep(nullptr, &space, nullptr, nullptr, (int)(d->pressX + dx), (int)(d->pressY + dy), buttons);
  }
  // A step at a logical point of the main window.
  void stepAt(float x, float y, int buttons) {
    // Adds the origin that press() worked out, so it needs a press before it: with an origin of
    // (500, 300), the logical point (150, 100) becomes screen (650, 400).
    dockDragStep(nullptr, &space, nullptr, nullptr, (int)x + g_stub.originX, (int)y + g_stub.originY, buttons);
  }
};

int g_closeCalls, g_closeIndex;
// Records the call and leaves the tab alone, which is why the test with a handler still expects
// the panel visible and the group to read "a,b".
void countClose(TabGroup *, int index, void *) {
  g_closeCalls++;
  g_closeIndex = index;
}

}  // namespace

TEST(DockDrag, PressStartsOnlyOnDraggableTabs) {
  struct Case {
    const char *what;
    PanelType *pressed;
    bool close;
    int state, closePress, active;
  } cases[] = {
      {"draggable: active at once", &g_b, false, 1, 0, 1},
      {"close zone: a close press, not activated", &g_b, true, 1, 1, 0},
      {"not draggable: nothing at all", &g_fixed, false, 0, 0, 0},
  };
  for (auto &c : cases) {
    // Entry 1 is pressed while entry 0 is active, so the active index shows whether the press
    // itself switched tabs.
    TabGroup *g = group({&g_a, c.pressed});
    Rig rig(dockNodeLeaf(g));
    ASSERT_EQ(contextScale(rig.h.ctx), 1.0f);
    rig.press(g, 1, c.close);
    EXPECT_EQ(dockDragRecord()->state, c.state) << c.what;
    EXPECT_EQ(dockDragRecord()->closePress, c.closePress) << c.what;
    EXPECT_EQ(g->active, c.active) << c.what;
  }
}

TEST(DockDrag, CloseZoneClickClosesAndAMoveTearsOff) {
  struct Case {
    const char *what;
    bool handler;
    float dx;  // moved before the release
    int closes, visible, tornOff;
  } cases[] = {
      {"released within 8 px: the handler", true, 3, 1, 1, 0},
      {"released within 8 px, no handler: hidden, entry kept", false, 3, 0, 0, 0},
      {"moved 8 px: a tab drag tearing it off", true, 8, 0, 1, 1},
  };
  for (auto &c : cases) {
    g_closeCalls = 0;
    TabGroup *g = group({&g_a, &g_b});
    if (c.handler) tabGroupSetCloseHandler(g, countClose, nullptr);
    Rig rig(split(DOCK_SPLIT_H, 0.5f, dockNodeLeaf(group({&g_c})), dockNodeLeaf(g)));
    rig.press(g, 1, true);
    ASSERT_EQ(dockDragRecord()->closePress, 1) << c.what;
    // The move comes with the button held and the release follows at the same point, so the
    // distance is judged before the button goes up: 3 px remains a click, 8 px becomes a drag.
    rig.step(c.dx, 0, 1);
    rig.step(c.dx, 0, 0);
    EXPECT_EQ(g_closeCalls, c.closes) << c.what;
    if (c.closes) EXPECT_EQ(g_closeIndex, 1) << c.what;
    EXPECT_EQ(panelVisible(&g_b), c.visible) << c.what;
    EXPECT_EQ((int)g_stub.windows.size(), c.tornOff) << c.what;
    if (!c.tornOff) EXPECT_EQ(names(g), "a,b") << c.what;
    if (!c.visible) {
      char neighbour[64];
      // Starts at -1 so that the expected 0 must have been written by the call. A hidden panel
      // keeps a remembered place, here next to drag.a.
      int relation = -1;
      EXPECT_EQ(dockPlacementOf("drag.b", neighbour, sizeof neighbour, &relation), 1);
      EXPECT_STREQ(neighbour, "drag.a");
      EXPECT_EQ(relation, 0);
    }
    if (c.tornOff) EXPECT_EQ(g_stub.windows[0].closed, 1) << c.what;  // let go over the space: docked again
    EXPECT_EQ(dockDragActive(), 0) << c.what;
  }
}

TEST(DockDrag, TearOffWindowSizeAndGrabOffset) {
  struct Case {
    float w, h;
    int ww, wh;
  } cases[] = {{100, 50, 160, 120}, {2000, 1000, 1280, 800}, {400, 300, 400, 300}};
  // The new window takes the panel area's size within limits: 100 by 50 is raised to 160 by 120,
  // 2000 by 1000 is cut to 1280 by 800, and 400 by 300 passes unchanged.
  for (auto &c : cases) {
    TabGroup *g = group({&g_a, &g_b});
    Rig rig(dockNodeLeaf(g));
    rig.rect = Rect{0, 0, c.w, c.h};
    rig.frame();
    rig.press(g, 1);
    rig.step(30, 40, 1);
    ASSERT_EQ(g_stub.windows.size(), 1u) << c.w;
    StubWindow &w = g_stub.windows[0];
    EXPECT_EQ(w.w, c.ww) << c.w;
    EXPECT_EQ(w.h, c.wh) << c.w;
    EXPECT_EQ(w.title, "b");
    EXPECT_EQ(names(w.group), "b");
    EXPECT_EQ(names(g), "a");  // the tab left its group
    const PanelDrag *d = dockDragRecord();
    EXPECT_EQ(d->state, 2);
    // The grab offset stays within the tab's width and the header's height, so the pointer lands
    // on the new window's strip however far the step went.
    EXPECT_LE(d->grabX, d->tab.w);
    EXPECT_LE(d->grabY, d->headerHeight);
    // the window's strip stays under the pointer
    EXPECT_EQ(w.x, (int)(d->pointerX - d->grabX));
    EXPECT_EQ(w.y, (int)(d->pointerY - d->grabY));
  }
}

TEST(DockDrag, FailedWindowKeepsTheTab) {
  TabGroup *g = group({&g_a, &g_b});
  Rig rig(dockNodeLeaf(g));
  // The two halves fail at the same moment, when the drag passes its threshold: here the host
  // returns -1, further down it has no createWindow. Either way the drag ends and the group keeps
  // both tabs in their old order.
  g_stub.createFails = 1;
  rig.press(g, 1);
  rig.step(20, 0, 1);
  EXPECT_EQ(dockDragActive(), 0);
  EXPECT_EQ(names(g), "a,b");
  setHost(false);  // no createWindow: the drag ends at the threshold
  rig.press(g, 0);
  rig.step(20, 0, 1);
  EXPECT_EQ(dockDragActive(), 0);
  EXPECT_EQ(names(g), "a,b");
}

// The source group freed while a drag runs: the record forgets it, and the next step ends the
// drag (a pressed tab) or drops the window at the pointer (a dragged window).
TEST(DockDrag, SourceGroupFreedMidDrag) {
  const char *kinds[] = {"space cleared", "tree loaded", "pruned empty"};
  for (const char *kind : kinds) {
    TabGroup *g = group({&g_a, &g_b});
    Rig rig(split(DOCK_SPLIT_H, 0.5f, dockNodeLeaf(group({&g_c})), dockNodeLeaf(g)));
    rig.press(g, 1);
    ASSERT_EQ(dockDragRecord()->sourceGroup, g);
    // Each branch frees g by a different route, so g must not be used after it; the record is
    // compared with null and not with g.
    if (!strcmp(kind, "space cleared")) {
      dockSpaceClear(&rig.space);
    } else if (!strcmp(kind, "tree loaded")) {
      std::string text = "{\"tabs\":[{\"type\":\"drag.c\"}]}";
      ASSERT_EQ(dockTreeLoad(&rig.space, text.data(), text.data() + text.size()), 0);
    } else {
      // Removing from the back keeps index 0 valid for the second call. The group then exists but
      // is empty, and pruning removes its leaf and frees it.
      tabGroupRemove(g, 1);
      tabGroupRemove(g, 0);
      dockSpacePrune(&rig.space);
    }
    EXPECT_EQ(dockDragRecord()->sourceGroup, nullptr) << kind;
    // Two pixels is too short to tear the tab off, so the drag can end here only because its
    // source is gone.
    rig.step(2, 0, 1);
    EXPECT_EQ(dockDragActive(), 0) << kind;
  }

  // Tearing off the only tab frees its group; the release drops the window's group where it is let go.
  TabGroup *only = group({&g_b});
  Rig rig(split(DOCK_SPLIT_H, 0.5f, dockNodeLeaf(group({&g_c})), dockNodeLeaf(only)));
  rig.press(only, 0);
  rig.step(-150, 0, 1);
  ASSERT_EQ(dockDragRecord()->state, 2);
  EXPECT_EQ(dockDragRecord()->sourceGroup, nullptr);
  EXPECT_EQ(shape(rig.space.root), "c");
  // Tearing off b left c as the whole tree, but its leaf keeps the old half width until a layout
  // runs. The preview width of 300 below depends on this frame.
  rig.frame();
  rig.stepAt(150, 100, 1);  // the middle of the leaf: its tabs
  EXPECT_EQ(dockDragRecord()->preview.w, 300);
  rig.stepAt(150, 100, 0);
  EXPECT_EQ(dockDragActive(), 0);
  EXPECT_EQ(g_stub.windows[0].closed, 1);
  EXPECT_EQ(shape(rig.space.root), "c,b");
  EXPECT_EQ(rig.space.root->group->active, 1);
}

TEST(DockDrag, ReleaseAtAnEdgeSplitsAndElsewhereKeepsTheWindow) {
  TabGroup *g = group({&g_a, &g_b});
  Rig rig(dockNodeLeaf(g));
  rig.press(g, 1);
  rig.step(0, 60, 1);
  ASSERT_EQ(dockDragRecord()->state, 2);
  rig.frame();
  rig.stepAt(295, 100, 1);  // the right edge zone (40 px of a 300-wide leaf)
  // The pointer is 5 px from the right edge. The preview is a 20 px strip centred on that edge, so
  // it starts at 300 - 10 = 290.
  Rect p = dockDragRecord()->preview;
  EXPECT_EQ(p.x, 290);
  EXPECT_EQ(p.w, 20);
  rig.stepAt(295, 100, 0);
  EXPECT_EQ(shape(rig.space.root), "(a|b)");
  EXPECT_EQ(g_stub.windows[0].closed, 1);

  // Let go outside every space: the window stays, with its group.
  TabGroup *g2 = rig.space.root->a->group;
  rig.frame();
  rig.press(g2, 0);
  rig.step(0, 60, 1);
  ASSERT_EQ(dockDragRecord()->state, 2);
  rig.stepAt(900, 900, 1);
  EXPECT_EQ(dockDragRecord()->preview.w, 0);
  rig.stepAt(900, 900, 0);
  EXPECT_EQ(dockDragActive(), 0);
  EXPECT_EQ(g_stub.windows[1].open, 1);
  EXPECT_EQ(names(g_stub.windows[1].group), "a");
}

// dockDragEnd merges a torn-off window back into its source group, last tab first; the torn-off
// tab becomes active.
TEST(DockDrag, EndMergesBackIntoTheSourceGroup) {
  TabGroup *g = group({&g_a, &g_b, &g_c});
  Rig rig(dockNodeLeaf(g));
  rig.press(g, 1);
  rig.step(20, 20, 1);
  ASSERT_EQ(g_stub.windows.size(), 1u);
  // A second tab makes the merge order visible. The window now holds b,d and the source a,c;
  // moving the last tab first appends d and then b, giving "a,c,d,b" with b active at 3.
  tabGroupAdd(g_stub.windows[0].group, &g_d, nullptr, "d");
  dockDragEnd(&rig.space, nullptr, nullptr);
  EXPECT_EQ(names(g), "a,c,d,b");
  EXPECT_EQ(g->active, 3);
  EXPECT_EQ(g_stub.windows[0].closed, 1);
  EXPECT_EQ(dockDragActive(), 0);
}

// A window whose group no space can take keeps it: the window stays open and the drag ends.
TEST(DockDrag, SettleIntoATreeWithoutLeavesKeepsTheWindow) {
  TabGroup *g = group({&g_a, &g_b});
  Rig rig(dockNodeLeaf(g));
  rig.press(g, 1);
  rig.step(20, 20, 1);
  ASSERT_EQ(dockDragRecord()->state, 2);
  // A tree of empty leaves that were never laid out: no leaf under any point, none with tabs.
  dockSpaceClear(&rig.space);
  dockSpaceSetRoot(&rig.space, split(DOCK_SPLIT_H, 0.5f, dockNodeLeaf(group({})), dockNodeLeaf(group({}))));
  // Set by hand without a layout: the space covers an area, yet its leaves still have empty
  // rectangles and no point can find one.
  rig.space.rect = Rect{0, 0, 300, 200};
  dockDragEnd(&rig.space, nullptr, nullptr);
  EXPECT_EQ(dockDragActive(), 0);
  ASSERT_EQ(g_stub.windows[0].open, 1);
  EXPECT_EQ(g_stub.windows[0].closed, 0);
  EXPECT_EQ(names(g_stub.windows[0].group), "b");
  // Docking into the same tree reports 0 and must leave ownership as it was, with the window open
  // and still holding b. Giving the group up here would leave it without an owner.
  EXPECT_EQ(dockWindowDock(&rig.space, 0), 0);
  EXPECT_EQ(g_stub.windows[0].open, 1);
  EXPECT_EQ(names(g_stub.windows[0].group), "b");
  // Into a space that can take it, the window docks and closes.
  DockSpace other;
  // This space has no tree, so the group becomes its root and belongs to it from then on; it is
  // cleared at the end of the test because Rig knows only its own space.
  dockSpaceInit(&other, 1);
  other.rect = Rect{0, 0, 100, 100};
  EXPECT_EQ(dockWindowDock(&other, 0), 1);
  EXPECT_EQ(g_stub.windows[0].closed, 1);
  EXPECT_EQ(shape(other.root), "b");
  dockSpaceClear(&other);
}

TEST(DockDrag, DestroyHidesAndReleasesAWindowsPanels) {
  TabGroup *g = group({&g_a, &g_b});
  Rig rig(dockNodeLeaf(g));
  rig.press(g, 1);
  rig.step(20, 20, 1);
  // The release lies far outside the space, which leaves b in a window of its own with no drag
  // running.
  dockDragStep(nullptr, &rig.space, nullptr, nullptr, 5000, 5000, 0);  // let go outside
  ASSERT_EQ(g_stub.windows[0].open, 1);
  EXPECT_EQ(dockWindowClose(0), 1);
  EXPECT_EQ(panelVisible(&g_b), 0);
  EXPECT_EQ(g_stub.windows[0].closed, 1);
  EXPECT_EQ(dockWindowClose(0), 0);  // gone
}

TEST(DockDrag, ZeroReadingWhileHeldKeepsThePointer) {
  TabGroup *g = group({&g_a, &g_b});
  Rig rig(dockNodeLeaf(g));
  rig.press(g, 1);
  rig.step(3, 2, 1);
  // The step of (3, 2) is too short for a tear-off. Taking the (0, 0) reading that follows as a
  // real position could look like a long move and pull the tab off.
  int x = dockDragRecord()->pointerIX, y = dockDragRecord()->pointerIY;
  dockDragStep(nullptr, &rig.space, nullptr, nullptr, 0, 0, 1);
  EXPECT_EQ(dockDragRecord()->pointerIX, x);
  EXPECT_EQ(dockDragRecord()->pointerIY, y);
  EXPECT_EQ(dockDragRecord()->state, 1);
}

// The per-frame update takes the buttons from the system's logical state (swapped buttons
// exchanged), not from the physical left key.
TEST(DockDrag, UpdateReadsTheLogicalSystemButtons) {
  TabGroup *g = group({&g_a, &g_b});
  Rig rig(dockNodeLeaf(g));
  App app = {};
  app.slots[0] = rig.h.ctx;
  app.count = 1;
  rig.press(g, 1);
  const PanelDrag *d = dockDragRecord();
  ASSERT_EQ(d->state, 1);
  // The update reads the real cursor, so the cursor is put on the press point to keep the distance
  // at zero. Where the system refuses to move it, the test is skipped, as its result would depend
  // on where the mouse happens to be.
  SetCursorPos((int)d->pressX, (int)d->pressY);
  POINT p;
  GetCursorPos(&p);
  if (p.x != (int)d->pressX || p.y != (int)d->pressY) GTEST_SKIP() << "the cursor cannot be placed here";
  rig.h.setSystemButtons(1);  // the logical left button is down
  dockDragUpdate(&app, &rig.space, nullptr, nullptr);
  EXPECT_EQ(dockDragRecord()->state, 1);
  // With just the right button down the logical left one counts as released. The cursor has not
  // moved, so the tab is not torn off and the drag simply ends.
  rig.h.setSystemButtons(2);
  dockDragUpdate(&app, &rig.space, nullptr, nullptr);
  EXPECT_EQ(dockDragActive(), 0);
}

TEST(DockDrop, PreviewAndDropTable) {
  registerDragTypes();
  struct Case {
    const char *what;
    int orientation;
    float leafW, leafH;
    float px, py;
    Rect preview;
    const char *shape;
  } cases[] = {
      {"200 wide: left zone", 1, 200, 100, 39, 50, {-10, 0, 20, 100}, "(b|a)"},
      {"200 wide: not at 41", 1, 200, 100, 41, 50, {0, 0, 200, 100}, "a,b"},
      {"200 wide: right zone", 1, 200, 100, 161, 50, {190, 0, 20, 100}, "(a|b)"},
      {"140 wide: 35 px", 1, 140, 100, 34, 50, {-10, 0, 20, 100}, "(b|a)"},
      {"140 wide: not at 36", 1, 140, 100, 36, 50, {0, 0, 140, 100}, "a,b"},
      {"120 wide: tabs only", 1, 120, 100, 1, 50, {0, 0, 120, 100}, "a,b"},
      {"side by side never above", 1, 200, 200, 100, 1, {0, 0, 200, 200}, "a,b"},
      {"stacked: above", 0, 200, 200, 100, 1, {0, -10, 200, 20}, "(b/a)"},
      {"stacked: below", 0, 200, 200, 100, 199, {0, 190, 200, 20}, "(a/b)"},
      {"stacked never left", 0, 200, 200, 1, 100, {0, 0, 200, 200}, "a,b"},
      {"outside every leaf: the first group", 1, 200, 100, 500, 50, {0, 0, 0, 0}, "a,b"},
  };
  for (auto &c : cases) {
    DockSpace space;
    dockSpaceInit(&space, c.orientation);
    dockSpaceSetRoot(&space, dockNodeLeaf(group({&g_a})));
    space.rect = Rect{0, 0, c.leafW, c.leafH};
    // No window or context is needed: a layout with a null context places the leaf, and both the
    // preview and the drop work from that rectangle.
    dockSpaceRelayout(&space, nullptr);
    Rect p = dockDropPreview(&space, c.px, c.py);
    EXPECT_EQ(p.x, c.preview.x) << c.what;
    EXPECT_EQ(p.y, c.preview.y) << c.what;
    EXPECT_EQ(p.w, c.preview.w) << c.what;
    EXPECT_EQ(p.h, c.preview.h) << c.what;
    // A return of 1 means the tree now owns the dropped group, so clearing the space at the end of
    // the row frees it together with a.
    EXPECT_EQ(dockDropGroup(&space, group({&g_b}), c.px, c.py), 1) << c.what;
    EXPECT_EQ(shape(space.root), c.shape) << c.what;
    dockSpaceClear(&space);
  }
  // An empty space: the whole space, and the group becomes its tree.
  DockSpace empty;
  dockSpaceInit(&empty, 1);
  empty.rect = Rect{10, 10, 50, 50};
  Rect p = dockDropPreview(&empty, 20, 20);
  EXPECT_EQ(p.w, 50);
  // The space covers x 10 up to 60 and the right edge is outside, so 60 gives an empty preview
  // while 20 above gives the full width of 50.
  EXPECT_EQ(dockDropPreview(&empty, 60, 20).w, 0);
  TabGroup *g = group({&g_a, &g_b});
  // The point (0, 0) lies outside the space, but with no tree there is no leaf to look for and the
  // group becomes the root wherever it is dropped.
  EXPECT_EQ(dockDropGroup(&empty, g, 0, 0), 1);
  EXPECT_EQ(empty.root->group, g);
  TabGroup *none = group({});
  EXPECT_EQ(dockDropGroup(&empty, none, 0, 0), 0);  // an empty group is not placed: it stays the caller's
  dockGroupFree(none);
  dockSpaceClear(&empty);
}

TEST(DockView, TabLayoutAndHitTable) {
  registerDragTypes();
  UiHarness h;
  ASSERT_TRUE(h.open(320, 240, "tabs"));
  const ThemeMetrics *m = h.ctx->metrics;
  ASSERT_TRUE(m);
  float H0 = m->tab_header_height, pad = m->tab_hpad;
  TabGroup *g = group({&g_a, &g_b, &g_c});
  for (int i = 0; i < 3; i++) tabSetIcon(g, i, 0xE000 + i, nullptr);
  EXPECT_FLOAT_EQ(dockTabHeight(g, h.ctx), H0);
  TabLayout tabs[DOCK_TABS_MAX];
  ASSERT_EQ(dockTabLayout(g, h.ctx, Rect{0, 0, 40, 20}, tabs), 3);
  // A closeable tab ends with the close sign and one pad, so the sign's width is what remains. A
  // tab at 0 that is 50 wide, with closeX 36 and pad 6, gives 50 - 36 - 6 = 8.
  float closeW = tabs[0].w - tabs[0].closeX + tabs[0].x - pad;  // a and b are closeable
  EXPECT_NEAR(tabs[2].w, 40.0f / 3, 0.01f);                    // c is not
  // The close button comes on top of the equal share of 40 / 3, so the three tabs together are
  // wider than the strip.
  EXPECT_NEAR(tabs[0].w, 40.0f / 3 + pad + closeW, 0.01f);
  ASSERT_EQ(dockTabLayout(g, h.ctx, Rect{0, 0, 100, 20}, tabs), 3);
  EXPECT_NEAR(tabs[2].w, H0, 0.01f);
  tabGroupClear(g);

  // 33 counting entries: the last gets no tab.
  for (int i = 0; i < 33; i++) tabGroupAdd(g, &g_d, nullptr, "x");
  // The layout stops at 32 tabs. Entry 32 therefore has an empty rectangle, although the group
  // still holds it.
  EXPECT_EQ(dockTabLayout(g, h.ctx, Rect{0, 0, 300, 20}, tabs), 32);
  EXPECT_EQ(dockTabRect(g, h.ctx, Rect{0, 0, 300, 20}, 32).w, 0);
  tabGroupClear(g);

  // Hits: the close zone starts at close x - pad / 2.
  tabGroupAdd(g, &g_a, nullptr, "Alpha");
  tabGroupAdd(g, &g_c, nullptr, "Gamma");
  Rect strip{0, 0, 300, 100};
  ASSERT_EQ(dockTabLayout(g, h.ctx, strip, tabs), 2);
  struct Case {
    float x, y;
    int index, onClose;
  } cases[] = {
      {tabs[0].closeX - pad / 2, 5, 0, 1},
      {tabs[0].closeX - pad / 2 - 1, 5, 0, 0},
      {tabs[1].x + 1, 5, 1, 0},
      {tabs[1].x + tabs[1].w - 1, 5, 1, 0},  // not closeable
      {tabs[1].x + tabs[1].w + 1, 5, -1, 0},
      {5, H0 + 1, -1, 0},                   // below the strip
  };
  for (auto &c : cases) {
    // The value 99 cannot come from a hit test, so a frame that did not run its callback cannot
    // pass for the answer -1.
    int index = 99, onClose = 99;
    h.pointer(c.x, c.y, 1);
    h.frame([&](Context *ctx) { index = dockTabHit(g, ctx, strip, &onClose); });
    EXPECT_EQ(index, c.index) << c.x << "," << c.y;
    EXPECT_EQ(onClose, c.onClose) << c.x << "," << c.y;
    // The button goes up and a frame passes, so the next row's press is a new one and not a button
    // still held from this row.
    h.pointer(c.x, c.y, 0);
    h.tick();
  }
  dockTreeFree(dockNodeLeaf(g));
}

namespace {
struct Menu {
  int built = 0, selected = -1;
} g_menu;
// The id 7 differs from the row's index 0, so a selected value of 7 shows that the clicked row was
// translated into its id.
void menuBuild(Context *, void *, MenuItems *items) {
  g_menu.built++;
  panelMenuAdd(items, 7, "Seven");
}
void menuSelect(Context *, void *, int id) { g_menu.selected = id; }

// A scrolling panel whose content-height callback removes it from its group.
TabGroup *g_selfRemoving;
// Runs in the middle of tabGroupView and takes away the entry being drawn. The count check makes
// it act once, so a second call in the same frame leaves the remaining entry alone.
float removeSelf(Context *, void *, float) {
  if (g_selfRemoving && g_selfRemoving->count == 2) tabGroupRemove(g_selfRemoving, 0);
  return 10;
}
}  // namespace

TEST(DockView, MenuButtonSquareNeverHitsATab) {
  registerDragTypes();
  PanelType withMenu = dragType("drag.menu", PANEL_DRAGGABLE);
  withMenu.menuBuild = menuBuild;
  withMenu.menuSelect = menuSelect;
  panelRegister(&withMenu);
  UiHarness h;
  ASSERT_TRUE(h.open(320, 240, "menu"));
  TabGroup *g = group({});
  // Six long titles overflow the 200 px strip, so without the reserved square there would be a tab
  // under the menu button at its right end.
  for (int i = 0; i < 6; i++) tabGroupAdd(g, &withMenu, nullptr, "A long panel title");
  Rect strip{0, 0, 200, 100};
  float H = dockTabHeight(g, h.ctx);
  int index = 0, onClose = 0;
  h.pointer(200 - H / 2, 5, 1);
  h.frame([&](Context *ctx) { index = dockTabHit(g, ctx, strip, &onClose); });
  EXPECT_EQ(index, -1);
  h.pointer(200 - H - 1, 5, 1);
  h.tick();
  // The button is released and pressed again at the new place, because the earlier press began on
  // the menu square and the hit test is meant to see a fresh one.
  h.pointer(200 - H - 1, 5, 0);
  h.tick();
  h.pointer(200 - H - 1, 5, 1);
  h.frame([&](Context *ctx) { index = dockTabHit(g, ctx, strip, &onClose); });
  EXPECT_GE(index, 0);
  // A right click in the body opens the menu; its rows are built while it is open.
  h.pointer(50, 60, 0);
  h.tick();
  h.pointer(50, 60, 2);
  h.frame([&](Context *ctx) { tabGroupView(g, ctx, strip); });
  h.pointer(50, 60, 0);
  h.frame([&](Context *ctx) { tabGroupView(g, ctx, strip); });
  ASSERT_TRUE(g->menu);
  EXPECT_GE(g->menu->state.open, 0);
  EXPECT_GT(g_menu.built, 0);
  // Writes the choice straight into the menu's state instead of clicking the row; the next view
  // call picks it up and passes the row's id to menuSelect.
  g->menu->state.clicked = 0;  // the drop-down's choice of row 0
  h.frame([&](Context *ctx) { tabGroupView(g, ctx, strip); });
  EXPECT_EQ(g_menu.selected, 7);
  dockTreeFree(dockNodeLeaf(g));
  panelSetVisible(&withMenu, 0);
}

// A panel callback that changes the group: the scroll state of whatever entry took its place is
// left alone.
TEST(DockView, BodyFindsItsEntryAgainAfterCallbacks) {
  registerDragTypes();
  PanelType scrolling = dragType("drag.scroll", PANEL_SCROLL);
  scrolling.contentHeight = removeSelf;
  panelRegister(&scrolling);
  UiHarness h;
  ASSERT_TRUE(h.open(320, 240, "body"));
  TabGroup *g = group({});
  tabGroupAdd(g, &scrolling, nullptr, "S");
  tabGroupAdd(g, &g_a, nullptr, "A");
  // When S removes itself, A moves from index 1 to 0. The content height of 10 fits the body, so a
  // write through the old index would reset this offset to 0; finding 50 shows that A was left
  // alone.
  g->entries[1].scroll.offset = 50;
  g_selfRemoving = g;
  h.frame([&](Context *ctx) { tabGroupView(g, ctx, Rect{0, 0, 200, 150}); });
  g_selfRemoving = nullptr;
  ASSERT_EQ(g->count, 1);
  EXPECT_EQ(g->entries[0].type, &g_a);
  EXPECT_FLOAT_EQ(g->entries[0].scroll.offset, 50);
  dockTreeFree(dockNodeLeaf(g));
  panelSetVisible(&scrolling, 0);
}

// Dragging a side-by-side splitter left stops at the left subtree's minimum; the splitters inside
// the right subtree stay where they were.
TEST(DockView, SplitterDragClampsAndKeepsInnerSplitters) {
  registerDragTypes();
  DockNode *inner = split(DOCK_SPLIT_H, 0.5f, dockNodeLeaf(group({&g_b})), dockNodeLeaf(group({&g_c})));
  Rig rig(split(DOCK_SPLIT_H, 0.5f, dockNodeLeaf(group({&g_a})), inner));
  rig.rect = Rect{0, 0, 310, 200};
  rig.frame();
  DockNode *outer = rig.space.root;
  // The gap between two leaves is the larger of the drawn splitter and its grab width, so half of
  // it past the left leaf's edge is the middle of the splitter.
  float gap = fmaxf(rig.h.ctx->metrics->splitter_width, rig.h.ctx->metrics->dock_splitter_grab);
  float innerBar = inner->a->rect.x + inner->a->rect.w;
  float bar = outer->a->rect.x + outer->a->rect.w + gap / 2;
  rig.frame(bar, 100, 0);
  rig.frame(bar, 100, 1);
  ASSERT_EQ(rig.space.draggedSplit, outer);
  rig.frame(bar - 20, 100, 1);
  // Repeated because the first frame moves the splitter after its layout is done; the second lays
  // the leaves out at the new place, where they can be measured.
  rig.frame(bar - 20, 100, 1);
  // Moving the outer splitter 20 px left widens the right subtree by 20, yet the inner one keeps
  // its x. The leaf between them takes the whole gain, so the inner ratio has to change too.
  EXPECT_NEAR(inner->a->rect.x + inner->a->rect.w, innerBar, 0.01f);
  EXPECT_LT(outer->a->rect.w, bar - gap / 2);
  rig.frame(2, 100, 1);
  rig.frame(2, 100, 1);
  EXPECT_FLOAT_EQ(outer->a->rect.w, rig.h.ctx->metrics->dock_min_panel);
  rig.frame(2, 100, 0);
  EXPECT_EQ(rig.space.draggedSplit, nullptr);
}

TEST(DockDrag, EmptySidesGetDropStripsWhileAWindowIsDragged) {
  TabGroup *g = group({&g_a, &g_b});
  Rig rig(dockNodeLeaf(g));
  DockSpace left, bottom;
  dockSpaceInit(&left, 0);
  dockSpaceInit(&bottom, 1);
  DockSides sides;
  // The rig's space serves as the right side and has a tree, while left and bottom have none. That
  // gives both kinds of side in one layout.
  dockSidesInit(&sides, &left, &rig.space, &bottom);
  Rect l, c, r, b;
  dockSidesLayout(&sides, rig.h.ctx, Rect{0, 0, 600, 400}, &l, &c, &r, &b);
  EXPECT_EQ(l.w, 0);
  EXPECT_EQ(b.h, 0);
  rig.press(g, 1);
  rig.step(20, 20, 1);
  ASSERT_EQ(dockDragRecord()->state, 2);
  Rect l2, c2, r2, b2;
  dockSidesLayout(&sides, rig.h.ctx, Rect{0, 0, 600, 400}, &l2, &c2, &r2, &b2);
  EXPECT_EQ(l2.x, 0);
  // The left strip is 40 px wide over the full height of 400, and the bottom one starts at 400 -
  // 40 = 360. They lie over the layout and take no room from it, so nothing shifts under the
  // pointer during a drag.
  EXPECT_EQ(l2.w, 40);
  EXPECT_EQ(l2.h, 400);
  EXPECT_EQ(b2.y, 360);
  EXPECT_EQ(b2.h, 40);
  EXPECT_EQ(r2.w, r.w);  // a side with a tree keeps its place, and so does the centre
  EXPECT_EQ(c2.w, c.w);
}

namespace {
std::vector<float> g_heightWidths;
float tallContent(Context *, void *, float width) {
  g_heightWidths.push_back(width);
  return 1000;
}
float shortContent(Context *, void *, float width) {
  g_heightWidths.push_back(width);
  return 20;
}
}  // namespace

// A scrolling panel taller than its body is asked twice, the second time without the bar's width;
// one that fits is asked once and its offset goes back to 0.
TEST(DockView, ScrollingBodyAsksForItsHeightAtTheNarrowerWidth) {
  registerDragTypes();
  PanelType tall = dragType("drag.tall", PANEL_SCROLL), fits = dragType("drag.fits", PANEL_SCROLL);
  tall.contentHeight = tallContent;
  fits.contentHeight = shortContent;
  panelRegister(&tall);
  panelRegister(&fits);
  UiHarness h;
  ASSERT_TRUE(h.open(320, 240, "scroll"));
  float bar = h.ctx->metrics->scrollbar_width;
  struct Case {
    PanelType *type;
    float offset;
    std::vector<float> widths;
    float offsetAfter;
  } cases[] = {{&tall, 30, {200, 200 - bar}, 30}, {&fits, 30, {200}, 0}};
  for (auto &c : cases) {
    TabGroup *g = group({c.type});
    g->entries[0].scroll.offset = c.offset;
    g_heightWidths.clear();
    h.frame([&](Context *ctx) { tabGroupView(g, ctx, Rect{0, 0, 200, 150}); });
    // Comparing the whole vector checks the number of calls and their order as well as the widths.
    // The callbacks report 1000 and 20 against a body less than 150 high, so the first overflows
    // and the second fits.
    EXPECT_EQ(g_heightWidths, c.widths) << c.type->name;
    EXPECT_FLOAT_EQ(g->entries[0].scroll.offset, c.offsetAfter) << c.type->name;
    dockGroupFree(g);
  }
  panelSetVisible(&tall, 0);
  panelSetVisible(&fits, 0);
}

// Dragging the left side splitter leaves the centre 100 pixels beside the right side.
TEST(DockView, SideSplitterDragKeepsTheCentre) {
  registerDragTypes();
  UiHarness h;
  ASSERT_TRUE(h.open(640, 300, "sides"));
  DockSpace left, right;
  dockSpaceInit(&left, 0);
  dockSpaceInit(&right, 0);
  dockSpaceSetRoot(&left, dockNodeLeaf(group({&g_a})));
  dockSpaceSetRoot(&right, dockNodeLeaf(group({&g_b})));
  DockSides sides;
  dockSidesInit(&sides, &left, &right, nullptr);
  auto body = [&](Context *ctx) {
    Rect l, c, r;
    // There is no bottom side, so both the setup and the layout get null for it. The interaction
    // at the end of this body works on the rectangles just laid out.
    dockSidesLayout(&sides, ctx, Rect{0, 0, 640, 300}, &l, &c, &r, nullptr);
    dockSpaceFrame(&left, ctx, l);
    dockSpaceFrame(&right, ctx, r);
    dockSidesInteract(&sides, ctx);
  };
  float g = fmaxf(h.ctx->metrics->splitter_width, h.ctx->metrics->dock_splitter_grab);
  h.pointer(-100, -100, 0);
  h.frame(body);
  float gapX = left.rect.x + left.rect.w + g / 2;
  h.pointer(gapX, 150, 0);
  h.frame(body);
  h.pointer(gapX, 150, 1);
  h.frame(body);
  EXPECT_EQ(sides.draggedSide, 1);
  h.pointer(630, 150, 1);
  h.frame(body);
  // The drag changes the width after this frame's layout, so a second frame is needed before
  // right.rect and leftW belong together.
  h.frame(body);
  // The pointer asks for far more than there is. With a gap of 6 and a right side of 200, the left
  // side stops at 640 - 12 - 200 - 100 = 328.
  EXPECT_NEAR(sides.leftW, 640 - 2 * g - right.rect.w - 100, 0.01f);
  h.pointer(630, 150, 0);
  h.frame(body);
  EXPECT_EQ(sides.draggedSide, 0);
  dockSpaceClear(&left);
  dockSpaceClear(&right);
}

// A group without entries draws nothing; one whose panels are all absent shows panel.bg and its
// placeholder text.
TEST(DockView, EmptyAndAbsentGroups) {
  registerDragTypes();
  PanelType gone = dragType("drag.gone", PANEL_DRAGGABLE);
  panelRegister(&gone);
  panelSetVisible(&gone, 0);
  UiHarness h;
  ASSERT_TRUE(h.open(320, 240, "empty"));
  const std::string bin = std::string(testRootDir()) + "/bin";
  h.theme((bin + "/themes/velvet2/theme.toml").c_str(), bin.c_str());
  int cache = -2;
  const Color *bg = controlColorNamed(h.ctx, "panel.bg", &cache);
  uint32_t panel = ((uint32_t)(bg->r * 255 + 0.5f) << 16) | ((uint32_t)(bg->g * 255 + 0.5f) << 8) |
                   (uint32_t)(bg->b * 255 + 0.5f);
  h.tick();
  // Taken from a frame with no group drawn, so it is the bare window colour. It must differ from
  // the panel colour, or the checks below could not tell a drawn background from none.
  uint32_t clear = h.pixel(10, 10);
  ASSERT_FALSE(uiCloseColour(clear, panel));
  TabGroup *none = group({}), *absent = group({&gone});
  Rect rect{0, 0, 300, 200};
  h.frame([&](Context *ctx) { tabGroupView(none, ctx, rect); });
  EXPECT_TRUE(uiCloseColour(h.pixel(10, 10), clear));
  h.frame([&](Context *ctx) { tabGroupView(absent, ctx, rect); });
  EXPECT_TRUE(uiCloseColour(h.pixel(10, 10), panel));
  int text = 0;
  // Scans 180 by 20 pixels around the middle of the 300 by 200 area and counts those unlike the
  // background, so the check needs neither the exact glyphs nor their position.
  for (int x = 60; x < 240; x++)
    for (int y = 90; y < 110; y++) text += !uiCloseColour(h.pixel((float)x, (float)y), panel);
  EXPECT_GT(text, 20);  // "Drop a panel here" in the middle
  h.savePng("dock_placeholder.png");
  // These two groups were never put into a tree or a window, so the test still owns them and frees
  // them directly.
  dockGroupFree(none);
  dockGroupFree(absent);
}
