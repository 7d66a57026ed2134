// Menu bar and popup menus: titles, item declaration, and the drop-down with its submenu.
#include "controls/menu.h"

#include <math.h>
#include <string.h>

#include "nelvo.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Runs menus whose items are declared anew each frame and whose drop-down is drawn later, through
// a deferred call. A bar title or menuPopupBegin opens a MenuState at an anchor, the item
// functions fill its arrays, and menuBarEnd or menuPopupEnd queues menuDropdownDraw. That draw
// places the lists, handles pointer and keys, paints, and leaves a click in the record as an index
// for the take functions. Highlight, pressed row and open submenu are indices too, so they outlive
// the clearing of the arrays and rely on items keeping their order between frames.
static const char *const kSubArrow = "\xEE\x84\xBA";  // U+E13A
static const float kMinGap = 4;

// Runs once per record, with a nonzero id as the mark. A zeroed record has open == 0, which would
// read as an open menu, so the indices must become -1 before anything tests them.
static void menu_setup(MenuState *m) {
  if (m->id) return;
  m->id = contextIdFromPointer(m);
  // Zero means "not set up", so an id of 0 would make the next call reset an open menu.
  if (!m->id) m->id = 1;
  m->open = m->clicked = m->highlight = m->pressedRow = -1;
  m->openSub = m->currentSub = m->clickedSub = -1;
}

// Empties the declared items but leaves open, highlight, pressedRow and openSub alone, because
// this runs on every frame of an open menu and the interaction has to carry on.
static void menu_clear_items(MenuState *m) {
  m->itemCount = m->subCount = 0;
  m->currentSub = -1;
  memset(m->labels, 0, sizeof m->labels);
  memset(m->shortcuts, 0, sizeof m->shortcuts);
  memset(m->opensSub, 0, sizeof m->opensSub);
  memset(m->checked, 0, sizeof m->checked);
  memset(m->checkable, 0, sizeof m->checkable);
  memset(m->separator, 0, sizeof m->separator);
  memset(m->disabled, 0, sizeof m->disabled);
  memset(m->subLabels, 0, sizeof m->subLabels);
  memset(m->subParents, 0, sizeof m->subParents);
}

static void menu_open(MenuState *m, int index, float x, float y, float w, float h) {
  m->open = index;
  menu_clear_items(m);
  m->anchorX = x;
  m->anchorY = y;
  m->anchorW = w;
  m->anchorH = h;
  m->list.scroll = 0;
  // With no highlight, the next menuDropdownDraw picks the first row that is not a separator.
  m->highlight = m->pressedRow = -1;
  m->openSub = -1;
}

static void menu_close(Context *ctx, MenuState *m) {
  m->open = m->openSub = m->pressedRow = -1;
  if (!ctx) return;
  // Another popup may have taken ownership since, so the owner is cleared only if it is still this
  // menu.
  if (ctx->popupOwner == m->id) ctx->popupOwner = 0;
  ctx->popupJustClosed = 1;
  ctx->redrawRequested = 1;  // the next frame shows the closed menu
}

// The right and bottom edges are excluded, so of two titles that touch, just one contains a
// pointer on the shared edge.
static int point_in(float px, float py, float x, float y, float w, float h) {
  return px >= x && px < x + w && py >= y && py < y + h;
}

// ---- Menu bar ----------------------------------------------------------------------------------

void menuBarBegin(Context *ctx, MenuState *bar) {
  if (!ctx || !bar) return;
  menu_setup(bar);
  const ThemeMetrics *t = controlMetrics(ctx);
  // Set before the titles because menuBarMenu takes its height from here, and menuDropdownDraw
  // later uses it to tell presses on the bar from presses outside.
  bar->barHeight = controlLineHeight(ctx) + 2 * t->padding[1];
  float width = contextLogicalWidth(ctx);
  Renderer *r = controlRenderer(ctx);
  static int cBg = -2;
  if (r && bar->barHeight > 0 && width > 0)
    drawRect(r, 0, 0, width, bar->barHeight, controlColorNamed(ctx, "menubar.bg", &cBg));
  ctx->cursorX = ctx->cursorY = 0;
  bar->titleX = 0;
  containerBeginRow(ctx);
}

