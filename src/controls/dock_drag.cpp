// Panel drag and drop: tab presses, tear-off windows, drop previews and settling groups into spaces.
#include "controls/dock_drag.h"

#include <windows.h>
#include <math.h>
#include <string.h>

#include "app/window_mgr.h"
#include "controls/control.h"
#include "controls/dock_view.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/theme.h"

// Carries a single panel drag from tab press to drop, with all progress in g_drag and window
// operations going through the callbacks in g_host. tabDragBegin records the press, and
// dockDragStep, fed by dockDragUpdate, advances it every frame. Once the pointer has moved 8
// pixels, the tab is torn off into a host window, or the window it came from starts to move.
// Letting go over a space with a drop preview sends the window's group through dockWindowSettle
// and dockDropGroup into that space's tree; elsewhere the window stays. dockSetHost has to come
// first, since tear-off and settling need its callbacks.
static DockHost g_host;
static PanelDrag g_drag;
static int g_screenMode = -1;  // -1 undetermined, 0 no screen pointer, 1 screen pointer

// Zeroing the record is what makes the drag idle, so DRAG_IDLE must stay the zero value. Callers
// that still need a field copy it out first.
static void drag_end(void) { memset(&g_drag, 0, sizeof g_drag); }

static void drag_group_freed(const TabGroup *group) {
  // Pruning can free the source group in mid-drag. A press without its source is then cancelled by
  // dockDragStep, while a window drag goes on without it.
  if (g_drag.sourceGroup == group) g_drag.sourceGroup = NULL;
}

static int drag_window_dragged(void) { return g_drag.state == DRAG_WINDOW; }

static void drag_watch(void) {
  static const DockDragWatch watch = {drag_group_freed, drag_window_dragged};
  // Set again at each drag start, so a watch cleared in between does not leave sourceGroup
  // dangling.
  dockSetDragWatch(&watch);
}

// Used as a divisor, hence 1 for a scale that is unset or negative.
static float drag_scale(void) { return g_host.scale > 0 ? g_host.scale : 1; }

static void drag_capture(void *handle) {
  PlatformWindow *pw = handle && g_host.nativeWindow ? g_host.nativeWindow(handle) : NULL;
  // Capture keeps mouse messages coming to the dragged window when the pointer leaves it. The
  // paths that end a window drag by release or settling call ReleaseCapture.
  if (pw && pw->hwnd) SetCapture(pw->hwnd);
}

// Fixed by the first call with an app; without one it stays undetermined (no screen pointer).
static void drag_screen_mode(App *app) {
  if (g_screenMode >= 0 || !app) return;
  Context *main = app && app->count > 0 ? app->slots[0] : NULL;
  PlatformWindow *pw = main ? contextWindow(main) : NULL;
  RECT rc;
  g_screenMode = pw && pw->hwnd && GetWindowRect(pw->hwnd, &rc) ? 1 : 0;
}

// All four edges count as inside, unlike the empty-space test in dockDropPreview, which leaves out
// the right and bottom edges.
static int drag_space_holds(const DockSpace *s, float x, float y) {
  return s && x >= s->rect.x && x <= s->rect.x + s->rect.w && y >= s->rect.y && y <= s->rect.y + s->rect.h;
}

void dockSetHost(const DockHost *host) {
  if (!host) return;
  g_host = *host;
  drag_watch();
}

int dockDragActive(void) { return g_drag.state != DRAG_IDLE; }

const PanelDrag *dockDragRecord(void) { return &g_drag; }

// The id means something only for a drag that began in a window or has become one; a plain tab
// press reports -1.
int dockDragWindowId(void) { return g_drag.fromWindow || g_drag.state == DRAG_WINDOW ? g_drag.windowId : -1; }

void *dockDragWindowHandle(void) {
  return g_drag.fromWindow || g_drag.state == DRAG_WINDOW ? g_drag.windowHandle : NULL;
}

