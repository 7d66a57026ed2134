// Docking interaction: tab strips, panel bodies and menus, dock space frames and splitters.
#include "controls/dock_view.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controls/control.h"
#include "controls/dock_drag.h"
#include "controls/scrollbar.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Draws and drives docked panels with state kept in the groups and spaces themselves.
// dockSpaceFrame lays the tree out, then tabGroupView draws each visible leaf: it delivers the
// menu choice of the frame before, then handles the strip, the body and the open menu's rows.
// Strip drawing and dockTabHit both take their geometry from dockTabLayout, so what is seen is
// what is pressed. The splitter functions work on the rectangles left by the last layout, so a
// layout must come first. A press that misses the tree's splitters but lands on a strip goes to
// dockTabPress, and a running panel drag stops splitter input.
static const uint32_t kCloseGlyph = 0xE4F6, kMenuSalt = 0x4D454E55u;
enum { DOCK_FRAME_GROUPS_MAX = 256 };

static const Color *dock_color(Context *ctx, const char *name, int *cache) { return controlColorNamed(ctx, name, cache); }

// The larger of the two metrics serves both hit tests and drawing, so a thin bar can still have a
// wide grab zone: a 2-pixel bar with a grab of 8 gives 8.
static float dock_view_gap(Context *ctx) {
  const ThemeMetrics *m = controlMetrics(ctx);
  return fmaxf(m->splitter_width, m->dock_splitter_grab);
}

static int dock_entry_counts(const PanelEntry *e) { return panelVisible(e->type); }

// The active entry when it counts, else the first counting one; -1 when none counts.
static int dock_current(const TabGroup *g) {
  // The active index is checked against the count and its panel's visibility, so a stale index or
  // a hidden panel falls through to the search.
  if (g->active >= 0 && g->active < g->count && dock_entry_counts(&g->entries[g->active])) return g->active;
  for (int i = 0; i < g->count; i++)
    if (dock_entry_counts(&g->entries[i])) return i;
  return -1;
}

// Half-open on the right and bottom edges, so a point on the edge shared by two touching
// rectangles belongs to one of them only.
static int dock_in(float px, float py, float x, float y, float w, float h) {
  return px >= x && px < x + w && py >= y && py < y + h;
}

// ---- Tab strip

float dockTabHeight(const TabGroup *group, Context *ctx) {
  if (!group || !ctx || group->hidden) return 0;
  float h0 = controlMetrics(ctx)->tab_header_height, s = group->scale > 0 ? group->scale : 1;
  // The scale grows the strip only once its share exceeds the header height. With a height of 24,
  // scale 1 gives max(24, 18.88) = 24 and scale 2 gives 33.76.
  return fmaxf(h0, s * 0.62f * h0 + 4);
}

float dockTabIconSize(const TabGroup *group, Context *ctx) {
  if (!group || !ctx || group->hidden) return 0;
  float s = group->scale > 0 ? group->scale : 1;
  return s * 0.62f * controlMetrics(ctx)->tab_header_height * 0.7f;
}

// Zero without a font or a close size; a closeable tab then still keeps its padding as a close
// zone.
static float dock_close_width(Context *ctx) {
  float size = controlMetrics(ctx)->tab_close_size;
  return ctx->font && size > 0 ? fontGlyphWidthAt(ctx->font, kCloseGlyph, size) : 0;
}

// Fills out with the counting entries only, packed from index 0, and returns how many. Positions
// in out therefore differ from group indices once a panel is hidden; callers must go through the
// entry field. At most DOCK_TABS_MAX tabs are written.
int dockTabLayout(const TabGroup *group, Context *ctx, Rect strip, TabLayout out[DOCK_TABS_MAX]) {
  if (!ctx || !group || !out || group->hidden || group->count <= 0) return 0;
  float H = dockTabHeight(group, ctx);
  if (H <= 0) return 0;
  int n = 0;
  for (int i = 0; i < group->count; i++) n += dock_entry_counts(&group->entries[i]);
  if (n == 0) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float pad = m->tab_hpad, s = group->scale > 0 ? group->scale : 1;
  float closeW = dock_close_width(ctx);
  // Icon tabs are square until the strip gets too narrow, then share its width among all counting
  // tabs. With H 24 and ten tabs, a strip of 200 gives 20 each.
  float iconW = strip.w < H * (float)n ? strip.w / (float)n : H;
  // Leaves 2 pixels on either side of the icon when tabs shrink, and never falls below 1.
  float iconSize = fmaxf(1, fminf(s * 0.62f * m->tab_header_height, iconW - 4));
  // Caps a text tab at 150 pixels before its close space: with a padding of 8, the title gets 134
  // and longer ones are cut with an ellipsis.
  float limit = 150 - 2 * pad;
  float x = strip.x;
  int k = 0;
  for (int i = 0; i < group->count && k < DOCK_TABS_MAX; i++) {
    const PanelEntry *e = &group->entries[i];
    if (!dock_entry_counts(e)) continue;
    TabLayout *t = &out[k++];
    memset(t, 0, sizeof *t);
    t->closeable = (panelEffectiveFlags(e->type) & PANEL_CLOSEABLE) != 0;
    // One padding plus the glyph. With padding 8, a 50-pixel title and a 10-pixel glyph, the tab
    // is 84 wide and closeX lies 66 from its left edge.
    float closeSpace = t->closeable ? pad + closeW : 0;
    if (e->glyph || e->image) {
      t->w = iconW + closeSpace;
      t->closeX = x + iconW;
      t->iconSize = iconSize;
    } else {
      float tw = ctx->font ? fontFitEllipsis(ctx->font, e->title, 1.0f, limit, t->text, sizeof t->text) : 0;
      t->w = 2 * pad + tw + closeSpace;
      t->closeX = x + 2 * pad + tw;
    }
    t->x = x;
    t->y = strip.y;
    t->h = H;
    t->glyph = e->glyph;
    t->image = e->image;
    t->entry = i;
    x += t->w;
  }
  return k;
}