int menuBarMenu(Context *ctx, const char *title, MenuState *bar, int index) {
  if (!ctx || !bar) return 0;
  menu_setup(bar);
  const ThemeMetrics *t = controlMetrics(ctx);
  float x = ctx->cursorX, y = ctx->cursorY, h = bar->barHeight;
  float w = controlTextWidth(ctx, title) + 2 * t->padding[0];
  // Taken before any input, so that a press can tell a menu that was already open, which it
  // closes, from one that the hover on the next line opened in this same frame, which stays open.
  int wasOpen = bar->open == index;
  int over = point_in(ctx->pointerX, ctx->pointerY, x, y, w, h);
  if (over && !ctx->measurePass) {
    // Once one menu is open, hovering another title switches to it without a press. If title 0 was
    // open and has already declared its items in this frame, menu_open drops them before title 1
    // declares its own.
    if (bar->open >= 0 && !wasOpen) menu_open(bar, index, x, y + h, w, 0);
    if (ctx->pressed & 1) {
      if (wasOpen) menu_close(ctx, bar);
      else menu_open(bar, index, x, y + h, w, 0);
    }
  }
  // A menu that stays open starts each pass with empty arrays, otherwise the items declared now
  // would be appended to the previous ones. The anchor is refreshed too, so the list follows a
  // title that moved. A menu opened just above already has both from menu_open.
  if (wasOpen && bar->open == index) {
    menu_clear_items(bar);
    bar->anchorX = x;
    bar->anchorY = y + h;
    bar->anchorW = w;
    bar->anchorH = 0;
  }
  Renderer *r = controlRenderer(ctx);
  if (r && w > 0 && h > 0) {
    static int cActive = -2, cHover = -2, cBg = -2, cText = -2;
    const Color *fill = wasOpen ? controlColorNamed(ctx, "menubar.active_bg", &cActive)
                        : over  ? controlColorNamed(ctx, "menubar.hover_bg", &cHover)
                                : controlColorNamed(ctx, "menubar.bg", &cBg);
    drawRect(r, x, y, w, h, fill);
    const Color *text = controlColorNamed(ctx, "menubar.text", &cText);
    if (title) controlText(ctx, title, x + t->padding[0], controlTextTop(ctx, y, h), text);
  }
  bar->titleX = x + w;
  contextAdvance(ctx, w, h, 0);
  // Reads the state after input: a title pressed shut returns 0 at once, and one just opened
  // returns 1 so that its items are declared in the same frame.
  return bar->open == index;
}

// Adapts menuDropdownDraw to the callback form of addDeferredDraw; user is the MenuState, which
// must therefore live until the deferred draws have run.
static void queue_dropdown(Context *ctx, void *user) { menuDropdownDraw(ctx, (MenuState *)user); }

void menuBarEnd(Context *ctx, MenuState *bar) {
  if (!ctx || !bar) return;
  containerPop(ctx);
  const ThemeMetrics *t = controlMetrics(ctx);
  float width = contextLogicalWidth(ctx);
  Renderer *r = controlRenderer(ctx);
  static int cBorder = -2;
  // Drawn after the titles because their fills cover the full bar height and would paint over the
  // rule.
  if (r && t->border_width > 0 && width > 0)
    drawRect(r, 0, bar->barHeight - t->border_width, width, t->border_width,
             controlColorNamed(ctx, "menubar.border", &cBorder));
  ctx->cursorX = 0;
  ctx->cursorY = bar->barHeight;
  // Skipping the measure pass keeps the drop-down from being queued, and its input handled, an
  // extra time.
  if (bar->open >= 0 && bar->itemCount > 0 && !ctx->measurePass) addDeferredDraw(ctx, 2, queue_dropdown, bar);
}

// Reading clears the value, so one click is reported once. The click is stored during the deferred
// draw, after the items were declared, so a caller asking before that draw gets it on a later
// frame.
int menuTakeClicked(MenuState *m) {
  if (!m) return -1;
  int c = m->clicked;
  m->clicked = -1;
  return c;
}

int menuTakeClickedSub(MenuState *m) {
  if (!m) return -1;
  int c = m->clickedSub;
  m->clickedSub = -1;
  return c;
}

// ---- Popup menu --------------------------------------------------------------------------------