// Logical units relative to the host's client origin, as computed by the last dockDragStep or
// settle; 0 when the host gives no origin.
void dockDragPointer(float *x, float *y) {
  if (x) *x = g_drag.logicalX;
  if (y) *y = g_drag.logicalY;
}

// ---- Starting

void dockTabPress(Context *ctx, DockNode *leaf, Rect rect) {
  // The mode is 0 for the tab itself, 1 for its close button and 2 for a press to ignore. A miss
  // gives index -1, which the first test catches before entries is read; it is passed on as 0 but
  // with mode 2, so tabDragBegin drops it.
  if (!leaf || !leaf->group) return;
  int onClose = 0;
  int index = dockTabHit(leaf->group, ctx, rect, &onClose);
  int mode = onClose;
  if (index < 0 || !leaf->group->entries[index].type ||
      !(panelEffectiveFlags(leaf->group->entries[index].type) & PANEL_DRAGGABLE))
    mode = 2;
  tabDragBegin(ctx, leaf->group, rect, index > 0 ? index : 0, mode, 0, -1, NULL);
}

void tabDragBegin(Context *ctx, TabGroup *group, Rect strip, int index, int mode, int fromWindow, int windowId,
                  void *windowHandle) {
  // A running drag is never replaced: a second press is ignored until the first one has ended.
  if (!ctx || !group || index < 0 || index >= group->count || mode == 2 || dockDragActive()) return;
  drag_watch();
  // Press and tab are stored in screen pixels, as logical position times scale plus window origin:
  // pointer 100 at scale 1.5 in a window whose left edge is 200 gives 350.
  float s = contextScale(ctx);
  float ox = 0, oy = 0;
  PlatformWindow *pw = contextWindow(ctx);
  RECT rc;
  if (pw && pw->hwnd && GetWindowRect(pw->hwnd, &rc)) {
    ox = (float)rc.left;
    oy = (float)rc.top;
  } else if (pw) {
    ox = (float)pw->x;
    oy = (float)pw->y;
  }
  Rect t = dockTabRect(group, ctx, strip, index);
  drag_end();
  g_drag.state = DRAG_PRESSED;
  g_drag.sourceGroup = group;
  g_drag.sourceIndex = index;
  g_drag.closePress = mode;
  g_drag.fromWindow = fromWindow;
  g_drag.windowId = windowId;
  g_drag.windowHandle = windowHandle;
  g_drag.context = ctx;
  g_drag.pressX = ctx->pointerX * s + ox;
  g_drag.pressY = ctx->pointerY * s + oy;
  g_drag.tab = Rect{t.x * s + ox, t.y * s + oy, t.w * s, t.h * s};
  g_drag.headerHeight = controlMetrics(ctx)->tab_header_height * s;
  // Offset from the window's own origin, without ox and oy, which is right when the whole window
  // is dragged. dockTearOff replaces it with the offset inside the tab.
  g_drag.grabX = (float)ctx->pressX * s;
  g_drag.grabY = (float)ctx->pressY * s;
  g_drag.pointerX = g_drag.pressX;
  g_drag.pointerY = g_drag.pressY;
  g_drag.pointerIX = (int)g_drag.pressX;
  g_drag.pointerIY = (int)g_drag.pressY;
  // A press on the close button leaves the active tab as it is.
  if (mode == 0) group->active = index;
}

// ---- Each frame

void dockDragUpdate(App *app, DockSpace *s1, DockSpace *s2, DockSpace *s3) {
  if (!dockDragActive()) return;
  drag_screen_mode(app);
  int x = 0, y = 0, buttons = 0;
  // If GetCursorPos fails, x and y stay 0, which dockDragStep takes as a lost reading while a
  // button is held.
  if (g_screenMode == 1) {
    POINT p;
    if (GetCursorPos(&p)) {
      x = p.x;
      y = p.y;
    }
    buttons = contextSystemButtons ? contextSystemButtons() : 0;  // logical: swapped buttons exchanged
  } else if (g_drag.fromWindow) {
    // Moving an existing window needs screen coordinates, so without them the drag is given up.
    drag_end();
    return;
  } else if (Context *ctx = g_drag.context) {
    float s = contextScale(ctx);
    x = (int)(ctx->pointerX * s);
    y = (int)(ctx->pointerY * s);
    buttons = ctx->buttons;
  }
  dockDragStep(app, s1, s2, s3, x, y, buttons);
}