// An index that is hidden, out of range or beyond the layout's limit yields an all-zero rectangle.
Rect dockTabRect(const TabGroup *group, Context *ctx, Rect strip, int index) {
  TabLayout tabs[DOCK_TABS_MAX];
  int n = dockTabLayout(group, ctx, strip, tabs);
  for (int i = 0; i < n; i++)
    if (tabs[i].entry == index) return Rect{tabs[i].x, tabs[i].y, tabs[i].w, tabs[i].h};
  return Rect{};
}

// Answers only in a frame with a left press and returns a group index, not a layout position.
// onClose is cleared once the arguments pass the first check; with an empty group it is left as it
// was.
int dockTabHit(const TabGroup *group, Context *ctx, Rect strip, int *onClose) {
  if (!group || !onClose || group->count <= 0) return -1;
  *onClose = 0;
  if (!ctx || !(ctx->pressed & 1)) return -1;
  float H = dockTabHeight(group, ctx), px = ctx->pointerX, py = ctx->pointerY;
  if (py < strip.y || py >= strip.y + H) return -1;
  int cur = dock_current(group);
  // The menu button covers the last H pixels of the strip and wins over a tab beneath it. In a
  // strip 200 wide with H 24, presses from 176 on are the button's. The test matches the condition
  // under which tabGroupView draws it.
  if (cur >= 0 && group->entries[cur].type->menuBuild && px >= strip.x + strip.w - H) return -1;
  TabLayout tabs[DOCK_TABS_MAX];
  int n = dockTabLayout(group, ctx, strip, tabs);
  float pad = controlMetrics(ctx)->tab_hpad;
  for (int i = 0; i < n; i++)
    if (px >= tabs[i].x && px < tabs[i].x + tabs[i].w) {
      *onClose = tabs[i].closeable && px >= tabs[i].closeX - pad / 2;
      return tabs[i].entry;
    }
  return -1;
}

// ---- Panel menu

void tabMenuOpen(TabGroup *group, int index, float x, float y, float w, float h) {
  if (!group || index < 0 || index >= group->count) return;
  // Allocated on first use and kept with the group; when the allocation fails, no menu opens.
  if (!group->menu) group->menu = (PanelMenu *)calloc(1, sizeof(PanelMenu));
  PanelMenu *pm = group->menu;
  if (!pm) return;
  // The type and user data are remembered rather than the index, so a later choice reaches the
  // panel the menu was opened for even if the active tab or the order changed meanwhile.
  pm->sourceType = group->entries[index].type;
  pm->sourceUser = group->entries[index].user;
  if (pm->state.id && pm->state.open >= 0) pm->state.open = -1;  // an open menu moves to the new anchor
  menuPopupBegin(&pm->state, x, y, w, h);
}

static void panel_menu_row(MenuItems *items, int id, const char *label, int checkable, int checked, int disabled,
                           int separator) {
  // Rows beyond the limit are dropped silently, so a panel's build callback needs no count of its
  // own.
  if (!items || items->count >= PANEL_MENU_ROWS_MAX) return;
  PanelMenuRow *r = &items->rows[items->count++];
  memset(r, 0, sizeof *r);
  // Labels are copied and cut to the row's buffer, so the caller's string need not outlive the
  // call; a null label becomes empty.
  snprintf(r->label, sizeof r->label, "%s", label ? label : "");
  r->id = id;
  r->checkable = checkable;
  r->checked = checked;
  r->disabled = disabled;
  r->separator = separator;
}