void menuPopupBegin(MenuState *m, float x, float y, float w, float h) {
  if (!m) return;
  int first = m->id == 0;
  menu_setup(m);
  // A second call closes the menu. There is no Context here, so unlike menu_close this changes
  // nothing but the record.
  if (!first && m->open >= 0) {
    m->open = m->openSub = -1;
    return;
  }
  menu_open(m, 0, x, y, w, h);
  // With a height of 0, the test for presses on the bar in menuDropdownDraw excludes no part of
  // the window at y >= 0.
  m->barHeight = 0;
}

int menuPopupItems(Context *ctx, MenuState *m) {
  if (!ctx || !m) return 0;
  // A zeroed record would pass for open at index 0; setting it up here makes it closed, and the
  // caller declares nothing.
  if (!m->id) {
    menu_setup(m);
    return 0;
  }
  if (m->open < 0) return 0;
  menu_clear_items(m);
  return 1;
}

void menuPopupEnd(Context *ctx, MenuState *m) {
  if (!ctx || !m || m->open < 0 || m->itemCount <= 0 || ctx->measurePass) return;
  addDeferredDraw(ctx, 2, queue_dropdown, m);
}

// ---- Items -------------------------------------------------------------------------------------

static int add_item(MenuState *m, const char *label, const char *shortcut, int checkable, int checked, int separator,
                    int disabled, int opensSub) {
  if (!m || !m->id || m->open < 0 || m->itemCount >= MENU_ITEMS_MAX || m->itemCount < 0) return 0;
  // The index is the declaration order and separators count too: with an item, a separator and an
  // item, a click on the last one is reported as 2.
  int i = m->itemCount++;
  m->labels[i] = label ? label : "";
  m->shortcuts[i] = shortcut;
  m->checkable[i] = (unsigned char)(checkable != 0);
  m->checked[i] = (unsigned char)(checked != 0);
  m->separator[i] = (unsigned char)(separator != 0);
  m->disabled[i] = (unsigned char)(disabled != 0);
  m->opensSub[i] = opensSub != 0;
  // Later sub-items attach to this item until another submenu item is declared; ordinary items in
  // between do not change that.
  if (opensSub) m->currentSub = i;
  return 1;
}

int menuItem(const char *label, MenuState *m) { return add_item(m, label, nullptr, 0, 0, 0, 0, 0); }
int menuItemShortcut(const char *label, const char *shortcut, MenuState *m) {
  return add_item(m, label, shortcut, 0, 0, 0, 0, 0);
}
int menuSeparator(MenuState *m) { return add_item(m, "", nullptr, 0, 0, 1, 0, 0); }
int menuCheck(const char *label, MenuState *m, int checked) { return add_item(m, label, nullptr, 1, checked, 0, 0, 0); }
int menuCheckShortcut(const char *label, const char *shortcut, MenuState *m, int checked) {
  return add_item(m, label, shortcut, 1, checked, 0, 0, 0);
}
int menuItemDisabled(const char *label, MenuState *m, int disabled) {
  return add_item(m, label, nullptr, 0, 0, 0, disabled, 0);
}
int menuSubmenu(const char *label, MenuState *m) { return add_item(m, label, nullptr, 0, 0, 0, 0, 1); }

int menuSubItem(const char *label, MenuState *m) {
  if (!m || !m->id || m->open < 0 || m->subCount >= MENU_SUBITEMS_MAX || m->subCount < 0) return 0;
  // Sub-items need a submenu item declared earlier in the same pass, as menu_clear_items resets
  // currentSub.
  if (m->currentSub < 0 || m->currentSub >= m->itemCount) return 0;
  m->subLabels[m->subCount] = label ? label : "";
  m->subParents[m->subCount] = m->currentSub;
  // One numbering runs through all submenus of the menu: if the first holds two entries, the first
  // entry of the second has index 2, and that is what menuTakeClickedSub returns.
  m->subCount++;
  return 1;
}

// ---- Drop-down ---------------------------------------------------------------------------------

static int is_separator(const void *rows, int i) { return ((const MenuState *)rows)->separator[i]; }

// Folds ASCII letters only; other bytes, including those of multi-byte characters, pass unchanged.
static unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c; }