static DockSpace *drag_space_with(const TabGroup *group, DockSpace *s1, DockSpace *s2, DockSpace *s3) {
  DockSpace *spaces[3] = {s1, s2, s3};
  // The first space in argument order whose tree contains the group wins; null spaces are skipped.
  for (DockSpace *s : spaces)
    if (s && group && dockFindGroupNode(s, group)) return s;
  return NULL;
}

// A close click on a tab: the window destroyed, the group's close handler, or the panel hidden.
static void drag_close_click(DockSpace *s1, DockSpace *s2, DockSpace *s3) {
  if (g_drag.fromWindow) {
    dockWindowDestroy(g_drag.windowId);
    drag_end();
    return;
  }
  // Copied before drag_end wipes the record, and before the handler runs, which may itself change
  // the group.
  TabGroup *g = g_drag.sourceGroup;
  int index = g_drag.sourceIndex;
  drag_end();
  if (!g || index >= g->count) return;
  if (g->onClose) {
    g->onClose(g, index, g->closeUser);
    return;
  }
  PanelType *type = g->entries[index].type;
  DockSpace *space = drag_space_with(g, s1, s2, s3);
  // The entry stays in its group and only the type becomes invisible. The placement is noted while
  // the group can still be found in the space.
  if (space && type && type->name) dockRememberPlacement(type->name, space);
  panelSetVisible(type, 0);
}