void panelMenuAdd(MenuItems *items, int id, const char *label) { panel_menu_row(items, id, label, 0, 0, 0, 0); }
void panelMenuAddCheck(MenuItems *items, int id, const char *label, int checked) {
  panel_menu_row(items, id, label, 1, checked != 0, 0, 0);
}
void panelMenuAddDisabled(MenuItems *items, int id, const char *label) { panel_menu_row(items, id, label, 0, 0, 1, 0); }
void panelMenuAddSeparator(MenuItems *items) { panel_menu_row(items, 0, NULL, 0, 0, 0, 1); }

// The id test matters because a freshly zeroed state has open at 0, which alone would read as
// open.
static int panel_menu_open(const PanelMenu *pm) { return pm && pm->state.id && pm->state.open >= 0; }

// Delivers a choice made in the previous frame's drop-down.
static void panel_menu_deliver(TabGroup *group, Context *ctx) {
  PanelMenu *pm = group->menu;
  // As with the open test, the id guards a state that was never started, whose zeroed clicked
  // field would read as a choice of row 0.
  if (!pm || !pm->state.id || pm->state.clicked < 0) return;
  int row = pm->state.clicked;
  // Cleared before the callback, so a choice is delivered once even if the callback opens the menu
  // again.
  pm->state.clicked = -1;
  // The row indexes the items built in an earlier frame, which must stay untouched until here; the
  // panel receives the row's id, not its position.
  if (row < pm->items.count && pm->sourceType && pm->sourceType->menuSelect) {
    pm->sourceType->menuSelect(ctx, pm->sourceUser, pm->items.rows[row].id);
    contextRequestRedraw(ctx);
  }
}

static void panel_menu_rows(TabGroup *group, Context *ctx) {
  PanelMenu *pm = group->menu;
  if (!panel_menu_open(pm)) return;
  contextRequestRedraw(ctx);
  // A panel type that offers no menu cannot fill the drop-down, so it is closed instead.
  if (!pm->sourceType || !pm->sourceType->menuBuild) {
    pm->state.open = -1;
    return;
  }
  if (!menuPopupItems(ctx, &pm->state)) return;
  // Rows are rebuilt each frame the popup takes items, so check marks and disabled states follow
  // the panel's current state.
  pm->items.count = 0;
  pm->sourceType->menuBuild(ctx, pm->sourceUser, &pm->items);
  // Each row, separators included, makes one menu call in array order, because panel_menu_deliver
  // uses the clicked number as an index into this same array.
  for (int i = 0; i < pm->items.count; i++) {
    const PanelMenuRow *r = &pm->items.rows[i];
    if (r->separator) menuSeparator(&pm->state);
    else if (r->disabled) menuItemDisabled(r->label, &pm->state, 1);
    else if (r->checkable) menuCheck(r->label, &pm->state, r->checked);
    else menuItem(r->label, &pm->state);
  }
  menuPopupEnd(ctx, &pm->state);
}

// ---- Tab group view