// The next item after the highlight, wrapping, that is enabled and whose label begins with c; -1 none.
static int type_search(const MenuState *m, unsigned char c) {
  int n = m->itemCount, from = m->highlight >= 0 && m->highlight < n ? m->highlight : -1;
  for (int k = 1; k <= n; k++) {
    // With three items and the highlight on 1, the order is 2, 0, 1, so the current item is tried
    // last and repeated typing cycles through the matches. Without a highlight, from is -1 and the
    // search starts at 0.
    int i = (from + k + n) % n;
    const char *label = m->labels[i];
    if (!m->separator[i] && !m->disabled[i] && label && fold((unsigned char)label[0]) == c) return i;
  }
  return -1;
}

// Geometry of a single menuDropdownDraw call, shared by its placing, key and painting steps and
// dropped at its end; whatever must last between frames is in MenuState.
struct DropGeom {
  PopupMenuMetrics mm;
  float rowY[MENU_ITEMS_MAX];  // each item's top in this frame
  int hovered;                 // item under the pointer, -1 none
  // Maps a position in the open submenu to an index in the shared sub-item arrays.
  int entries[MENU_SUBITEMS_MAX], entryCount;
  int hoveredEntry;
  int placedFor;  // the item whose submenu was placed, -1 none
};

static void place_list(Context *ctx, MenuState *m, DropGeom *g) {
  float widest = 0, shortcut = 0;
  int rows = 0, seps = 0, anySub = 0;
  for (int i = 0; i < m->itemCount; i++) {
    if (m->separator[i]) {
      seps++;
      continue;
    }
    rows++;
    widest = fmaxf(widest, controlTextWidth(ctx, m->labels[i]));
    shortcut = fmaxf(shortcut, controlTextWidth(ctx, m->shortcuts[i]));
    if (m->opensSub[i]) anySub = 1;
  }
  // Shortcuts and submenu arrows share one trailing column, as wide as the wider of them.
  float trailing = shortcut;
  if (anySub) trailing = fmaxf(trailing, controlTextWidth(ctx, kSubArrow));
  g->mm.row.trailingWidth = trailing;
  PopupRequest q;
  memset(&q, 0, sizeof q);
  q.anchorX = m->anchorX;
  q.anchorY = m->anchorY;
  q.anchorW = m->anchorW;
  q.anchorH = m->anchorH;
  // The trailing column brings its own gap: a width of 30 adds 34, while a menu without shortcuts
  // or arrows adds nothing.
  q.minWidth = g->mm.line + widest + 2 * g->mm.row.padX + kMinGap + (trailing > 0 ? trailing + kMinGap : 0);
  q.contentHeight = 2 * g->mm.row.padY + (float)rows * g->mm.rowHeight + (float)seps * g->mm.separatorHeight;
  q.preferredWidth = g->mm.preferredWidth;
  q.rowHeight = g->mm.rowHeight;
  q.topPad = q.bottomPad = g->mm.row.padY;
  q.visibleRows = rows + seps;
  // Placing and touch dragging come before layout_rows, which takes the row tops from the list's
  // view and scroll.
  popupPlace(ctx, &q, &m->list);
  popupTouchDrag(ctx, &m->list);
}

// Each item's top and the hovered item at the list's current scroll.
static void layout_rows(Context *ctx, const MenuState *m, DropGeom *g) {
  int inList = popupPointIn(&m->list, ctx->pointerX, ctx->pointerY);
  // With a view top of 50, a scroll of 20 and a padding of 4, the first row starts at 34, partly
  // above the view.
  float y = m->list.viewTop - m->list.scroll + g->mm.row.padY;
  g->hovered = -1;
  for (int i = 0; i < m->itemCount; i++) {
    float h = m->separator[i] ? g->mm.separatorHeight : g->mm.rowHeight;
    g->rowY[i] = y;
    // The inList test keeps rows scrolled out of view from being hit. Separators are never
    // hovered, but disabled rows are, so the click code has to check for them.
    if (!m->separator[i] && inList && ctx->pointerY >= y && ctx->pointerY < y + h) g->hovered = i;
    y += h;
  }
}