void dockDragStep(App *app, DockSpace *s1, DockSpace *s2, DockSpace *s3, int x, int y, int buttons) {
  if (!dockDragActive()) return;
  // After tear-off the source may rightly be gone, so only a press depends on it.
  if (!g_drag.sourceGroup && g_drag.state != DRAG_WINDOW) return drag_end();
  if (g_drag.state == DRAG_PRESSED && g_drag.sourceIndex >= g_drag.sourceGroup->count) return drag_end();
  if (g_drag.state == DRAG_WINDOW && g_host.windowHandle) {
    // The id alone is not enough: a different handle under the same id means another window, and
    // the drag must not move that one.
    void *h = g_host.windowHandle(g_drag.windowId);
    if (!h || (g_drag.windowHandle && h != g_drag.windowHandle)) return drag_end();
  }
  if (app && app->count > 0 && app->slots[0]) contextSetCursorHigh(app->slots[0], CURSOR_MOVE_ALT);
  if (x == 0 && y == 0 && buttons) {  // a lost reading keeps the last pointer
    x = g_drag.pointerIX;
    y = g_drag.pointerIY;
  }
  g_drag.pointerIX = x;
  g_drag.pointerIY = y;
  g_drag.pointerX = (float)x;
  g_drag.pointerY = (float)y;
  g_drag.buttons = buttons;
  // Screen pixels to logical units: x 500 with client origin 200 and scale 1.5 gives 200.
  g_drag.logicalX = g_drag.logicalY = 0;
  if (g_host.clientOrigin) {
    int ox = 0, oy = 0;
    g_host.clientOrigin(&ox, &oy);
    g_drag.logicalX = (float)(x - ox) / drag_scale();
    g_drag.logicalY = (float)(y - oy) / drag_scale();
  }
  float dx = g_drag.pointerX - g_drag.pressX, dy = g_drag.pointerY - g_drag.pressY;
  // Squared distance against 64, so the threshold is 8 pixels: a move of 5 by 6 (61) is still a
  // click, 6 by 6 (72) is a drag.
  float d2 = dx * dx + dy * dy;
  int held = (buttons & 1) != 0;
  DockSpace *spaces[3] = {s1, s2, s3};
  if (g_drag.state == DRAG_PRESSED && held) {
    // Moving far enough turns a close press into a drag for good; bringing the pointer back to the
    // button no longer closes the tab.
    if (g_drag.closePress && d2 >= 64) g_drag.closePress = 0;
    if (d2 < 64) return;
    if (g_drag.fromWindow) {
      if (g_host.windowHandle) g_drag.windowHandle = g_host.windowHandle(g_drag.windowId);
      drag_capture(g_drag.windowHandle);
      g_drag.state = DRAG_WINDOW;
      return;
    }
    // When none of the spaces holds the group nothing is torn off, and the press waits for its
    // release.
    DockSpace *space = drag_space_with(g_drag.sourceGroup, s1, s2, s3);
    if (space) dockTearOff(app, space);
    return;
  }
  // Released before any window was involved: only a close press that stayed within the threshold
  // has an effect.
  if (g_drag.state == DRAG_PRESSED) {
    if (g_drag.closePress && d2 < 64) drag_close_click(s1, s2, s3);
    else drag_end();
    return;
  }
  if (held) {
    if (!g_host.windowHandle || !g_host.windowHandle(g_drag.windowId)) return;
    // Keeps the grabbed point under the pointer: pointer 900 with grabX 30 puts the window's left
    // edge at 870.
    if (g_host.moveWindow)
      g_host.moveWindow(g_drag.windowId, (int)(g_drag.pointerX - g_drag.grabX), (int)(g_drag.pointerY - g_drag.grabY));
    // Cleared every step so that no old preview remains once the pointer leaves the spaces.
    g_drag.preview = Rect{};
    for (DockSpace *s : spaces) {
      if (!drag_space_holds(s, g_drag.logicalX, g_drag.logicalY)) continue;
      g_drag.preview = dockDropPreview(s, g_drag.logicalX, g_drag.logicalY);
      if (g_drag.preview.w > 0) break;
    }
    return;
  }
  for (DockSpace *s : spaces) {
    if (!drag_space_holds(s, g_drag.logicalX, g_drag.logicalY)) continue;
    // Computed afresh, because the stored preview belongs to the previous held step and the
    // pointer may have moved since.
    Rect p = dockDropPreview(s, g_drag.logicalX, g_drag.logicalY);
    if (p.w > 0 && p.h > 0) {
      dockWindowSettle(s, 0);
      return;
    }
  }
  ReleaseCapture();
  drag_end();  // the window stays where it was let go
}

// ---- Tearing off