static void dock_draw_tabs(TabGroup *group, Context *ctx, Rect rect, float H) {
  Renderer *r = controlRenderer(ctx);
  // Each cache belongs to one colour name. The conditionals that choose a name and its cache must
  // pick in the same order, or a lookup would be handed another name's cache.
  static int cHeader = -2, cTab = -2, cActive = -2, cHover = -2, cText = -2, cActiveText = -2, cHoverText = -2,
             cClose = -2, cCloseHover = -2;
  if (r && rect.w > 0) drawRect(r, rect.x, rect.y, rect.w, H, dock_color(ctx, "panel.header_bg", &cHeader));
  TabLayout tabs[DOCK_TABS_MAX];
  int n = dockTabLayout(group, ctx, rect, tabs);
  const ThemeMetrics *m = controlMetrics(ctx);
  float pad = m->tab_hpad, closeW = dock_close_width(ctx), px = ctx->pointerX, py = ctx->pointerY;
  for (int i = 0; i < n; i++) {
    const TabLayout *t = &tabs[i];
    const PanelEntry *e = &group->entries[t->entry];
    uint32_t id = contextMakeId(ctx, e->title);
    // Hover and tooltip come before the renderer check, so they also work in a pass that draws
    // nothing.
    int hovered = controlHover(ctx, t->x, rect.y, t->w, H, id);
    if (hovered && e->title[0]) contextTooltip(ctx, e->title);
    int active = t->entry == group->active;
    const Color *bg = dock_color(ctx, active ? "tab.active_bg" : hovered ? "tab.hover_bg" : "tab.bg",
                                 active ? &cActive : hovered ? &cHover : &cTab);
    const Color *fg = dock_color(ctx, active ? "tab.active_text" : hovered ? "tab.hover_text" : "tab.text",
                                 active ? &cActiveText : hovered ? &cHoverText : &cText);
    if (!r) continue;
    if (t->w > 0) drawRect(r, t->x, rect.y, t->w, H, bg);
    // Centres the icon in the part left of the close space: a tab at 100 with closeX 124 puts it
    // at 112. Without a close zone the whole tab counts.
    float cx = (t->x + (t->closeable ? t->closeX : t->x + t->w)) / 2, cy = rect.y + H / 2;
    if (t->image) {
      float z = 0.7f * t->iconSize, zw = z, zh = z;
      float iw = (float)t->image->width, ih = (float)t->image->height;
      // Fits the image into the square by shrinking its shorter side: 32 x 16 pixels in a 14-pixel
      // square draws at 14 x 7. An image without a size fills the square.
      if (iw > 0 && ih > 0) {
        if (ih > iw) zw = z * iw / ih;
        else zh = z * ih / iw;
      }
      static const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
      addQuadUv(r, cx - zw / 2, cy - zh / 2, zw, zh, uv, fg->r, fg->g, fg->b, fg->a, t->image->slot);
    } else if (t->glyph && ctx->font) {
      fontDrawGlyph(r, ctx->font, (uint32_t)t->glyph, cx, cy, t->iconSize, fg);
    } else if (ctx->font && t->text[0]) {
      fontDrawText(r, ctx->font, t->text, t->x + pad, fontCenterY(ctx->font, rect.y, H), fg);
    }
    if (t->closeable && ctx->font) {
      int over = px >= t->closeX - pad / 2 && px < t->x + t->w && py >= rect.y && py < rect.y + H;
      fontDrawGlyph(r, ctx->font, kCloseGlyph, t->closeX + closeW / 2, cy, m->tab_close_size,
                    dock_color(ctx, over ? "tab.close_hover" : "tab.close_color", over ? &cCloseHover : &cClose));
    }
  }
}

static void dock_menu_button(TabGroup *group, Context *ctx, Rect rect, float H, int m) {
  static int cActive = -2, cHover = -2, cHeader = -2, cText = -2, cHoverText = -2;
  float bx = rect.x + rect.w - H, cy = rect.y + H / 2;
  // Derived from the group's address, so the button keeps its identity when the active panel or
  // its title changes; the salt sets it apart from a plain id of the same pointer.
  uint32_t id = contextIdFromPointer(group) ^ kMenuSalt;
  PanelMenu *pm = group->menu;
  int open = panel_menu_open(pm), hovered;
  Renderer *r = controlRenderer(ctx);
  if (open) {
    // While this group's own menu holds the popup, a plain rectangle test stands in for the usual
    // hover test, so a press on the button can still close the menu.
    hovered = ctx->popupOwner == pm->state.id ? dock_in(ctx->pointerX, ctx->pointerY, bx, rect.y, H, H)
                                              : controlHover(ctx, bx, rect.y, H, H, id);
    if (r) drawRect(r, bx, rect.y, H, H, dock_color(ctx, "tab.active_bg", &cActive));
  } else {
    hovered = controlHover(ctx, bx, rect.y, H, H, id);
    if (r)
      drawRect(r, bx, rect.y, H, H,
               hovered ? dock_color(ctx, "tab.hover_bg", &cHover) : dock_color(ctx, "panel.header_bg", &cHeader));
  }
  float bw = 0.4f * H;
  if (r && bw > 0) {
    // Three bars, one pitch apart around the centre. With H 24 and a border of 1, they are 1 thick
    // and 9.6 wide, at -4.36, 0 and 4.36 from the middle.
    float t = fmaxf(controlMetrics(ctx)->border_width, 1), p = t + 0.14f * H;
    const Color *c = open || hovered ? dock_color(ctx, "tab.hover_text", &cHoverText) : dock_color(ctx, "tab.text", &cText);
    for (int i = -1; i <= 1; i++) drawRect(r, bx + (H - bw) / 2, cy - t / 2 + (float)i * p, bw, t, c);
  }
  // The press toggles the menu; a button below the current modal level ignores it.
  if (hovered && (ctx->pressed & 1) && ctx->modalDepth >= ctx->modalLevel) {
    if (open) pm->state.open = -1;
    else tabMenuOpen(group, m, bx, rect.y, H, H);
  }
}