static void paint_rows(Context *ctx, const MenuState *m, DropGeom *g, const PopupColors *c) {
  // Laid out again because menu_keys may have scrolled the list since the first layout.
  layout_rows(ctx, m, g);
  popupDrawFrame(ctx, &m->list, c);
  popupClipPush(ctx, &m->list);
  int touch = ctx->pointerKind == POINTER_TOUCH;
  for (int i = 0; i < m->itemCount; i++) {
    float y = g->rowY[i], h = m->separator[i] ? g->mm.separatorHeight : g->mm.rowHeight;
    if (!popupRowOverlaps(&m->list, y, h)) continue;
    if (m->separator[i]) {
      popupDrawSeparator(ctx, &m->list, y, h);
      continue;
    }
    Rect rc{m->list.x, y, m->list.w, h};
    // Touch has no hover, so it marks the row being pressed; other pointers mark the highlight
    // that the keys share.
    PopupRow row{m->labels[i], m->shortcuts[i], m->opensSub[i] ? kSubArrow : nullptr, m->checkable[i],
                 m->checked[i], m->disabled[i], 0, touch ? i == m->pressedRow : i == m->highlight};
    popupDrawRow(ctx, &rc, &g->mm.row, &row, c);
  }
  popupClipPop(ctx);
}

// Here k is a position within the open submenu, not an index into the sub-item arrays.
static float entry_top(const MenuState *m, const DropGeom *g, int k) {
  return m->subList.viewTop - m->subList.scroll + g->mm.row.padY + (float)k * g->mm.rowHeight;
}

// The open submenu's entries, placement, hovered entry and highlight.
static void place_submenu(Context *ctx, MenuState *m, DropGeom *g) {
  // Reset before the early return, so that a closed submenu leaves no entries or hovered entry for
  // the click and key code.
  g->entryCount = 0;
  g->hoveredEntry = -1;
  g->placedFor = m->openSub;
  if (m->openSub < 0 || m->openSub >= m->itemCount) return;
  float widest = 0;
  for (int k = 0; k < m->subCount && g->entryCount < MENU_SUBITEMS_MAX; k++)
    if (m->subParents[k] == m->openSub) {
      // With parents 1, 1, 4 and item 4 open, entries becomes just {2}.
      g->entries[g->entryCount++] = k;
      widest = fmaxf(widest, controlTextWidth(ctx, m->subLabels[k]));
    }
  float R = g->mm.rowHeight, pad = g->mm.row.padY;
  PopupRequest q;
  memset(&q, 0, sizeof q);
  // The anchor is the parent row across the full width of the list, so this needs rowY from
  // layout_rows first.
  q.anchorX = m->list.x;
  q.anchorY = g->rowY[m->openSub];
  q.anchorW = m->list.w;
  q.anchorH = R;
  q.minWidth = g->mm.line + widest + 2 * g->mm.row.padX + kMinGap;
  q.contentHeight = (float)g->entryCount * R + 2 * pad;
  q.preferredWidth = g->mm.preferredWidth;
  q.rowHeight = R;
  q.topPad = q.bottomPad = pad;
  q.visibleRows = g->entryCount;
  q.beside = 1;
  PopupList *s = &m->subList;
  popupPlace(ctx, &q, s);
  if (popupPointIn(s, ctx->pointerX, ctx->pointerY) && R > 0) {
    // With the first entry at 100 and rows of 24, a pointer at 150 gives 2.08, entry 2. The sign
    // is tested before the cast because truncation would turn -0.5, in the top padding, into entry
    // 0.
    float f = (ctx->pointerY - entry_top(m, g, 0)) / R;
    if (f >= 0 && f < (float)g->entryCount) g->hoveredEntry = (int)f;
  }
  // A resting pointer must not take the highlight back from the arrow keys, so it counts only when
  // it moves or is held down.
  if (g->hoveredEntry >= 0 && (ctx->pointerDx != 0 || ctx->pointerDy != 0 || (ctx->buttons & 1)))
    m->subHighlight = g->hoveredEntry;
  if (m->subHighlight < 0 || m->subHighlight >= g->entryCount) m->subHighlight = 0;
}

static void paint_submenu(Context *ctx, MenuState *m, DropGeom *g, const PopupColors *c) {
  if (m->openSub < 0 || m->openSub >= m->itemCount) return;
  PopupList *s = &m->subList;
  float R = g->mm.rowHeight;
  // menu_keys moves subHighlight without scrolling, so the entry is brought into view here.
  if (g->entryCount > 0) popupKeepVisible(s, entry_top(m, g, m->subHighlight), R);
  popupClampScroll(s);
  popupDrawFrame(ctx, s, c);
  popupClipPush(ctx, s);
  // Works on a copy: submenu rows have no trailing column, while g keeps the width measured for
  // the main list.
  PopupRowLayout lay = g->mm.row;
  lay.trailingWidth = 0;
  for (int k = 0; k < g->entryCount; k++) {
    float y = entry_top(m, g, k);
    if (!popupRowOverlaps(s, y, R)) continue;
    Rect rc{s->x, y, s->w, R};
    PopupRow row{m->subLabels[g->entries[k]], nullptr, nullptr, 0, 0, 0, 0, k == m->subHighlight};
    popupDrawRow(ctx, &rc, &lay, &row, c);
  }
  popupClipPop(ctx);
}