void dockTearOff(App *app, DockSpace *space) {
  TabGroup *src = g_drag.sourceGroup;
  // From here to the removal below, the source keeps its entry, so every early return leaves the
  // space unchanged.
  if (!src || g_drag.sourceIndex < 0 || g_drag.sourceIndex >= src->count) return drag_end();
  DockNode *leaf = dockFindGroupNode(space, src);
  float lw = leaf ? leaf->rect.w : 0, lh = leaf ? leaf->rect.h : 0, s = drag_scale();
  int w = (int)(lw * s), h = (int)(lh * s);
  // The window takes the leaf's size in pixels within 160..1280 by 120..800: a leaf of 300 by 70
  // at scale 1.5 gives 450 by 105, raised to 450 by 120.
  w = w < 160 ? 160 : w > 1280 ? 1280 : w;
  h = h < 120 ? 120 : h > 800 ? 800 : h;
  float gx = fmaxf(0, g_drag.pressX - g_drag.tab.x), gy = fmaxf(0, g_drag.pressY - g_drag.tab.y);
  // The grab point is kept inside the tab and header, so the new window appears with its header
  // under the pointer.
  g_drag.grabX = fminf(gx, g_drag.tab.w);
  g_drag.grabY = g_drag.headerHeight > 0 ? fminf(gy, g_drag.headerHeight) : gy;
  // A copy, since the type, user data and title are needed after the source array may have
  // changed.
  PanelEntry e = src->entries[g_drag.sourceIndex];
  TabGroup *g = (TabGroup *)malloc(sizeof(TabGroup));
  if (g) tabGroupInit(g);
  if (!g || tabGroupAdd(g, e.type, e.user, e.title) < 0 || !g_host.createWindow) {
    dockGroupDiscard(g);  // the user data stays the source entry's
    return drag_end();
  }
  g->entries[0].scroll = e.scroll;
  int id = g_host.createWindow(e.title, w, h, g, (int)(g_drag.pointerX - g_drag.grabX),
                               (int)(g_drag.pointerY - g_drag.grabY));
  if (id < 0) {
    dockGroupDiscard(g);
    return drag_end();
  }
  // Kept so that merging the window back can make this panel the active tab again.
  memcpy(g_drag.title, e.title, sizeof g_drag.title);
  if (e.type && e.type->name) dockRememberPlacement(e.type->name, space);
  // The host's callback may have changed the source group: the entry is found again.
  src = g_drag.sourceGroup;
  for (int i = 0; src && i < src->count; i++)
    if (src->entries[i].type == e.type && src->entries[i].user == e.user) {
      // Removed, not closed: the user data now belongs to the new group and must not be released.
      tabGroupRemove(src, i);
      break;
    }
  dockSpacePrune(space);  // frees an emptied source group (the drag forgets it)
  g_drag.windowId = id;
  g_drag.windowHandle = g_host.windowHandle ? g_host.windowHandle(id) : NULL;
  g_drag.state = DRAG_WINDOW;
  drag_capture(g_drag.windowHandle);
  drag_screen_mode(app);
}

// ---- Dropping

struct DropZone {
  DockNode *leaf;
  int relation;  // 0 the leaf's tabs, 1 left, 2 right, 3 above, 4 below
};

static DropZone drop_zone(const DockSpace *space, float x, float y) {
  DropZone z = {dockLeafAt(space->root, x, y), 0};
  if (!z.leaf) return z;
  const Rect &r = z.leaf->rect;
  // The edge band is 40 units but at most a quarter of the leaf: width 400 gives 0.1, width 130
  // gives 0.25. At 120 or less there is no band, so the whole leaf means joining its tabs.
  float fx = r.w > 120 ? fminf(40 / r.w, 0.25f) : 0, fy = r.h > 120 ? fminf(40 / r.h, 0.25f) : 0;
  float u = r.w > 0 ? (x - r.x) / r.w : 0.5f, v = r.h > 0 ? (y - r.y) / r.h : 0.5f;
  // A side-by-side space splits only left or right, any other only above or below.
  if (space->orientation == 1) z.relation = u < fx ? 1 : u > 1 - fx ? 2 : 0;
  else z.relation = v < fy ? 3 : v > 1 - fy ? 4 : 0;
  return z;
}

Rect dockDropPreview(const DockSpace *space, float x, float y) {
  if (!space) return Rect{};
  const Rect &s = space->rect;
  // In an empty space the whole rect is the target. A zero rect means no drop here, and callers
  // test its size.
  if (!space->root) return x >= s.x && x < s.x + s.w && y >= s.y && y < s.y + s.h ? s : Rect{};
  DropZone z = drop_zone(space, x, y);
  if (!z.leaf) return Rect{};
  const Rect &r = z.leaf->rect;
  switch (z.relation) {
    // Edge drops show a strip 20 wide centred on the edge where the new neighbour would go.
    case 1: return Rect{r.x - 10, r.y, 20, r.h};
    case 2: return Rect{r.x + r.w - 10, r.y, 20, r.h};
    case 3: return Rect{r.x, r.y - 10, r.w, 20};
    case 4: return Rect{r.x, r.y + r.h - 10, r.w, 20};
    default: return r;
  }
}