// The body of the current entry. Callbacks may change the group: the entry is found again by
// index, type and user data before its scroll state is touched.
static void dock_body(TabGroup *group, Context *ctx, Rect rect, float H, int c) {
  Rect body{rect.x, rect.y + H, rect.w, rect.h - H};
  PanelType *type = group->entries[c].type;
  void *user = group->entries[c].user;
  // Must be asked again after every callback, before the entry is indexed, since a callback may
  // remove or reorder entries.
  auto same = [&]() { return c < group->count && group->entries[c].type == type && group->entries[c].user == user; };
  Rect content = body;
  int scrolling = 0;
  float contentH = 0;
  if ((panelEffectiveFlags(type) & PANEL_SCROLL) && type->contentHeight) {
    contentH = type->contentHeight(ctx, user, body.w);
    if (contentH > body.h) {
      float cw = body.w - controlMetrics(ctx)->scrollbar_width;
      // Measured again because the scrollbar takes width and wrapped content may grow. A body of
      // 300 x 200 with a 12-pixel bar asks at 300 first and, if that gives 240, again at 288.
      contentH = type->contentHeight(ctx, user, cw);
      if (same()) {
        float offset = scrollbarInteract(ctx, &group->entries[c].scroll, body.x, body.y, body.w, body.h, contentH,
                                         body.h, 0, &body);
        // The content keeps its full height and slides up: a body at y 100 scrolled by 50 starts
        // its content at 50, and the clip cuts what lies above.
        content = Rect{body.x, body.y - offset, cw, contentH};
        scrolling = 1;
      }
    } else if (same()) {
      // Content that fits drops its old offset, so it starts at the top should it outgrow the body
      // later.
      group->entries[c].scroll.offset = 0;
    }
  }
  Renderer *r = ctx->renderer;
  rendererClipPush(r, body.x, body.y, body.w, body.h);
  // Scopes the ids of the panel's controls by its type name. Clip, id and container are undone
  // below in reverse order and must stay paired.
  contextPushId(ctx, contextMakeId(ctx, type->name));
  ctx->cursorX = content.x;
  ctx->cursorY = content.y;
  containerBegin(ctx);
  ctx->extentX = ctx->originX + fmaxf(0, content.w);
  ctx->extentY = fmaxf(ctx->extentY, ctx->cursorY);
  if (type->draw) type->draw(ctx, user, content);
  containerPop(ctx);
  contextPopId(ctx);
  rendererClipPop(r);
  // Drawn after the content and outside its clip, so the bar lies over the panel.
  if (scrolling && same()) scrollbarDraw(ctx, &group->entries[c].scroll, body.x, body.y, body.w, body.h, contentH, body.h, 0);
}

void tabGroupView(TabGroup *group, Context *ctx, Rect rect) {
  if (!group || !ctx || group->count <= 0) return;
  Renderer *r = controlRenderer(ctx);
  static int cBg = -2, cEmpty = -2;
  if (dock_current(group) < 0) {
    if (r && rect.w > 0 && rect.h > 0) drawRect(r, rect.x, rect.y, rect.w, rect.h, dock_color(ctx, "panel.bg", &cBg));
    if (r && ctx->font) {
      const char *text = "Drop a panel here";
      float w = fontTextWidth(ctx->font, text);
      fontDrawText(r, ctx->font, text, rect.x + (rect.w - w) / 2, fontCenterY(ctx->font, rect.y, rect.h),
                   dock_color(ctx, "panel.empty_text", &cEmpty));
    }
    return;
  }
  // Runs before anything of the group is read for this frame, since the panel's callback may close
  // or switch entries.
  panel_menu_deliver(group, ctx);
  int c = dock_current(group);  // the choice may have changed the group
  if (c < 0) return;
  float H = dockTabHeight(group, ctx);
  // Holds the current entry's index when that panel has a menu, else -1, which turns off both the
  // button and the right-click menu.
  int m = group->entries[c].type->menuBuild ? c : -1;
  if (r && rect.w > 0 && rect.h > 0) drawRect(r, rect.x, rect.y, rect.w, rect.h, dock_color(ctx, "panel.bg", &cBg));
  if (H > 0) dock_draw_tabs(group, ctx, rect, H);
  if (m >= 0 && H > 0) dock_menu_button(group, ctx, rect, H, m);
  if (m >= 0 && (ctx->pressed & 2)) {
    PanelMenu *pm = group->menu;
    int open = panel_menu_open(pm);
    float px = ctx->pointerX, py = ctx->pointerY;
    int ownerOk = ctx->popupOwner == 0 || (pm && ctx->popupOwner == pm->state.id);
    // A right press inside the open drop-down belongs to the menu and must not move it to a new
    // anchor.
    int inDrop = open && dock_in(px, py, pm->state.list.x, pm->state.list.y, pm->state.list.w, pm->state.list.h);
    if (ownerOk && ctx->modalDepth >= ctx->modalLevel && dock_in(px, py, rect.x, rect.y, rect.w, rect.h) && !inDrop)
      tabMenuOpen(group, m, px - 1, py - 1, 2, 2);
  }
  if (rect.h - H > 0) dock_body(group, ctx, rect, H, c);
  panel_menu_rows(group, ctx);
}