static void open_sub(MenuState *m, int item) {
  // Repeated calls for the submenu that is already open, as when the pointer stays on its parent
  // row, keep its scroll position.
  if (m->openSub != item) m->subList.scroll = 0;
  m->openSub = item;
  m->subHighlight = 0;
}

// Keys of this frame; 1 when the menu closed.
static int menu_keys(Context *ctx, MenuState *m, const DropGeom *g) {
  int n = m->itemCount;
  int hl = m->highlight >= 0 && m->highlight < n ? m->highlight : -1;
  if (contextKeyPressed(ctx, KEY_ESCAPE) || contextKeyPressed(ctx, KEY_LEFT)) {
    contextKeyConsume(ctx, KEY_ESCAPE);
    contextKeyConsume(ctx, KEY_LEFT);
    // Goes back one level at a time: the first press closes the submenu, the next one the menu.
    if (m->openSub >= 0) {
      m->openSub = -1;
      return 0;
    }
    menu_close(ctx, m);
    return 1;
  }
  for (int dir = -1; dir <= 1; dir += 2) {
    int key = dir < 0 ? KEY_UP : KEY_DOWN;
    if (!contextKeyPressed(ctx, key)) continue;
    contextKeyConsume(ctx, key);
    if (m->openSub >= 0) {
      int e = g->entryCount;
      // The added e keeps the remainder from going negative: with three entries, up from 0 gives
      // -1, then 2, the last entry.
      if (e > 0) m->subHighlight = ((m->subHighlight + dir) % e + e) % e;
    } else {
      int next = popupStep(n, hl, dir, is_separator, m);
      if (next >= 0) {
        // Updating hl as well lets Right or Enter in the same frame act on the new row.
        m->highlight = hl = next;
        popupKeepVisible(&m->list, g->rowY[next], g->mm.rowHeight);
      }
    }
  }
  if (contextKeyPressed(ctx, KEY_RIGHT)) {
    contextKeyConsume(ctx, KEY_RIGHT);
    // There is no deeper level to enter, so Right in an open submenu closes the whole menu.
    if (m->openSub >= 0) {
      menu_close(ctx, m);
      return 1;
    }
    if (hl >= 0 && m->opensSub[hl] && !m->disabled[hl]) open_sub(m, hl);
  }
  if (contextKeyPressed(ctx, KEY_ENTER) || contextKeyPressed(ctx, ' ')) {
    contextKeyConsume(ctx, KEY_ENTER);
    contextKeyConsume(ctx, ' ');
    // Arrow keys skip separators but can stop on disabled rows, hence the check for disabled
    // before a click. The range check on subHighlight also covers a submenu without entries.
    if (m->openSub >= 0) {
      if (m->subHighlight >= 0 && m->subHighlight < g->entryCount) {
        m->clickedSub = g->entries[m->subHighlight];
        menu_close(ctx, m);
        return 1;
      }
    } else if (hl >= 0 && !m->separator[hl] && !m->disabled[hl]) {
      if (m->opensSub[hl]) {
        open_sub(m, hl);
      } else {
        m->clicked = hl;
        menu_close(ctx, m);
        return 1;
      }
    }
  }
  if (ctx->typedLength > 0) {
    int found = type_search(m, fold((unsigned char)ctx->typedText[0]));
    if (found >= 0) m->highlight = found;
    // The text is used up even without a match, so it does not reach whatever reads typed text
    // after the menu.
    ctx->typedLength = 0;
    ctx->typedText[0] = 0;
  }
  return 0;
}