// Appends the group's entries (icons dropped, entries without a type skipped) and frees it; the
// first joined tab becomes active.
static void drop_join(TabGroup *target, TabGroup *group) {
  int before = target->count;
  for (int i = 0; i < group->count; i++) {
    const PanelEntry *e = &group->entries[i];
    if (!e->type) continue;
    int k = tabGroupAdd(target, e->type, e->user, e->title);
    if (k >= 0) target->entries[k].scroll = e->scroll;
  }
  // Only the group itself is freed, as the user data has passed to the target's entries.
  dockGroupDiscard(group);
  int last = target->count - 1;
  // With 3 tabs before and 2 joined, the active index is 3, the first new one. If nothing was
  // added it falls back to the last old tab, 2, and to 0 in an empty group.
  target->active = before < last ? before : last > 0 ? last : 0;
}

// On 1 the space has taken the group over, or its entries were joined and the group freed, so the
// caller must not touch it again. On 0 the caller still owns it.
int dockDropGroup(DockSpace *space, TabGroup *group, float x, float y) {
  if (!space || !group || group->count <= 0) return 0;
  if (!space->root) {
    space->root = dockNodeLeaf(group);
    return space->root != NULL;
  }
  DropZone z = drop_zone(space, x, y);
  if (z.leaf) {
    // A group cannot be dropped on its own leaf; joining it to itself would free it while in use.
    if (z.leaf->group == group) return 0;
    if (z.relation && dockSplitLeaf(z.leaf, group, z.relation)) {
      dockSpacePrune(space);
      return 1;
    }
    if (!z.leaf->group) {  // a leaf without a group takes this one
      z.leaf->group = group;
      return 1;
    }
    drop_join(z.leaf->group, group);  // also when the split could not be made
    return 1;
  }
  // The point lies in no leaf, so the first leaf with tabs takes the group; without one the drop
  // is refused.
  DockNode *first = dockFirstNonEmptyLeaf(space->root);
  if (!first || first->group == group) return 0;
  drop_join(first->group, group);
  return 1;
}

// ---- Settling and closing windows

// Puts the window's group into the space; 1 when it went somewhere (or was empty) and the window
// was closed. 0 leaves the drag running and the window as it is.
static int drag_settle(DockSpace *space, int merge) {
  // windowGroup and closeWindow are called unchecked, so callers test both first.
  TabGroup *g = g_host.windowGroup(g_drag.windowId);
  if (g && g->count > 0) {
    TabGroup *src = g_drag.sourceGroup;
    // Merging returns the panels to the group they came from, provided it still sits in this
    // space; otherwise they are dropped by position.
    if (merge && space && src && src != g && dockFindGroupNode(space, src)) {
      for (int i = g->count - 1; i >= 0; i--) {
        const PanelEntry *e = &g->entries[i];
        if (!e->type) continue;
        int k = tabGroupAdd(src, e->type, e->user, e->title);
        if (k >= 0) src->entries[k].scroll = e->scroll;
      }
      src->active = 0;
      // The torn-off panel is recognised by its saved title, the first match winning; without a
      // match tab 0 stays active.
      for (int i = 0; i < src->count; i++)
        if (!strcmp(src->entries[i].title, g_drag.title)) {
          src->active = i;
          break;
        }
      dockGroupDiscard(g);
    } else {
      if (!space) return 0;
      float lx = 0, ly = 0;
      if (g_host.clientOrigin) {
        int ox = 0, oy = 0;
        g_host.clientOrigin(&ox, &oy);
        lx = (float)(g_drag.pointerIX - ox) / drag_scale();
        ly = (float)(g_drag.pointerIY - oy) / drag_scale();
      }
      g_drag.logicalX = lx;
      g_drag.logicalY = ly;
      // If nothing accepts the panels at the pointer, the middle of the space is tried before
      // giving up.
      if (!dockDropGroup(space, g, lx, ly) &&
          !dockDropGroup(space, g, space->rect.x + space->rect.w / 2, space->rect.y + space->rect.h / 2))
        return 0;
    }
  }
  int id = g_drag.windowId;
  if (g_host.showWindow) g_host.showWindow(id, 0);
  // A filled group has by now moved into the space or been freed, so closeWindow must not free it
  // again.
  g_host.closeWindow(id);
  ReleaseCapture();
  drag_end();
  return 1;
}