// ---- Dock spaces

static void dock_collect(DockNode *node, TabGroup **groups, int *n) {
  // A hidden split leaves out its whole subtree. Groups are gathered left or top child first,
  // which becomes the drawing order.
  if (!node || node->hidden) return;
  if (node->kind == DOCK_LEAF) {
    if (node->group && *n < DOCK_FRAME_GROUPS_MAX) groups[(*n)++] = node->group;
    return;
  }
  dock_collect(node->a, groups, n);
  dock_collect(node->b, groups, n);
}

void dockSpaceFrame(DockSpace *space, Context *ctx, Rect rect) {
  if (!space) return;
  // Stored even when the space has no tree.
  space->rect = rect;
  if (!space->root || !ctx) return;
  dockLayout(space->root, rect, controlMetrics(ctx));
  // A panel's callbacks may change the tree: each group is looked up again before it is drawn.
  TabGroup *groups[DOCK_FRAME_GROUPS_MAX];
  int n = 0;
  dock_collect(space->root, groups, &n);
  for (int i = 0; i < n; i++) {
    // A group that an earlier panel's callback removed from the tree, or whose leaf became hidden,
    // is skipped.
    DockNode *leaf = dockFindGroupNode(space, groups[i]);
    if (leaf && !leaf->hidden) tabGroupView(leaf->group, ctx, leaf->rect);
  }
}

// Points in the gap between two children belong to no leaf and give null.
DockNode *dockLeafAt(DockNode *node, float x, float y) {
  if (!node) return NULL;
  if (node->kind == DOCK_LEAF) return dock_in(x, y, node->rect.x, node->rect.y, node->rect.w, node->rect.h) ? node : NULL;
  DockNode *a = dockLeafAt(node->a, x, y);
  return a ? a : dockLeafAt(node->b, x, y);
}

static int dock_in_gap(const DockNode *s, float x, float y, float g) {
  // The gap starts where the first child ends and includes both ends: a child from 0 to 200 with a
  // gap of 6 matches 200 to 206. The caller must have checked that the child exists.
  const Rect &a = s->a->rect;
  if (s->kind == DOCK_SPLIT_H)
    return a.x + a.w <= x && x <= a.x + a.w + g && s->rect.y <= y && y <= s->rect.y + s->rect.h;
  return a.y + a.h <= y && y <= a.y + a.h + g && s->rect.x <= x && x <= s->rect.x + s->rect.w;
}

DockNode *dockSplitterAt(DockNode *node, float x, float y, float grab, float thickness) {
  if (!node || node->kind == DOCK_LEAF) return NULL;
  float g = fmaxf(grab, thickness);
  // Children are searched first, so where grab zones meet the innermost split wins over its
  // ancestors.
  DockNode *inner = dockSplitterAt(node->a, x, y, grab, thickness);
  if (!inner) inner = dockSplitterAt(node->b, x, y, grab, thickness);
  if (inner) return inner;
  // A split with a hidden child has no bar to grab, though splits further down were still
  // searched.
  if (!node->a || !node->b || node->hidden || node->a->hidden || node->b->hidden) return NULL;
  return dock_in_gap(node, x, y, g) ? node : NULL;
}

// Compares addresses only and never reads through target, so it can test a pointer whose node may
// already be freed.
static int dock_contains(const DockNode *node, const DockNode *target) {
  if (!node) return 0;
  if (node == target) return 1;
  return node->kind != DOCK_LEAF && (dock_contains(node->a, target) || dock_contains(node->b, target));
}

// Popups, overlays and modal layers above the docking block its pointer.
static int dock_input_blocked(Context *ctx) {
  // Inside the overlay pass only the modal level counts, so docking shown in an overlay is not
  // blocked by that overlay itself.
  if (!ctx->overlayPass) {
    if (contextPopupActive(ctx)) return 1;
    for (int i = 0; i < ctx->overlayCount; i++)
      if (dock_in(ctx->pointerX, ctx->pointerY, ctx->overlays[i].x, ctx->overlays[i].y, ctx->overlays[i].w,
                  ctx->overlays[i].h))
        return 1;
  }
  return ctx->modalDepth < ctx->modalLevel;
}