// The order matters: place and lay out, move the highlight, settle the submenu, then clicks, keys
// and outside presses, and paint last so that the result shows in this frame. Each step that
// closes the menu returns before painting.
void menuDropdownDraw(Context *ctx, MenuState *m) {
  if (!ctx || !m || m->open < 0 || m->itemCount <= 0) return;
  if (m->itemCount > MENU_ITEMS_MAX) m->itemCount = MENU_ITEMS_MAX;
  if (m->subCount < 0 || m->subCount > MENU_SUBITEMS_MAX) m->subCount = 0;
  DropGeom g;
  memset(&g, 0, sizeof g);
  popupMenuMetrics(ctx, &g.mm);
  place_list(ctx, m, &g);
  layout_rows(ctx, m, &g);
  int n = m->itemCount;
  // Also repairs a highlight left beyond the end when fewer items are declared than before.
  if (m->highlight < 0 || m->highlight >= n) m->highlight = popupStep(n, -1, 1, is_separator, m);
  int moved = ctx->pointerDx != 0 || ctx->pointerDy != 0;
  int hovered = g.hovered;
  if (hovered >= 0 && (moved || (ctx->buttons & 1))) m->highlight = hovered;
  // The pointer closes a submenu only when it moved or pressed, so that one opened by keys stays.
  if (hovered >= 0 && m->highlight == hovered && m->opensSub[hovered]) {
    open_sub(m, hovered);
  } else if (m->openSub >= 0 && (moved || ctx->pressed)) {
    // The submenu rectangle is still the one from its last placement, as place_submenu runs below.
    int keep = popupPointIn(&m->subList, ctx->pointerX, ctx->pointerY) || hovered == m->openSub;
    if (!keep) m->openSub = -1;
  }
  place_submenu(ctx, m, &g);
  int still = ctx->pointerKind != POINTER_TOUCH || !ctx->touchMoved;
  // Where the press began does not matter, so a button held from the parent row can be released on
  // an entry. A touch that moved is a scroll, not a click.
  if ((ctx->released & 1) && still && g.hoveredEntry >= 0 && g.hoveredEntry == m->subHighlight) {
    m->clickedSub = g.entries[g.hoveredEntry];
    menu_close(ctx, m);
    return;
  }
  if (ctx->pointerKind == POINTER_TOUCH) {
    if ((ctx->pressed & 1) && hovered >= 0 && !m->opensSub[hovered]) m->pressedRow = hovered;
    // A moving finger is scrolling the list, so the press is dropped for good; the row is set
    // again only by a new press.
    if (ctx->touchMoved || m->list.moved) m->pressedRow = -1;
  } else if ((ctx->buttons & 1) && hovered >= 0 && !m->opensSub[hovered]) {
    // The row follows a held button, so one can press on a title, drag down and release on an
    // item.
    m->pressedRow = hovered;
  }
  if (ctx->released & 1) {
    int p = m->pressedRow;
    m->pressedRow = -1;
    // Releasing outside the list leaves hovered at -1, which never equals p, so nothing is
    // clicked.
    if (p >= 0 && p == hovered && !m->disabled[p] && !m->opensSub[p]) {
      m->clicked = p;
      menu_close(ctx, m);
      return;
    }
  }
  if (menu_keys(ctx, m, &g)) return;
  if (ctx->pressed & 3) {
    float px = ctx->pointerX, py = ctx->pointerY;
    int inside = popupPointIn(&m->list, px, py) || (m->openSub >= 0 && popupPointIn(&m->subList, px, py));
    int onAnchor = point_in(px, py, m->anchorX, m->anchorY, m->anchorW, m->anchorH);
    // Presses on the bar belong to menuBarMenu, and those on the anchor to the control that opened
    // the popup. Closing here as well would make that control's own toggle open the menu again.
    if (!inside && py >= m->barHeight && !onAnchor) {
      menu_close(ctx, m);
      return;
    }
  }
  if (g.placedFor != m->openSub) place_submenu(ctx, m, &g);  // opened or closed by a key
  PopupColors c;
  popupMenuColors(ctx, &c);
  paint_rows(ctx, m, &g, &c);
  paint_submenu(ctx, m, &g, &c);
  // The lists keep the pointer from the controls beneath in the next frame.
  contextOverlayAdd(ctx, m->list.x, m->list.y, m->list.w, m->list.h);
  if (m->openSub >= 0) contextOverlayAdd(ctx, m->subList.x, m->subList.y, m->subList.w, m->subList.h);
  // Renewed on each frame that ends with the menu open; the early returns after menu_close skip
  // it.
  ctx->popupOwner = m->id;
  ctx->popupKept = 1;
}