int dockWindowSettle(DockSpace *space, int merge) {
  if (!g_host.windowGroup || !g_host.closeWindow) {
    drag_end();
    return 0;
  }
  if (drag_settle(space, merge)) return 1;
  ReleaseCapture();  // nothing took the panels: the window keeps them
  drag_end();
  return 0;
}

// For a drag that must stop now. The spaces are tried in order and the first to accept the panels
// gets them; if none does, the window keeps them.
void dockDragEnd(DockSpace *s1, DockSpace *s2, DockSpace *s3) {
  if (!dockDragActive()) return;
  if (g_drag.state == DRAG_WINDOW && g_host.windowGroup && g_host.closeWindow) {
    DockSpace *spaces[3] = {s1, s2, s3};
    for (DockSpace *s : spaces)
      if (drag_settle(s, 1)) return;
  }
  ReleaseCapture();
  drag_end();
}

static int drag_window_prepare(int windowId, int titled) {
  if (dockDragActive() || !g_host.windowGroup) return 0;
  TabGroup *g = g_host.windowGroup(windowId);
  if (!g || (!titled && g->count <= 0)) return 0;
  drag_watch();
  // Clears what an earlier drag left behind, including the pointer, before the window to settle is
  // filled in.
  drag_end();
  g_drag.windowId = windowId;
  g_drag.windowHandle = g_host.windowHandle ? g_host.windowHandle(windowId) : NULL;
  if (titled) {
    if (g->count > 0) memcpy(g_drag.title, g->entries[0].title, sizeof g_drag.title);
    g_drag.state = DRAG_WINDOW;
  }
  return 1;
}

// No pointer is recorded here, so the drop point is where screen position 0,0 falls in the space;
// when no leaf lies there, the group joins the first non-empty leaf.
int dockWindowDock(DockSpace *space, int windowId) {
  return drag_window_prepare(windowId, 0) ? dockWindowSettle(space, 0) : 0;
}

int dockWindowDockTitled(DockSpace *space, int windowId) {
  return drag_window_prepare(windowId, 1) ? dockWindowSettle(space, 0) : 0;
}

// Refused during a drag, whose record dockWindowDestroy would wipe.
int dockWindowClose(int windowId) {
  if (dockDragActive() || !g_host.windowGroup || !g_host.windowGroup(windowId)) return 0;
  return dockWindowDestroy(windowId);
}

int dockWindowDestroy(int windowId) {
  TabGroup *g = g_host.windowGroup ? g_host.windowGroup(windowId) : NULL;
  if (!g) return 0;
  // Types are hidden first, because dockGroupFree releases the entries this loop reads.
  for (int i = 0; i < g->count; i++) panelSetVisible(g->entries[i].type, 0);
  dockGroupFree(g);
  if (g_host.showWindow) g_host.showWindow(windowId, 0);
  if (g_host.closeWindow) g_host.closeWindow(windowId);
  ReleaseCapture();
  drag_end();
  return 1;
}

void dockDragPreviewDraw(Context *ctx) {
  // The preview comes straight from the space's logical rects, so it needs no scaling; an empty
  // one means no space would take the drop.
  if (g_drag.state != DRAG_WINDOW || g_drag.preview.w <= 0 || g_drag.preview.h <= 0) return;
  Renderer *r = controlRenderer(ctx);
  if (!r) return;
  static int cBg = -2, cBorder = -2;
  const Rect &p = g_drag.preview;
  drawRect(r, p.x, p.y, p.w, p.h, controlColorNamed(ctx, "drag_preview.bg", &cBg));
  drawRoundRectOutline(r, p.x, p.y, p.w, p.h, controlMetrics(ctx)->drag_preview_rounding,
                       controlColorNamed(ctx, "drag_preview.border", &cBorder), 2);
}