void dockSplitterInteract(DockSpace *space, Context *ctx) {
  if (!space || !ctx || dockDragActive() || dock_input_blocked(ctx) || !space->root) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float g = dock_view_gap(ctx), px = ctx->pointerX, py = ctx->pointerY;
  // The tree may have changed since the last frame; a split no longer in it ends the drag before
  // it is read.
  if (space->draggedSplit && !dock_contains(space->root, space->draggedSplit)) space->draggedSplit = NULL;
  DockNode *s = space->draggedSplit;
  if (s) {
    contextSetCursorHigh(ctx, s->kind == DOCK_SPLIT_H ? CURSOR_RESIZE_EW : CURSOR_RESIZE_NS);
  } else {
    DockNode *hit = dockSplitterAt(space->root, px, py, g, m->splitter_width);
    if (hit) {
      contextSetCursorNormal(ctx, hit->kind == DOCK_SPLIT_H ? CURSOR_RESIZE_EW : CURSOR_RESIZE_NS);
      // No return here: the drag already moves the bar in the frame of the press.
      if (ctx->pressed & 1) space->draggedSplit = s = hit;
    } else if (ctx->pressed & 1) {
      // Reached only when no splitter was hit, so a splitter's grab zone wins over a tab it
      // overlaps.
      DockNode *leaf = dockLeafAt(space->root, px, py);
      if (leaf && leaf->group && leaf->group->count > 0) {
        float h = dockTabHeight(leaf->group, ctx);
        if (h > 0 && py >= leaf->rect.y && py < leaf->rect.y + h) dockTabPress(ctx, leaf, leaf->rect);
      }
    }
    if (!s) return;
  }
  int horizontal = s->kind == DOCK_SPLIT_H;
  float avail = fmaxf(0, (horizontal ? s->rect.w : s->rect.h) - g);
  float pos = horizontal ? px - s->rect.x : py - s->rect.y;
  // Half the gap is taken off to centre the bar under the pointer. For a split 606 wide with gap
  // 6, avail is 600, and a pointer 253 from its left asks for 250 before the clamp.
  float n = dockSplitClamp(s, m, avail, pos - g / 2);
  float e = horizontal ? s->a->rect.w : s->a->rect.h;
  if (avail > 0 && n != e) {
    s->size = n;
    // Passes the change on to the second child's nested splits, 50 when the first child goes from
    // 200 to 250. The difference is taken from the laid-out size, not from the stored one.
    dockShiftSplits(s->b, horizontal, n - e, m);
  }
  // Tested last, so the frame of the release still applies its final position.
  if (!(ctx->buttons & 1)) space->draggedSplit = NULL;
}

static void dock_draw_bars(DockSpace *space, DockNode *node, Context *ctx, Renderer *r, float g, float t) {
  if (!node || node->kind == DOCK_LEAF) return;
  dock_draw_bars(space, node->a, ctx, r, g, t);
  dock_draw_bars(space, node->b, ctx, r, g, t);
  if (node->hidden || !node->a || !node->b || node->a->hidden || node->b->hidden) return;
  static int cBg = -2, cHover = -2, cDrag = -2;
  // Centres the bar in its gap: gap 8 and thickness 2 leave 3 pixels on either side.
  float d = (fmaxf(g, t) - t) / 2;
  const Rect &a = node->a->rect;
  Rect bar = node->kind == DOCK_SPLIT_H ? Rect{a.x + a.w + d, node->rect.y, t, node->rect.h}
                                        : Rect{node->rect.x, a.y + a.h + d, node->rect.w, t};
  const Color *c = node == space->draggedSplit ? dock_color(ctx, "splitter.drag_bg", &cDrag)
                   : dockSplitterAt(node, ctx->pointerX, ctx->pointerY, g, t) == node
                       ? dock_color(ctx, "splitter.hover_bg", &cHover)
                       : dock_color(ctx, "splitter.bg", &cBg);
  if (bar.w > 0 && bar.h > 0) drawRect(r, bar.x, bar.y, bar.w, bar.h, c);
}

void dockDrawSplitters(DockSpace *space, Context *ctx) {
  if (!space || !ctx || !space->root) return;
  Renderer *r = controlRenderer(ctx);
  if (r) dock_draw_bars(space, space->root, ctx, r, dock_view_gap(ctx), controlMetrics(ctx)->splitter_width);
}

// ---- Dock sides

static int dock_side_takes_part(const DockSpace *s) { return s && s->root; }

// Returns 1 left, 2 right, 3 bottom or 0, the values kept in draggedSide. The gap lies on each
// side's inner edge, and where gaps overlap the earlier test wins.
int dockSidesSplitterAt(const DockSides *sides, float x, float y, float grab) {
  if (!sides) return 0;
  const DockSpace *l = sides->leftSpace, *r = sides->rightSpace, *b = sides->bottomSpace;
  if (dock_side_takes_part(l) && l->rect.x + l->rect.w <= x && x <= l->rect.x + l->rect.w + grab && l->rect.y <= y &&
      y <= l->rect.y + l->rect.h)
    return 1;
  if (dock_side_takes_part(r) && r->rect.x - grab <= x && x <= r->rect.x && r->rect.y <= y && y <= r->rect.y + r->rect.h)
    return 2;
  if (dock_side_takes_part(b) && b->rect.y - grab <= y && y <= b->rect.y && b->rect.x <= x && x <= b->rect.x + b->rect.w)
    return 3;
  return 0;
}

static float dock_side_min(const DockSpace *s, const ThemeMetrics *m, int heights) {
  if (!s) return 100;
  DockLimits l;
  dockLimits(s->root, m, &l);
  float v = heights ? l.minHeight : l.minWidth;
  // A side without a positive minimum of its own falls back to 100, the same as a missing one.
  return v > 0 ? v : 100;
}

void dockSidesInteract(DockSides *sides, Context *ctx) {
  if (!sides || !ctx || dockDragActive() || dock_input_blocked(ctx)) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float g = dock_view_gap(ctx), px = ctx->pointerX, py = ctx->pointerY;
  int f = sides->draggedSide;
  if (f) {
    contextSetCursorHigh(ctx, f == 3 ? CURSOR_RESIZE_NS : CURSOR_RESIZE_EW);
  } else {
    f = dockSidesSplitterAt(sides, px, py, g);
    if (!f) return;
    contextSetCursorNormal(ctx, f == 3 ? CURSOR_RESIZE_NS : CURSOR_RESIZE_EW);
    // Hovering only changes the cursor; the drag needs a press on the splitter.
    if (!(ctx->pressed & 1)) return;
    sides->draggedSide = f;
  }
  const Rect &rect = sides->rect;
  float gL = dock_side_takes_part(sides->leftSpace) ? g : 0, gR = dock_side_takes_part(sides->rightSpace) ? g : 0;
  // The width left for the sides and the centre once the gaps of the present sides are taken out.
  float D = rect.w - gL - gR;
  float minL = dock_side_min(sides->leftSpace, m, 0), minR = dock_side_min(sides->rightSpace, m, 0);
  float minB = dock_side_min(sides->bottomSpace, m, 1);
  float curL = sides->leftSpace ? sides->leftSpace->rect.w : 0, curR = sides->rightSpace ? sides->rightSpace->rect.w : 0;
  if (f == 1 && D > 0) {
    float pos = px - rect.x - g / 2;
    // Keeps 100 pixels for the centre. With a width of 1000, two gaps of 6, a right side of 200
    // and a minimum of 120, the limit is 688: a pointer at 253 gives 250, one at 900 gives 688,
    // one at 50 gives 120. The inner maximum lets the minimum win when space runs out.
    sides->leftW = pos < minL ? minL : fminf(pos, fmaxf(minL, D - curR - 100));
  } else if (f == 2 && D > 0) {
    // Measured back from the right edge, so moving the pointer left widens the side.
    float pos = rect.x + rect.w - px - g / 2;
    sides->rightW = pos < minR ? minR : fminf(pos, fmaxf(minR, D - curL - 100));
  } else if (f == 3 && rect.h - g > 0) {
    float pos = rect.y + rect.h - py - g / 2;
    sides->bottomH = pos < minB ? minB : fminf(pos, fmaxf(minB, rect.h - g - 100));
  }
  if (!(ctx->buttons & 1)) sides->draggedSide = 0;
}

void dockSidesDrawSplitters(DockSides *sides, Context *ctx) {
  if (!sides || !ctx) return;
  Renderer *r = controlRenderer(ctx);
  const ThemeMetrics *m = controlMetrics(ctx);
  float t = m->splitter_width, g = fmaxf(t, m->dock_splitter_grab), d = (g - t) / 2;
  if (!r || t <= 0) return;
  static int cBg = -2, cDrag = -2;
  // One colour serves all the bars, so dragging one side highlights the others too.
  const Color *c = sides->draggedSide ? dock_color(ctx, "splitter.drag_bg", &cDrag) : dock_color(ctx, "splitter.bg", &cBg);
  const DockSpace *l = sides->leftSpace, *rs = sides->rightSpace, *b = sides->bottomSpace;
  if (dock_side_takes_part(l) && l->rect.h > 0) drawRect(r, l->rect.x + l->rect.w + d, l->rect.y, t, l->rect.h, c);
  // The gap lies before the right space: at x 800 with gap 8 and thickness 2, it starts at 792 and
  // the bar at 795.
  if (dock_side_takes_part(rs) && rs->rect.h > 0) drawRect(r, rs->rect.x - g + d, rs->rect.y, t, rs->rect.h, c);
  if (dock_side_takes_part(b) && b->rect.w > 0) drawRect(r, b->rect.x, b->rect.y - g + d, b->rect.w, t, c);
}
