// The window's context menu: opening, the per-frame rows, layout, pointer and keys, painting.
#include "controls/contextmenu.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "nelvo.h"
#include "ui/context_internal.h"
#include "ui/theme.h"

// Runs one menu per context that its owner refills in every frame. After contextMenuOpenAt has
// anchored it, the owner calls contextMenuBegin, adds rows, and calls contextMenuEnd, which
// measures, places, handles input and queues menu_draw. Rows and their text lie in two growing
// buffers that are refilled from the start at each begin and kept across closings. Storage
// failures are remembered in failed and close the menu at the end call. The functions at the
// bottom let the context query, close and free the menu through contextMenuApi.
static const char *const kSrc = "src/controls/contextmenu";
// Starting capacities, in rows and in text bytes; menu_grow doubles from there.
static const int kRowsInitial = 16, kTextInitial = 256;

// Null until the first successful allocation in contextMenuOpenAt, so callers must test the
// result.
static ContextMenu *menu_of(Context *ctx) { return ctx ? ctx->contextMenu : nullptr; }
static uint32_t menu_id(const ContextMenu *m) { return contextIdFromPointer(m); }

// Opening an already open menu moves it and hands it to the new owner. The state is allocated once
// and reused; it returns 0 in a measure pass, without an owner, or when memory runs out.
int contextMenuOpenAt(Context *ctx, const void *owner, float x, float y) {
  if (!ctx || !owner || ctx->measurePass) return 0;
  if (!ctx->contextMenu) {
    ctx->contextMenu = (ContextMenu *)calloc(1, sizeof(ContextMenu));
    if (!ctx->contextMenu) {
      KVT_LOG(LOG_ERROR, kSrc, "context menu: cannot allocate the menu state");
      return 0;
    }
  }
  ContextMenu *m = ctx->contextMenu;
  uint32_t id = menu_id(m);
  // Another popup, such as an open combo box, keeps its place; the menu does not displace it.
  if (ctx->popupOwner != 0 && ctx->popupOwner != id) return 0;
  m->owner = owner;
  // justOpened shields the menu for its first contextMenuEnd, where the click or key that opened
  // it may still be reported.
  m->open = m->justOpened = m->kept = 1;
  m->x = x;
  m->y = y;
  m->highlight = m->pressed = -1;
  m->closeRequest = 0;
  m->list.scroll = 0;
  m->rowCount = m->textBytes = 0;
  m->failed = 0;
  contextPopupOpen(ctx, m);
  return 1;
}

int contextMenuOpen(Context *ctx, const void *owner) {
  return ctx ? contextMenuOpenAt(ctx, owner, ctx->pointerX, ctx->pointerY) : 0;
}

// Owners are compared by address. A null owner does not match, even though a closed menu stores
// null.
int contextMenuIsOpenFor(Context *ctx, const void *owner) {
  ContextMenu *m = menu_of(ctx);
  return m && m->open && owner && m->owner == owner;
}

// Also works without a context, then resetting just the menu's own fields. Row and text buffers
// stay allocated, and the popup window and popupOwner are released only if this menu holds them.
void contextMenuClose(Context *ctx, ContextMenu *m) {
  if (!m) return;
  m->open = 0;
  m->owner = nullptr;
  m->highlight = m->pressed = -1;
  m->closeRequest = 0;
  m->list.scroll = 0;
  if (!ctx) return;
  if (ctx->popupWindow && ctx->popupWindow->ownerKey == (const void *)m) contextPopupClose(ctx->popupWindow);
  if (ctx->popupOwner == menu_id(m)) ctx->popupOwner = 0;
  ctx->popupJustClosed = 1;
}

void contextMenuCloseFor(Context *ctx, const void *owner) {
  if (contextMenuIsOpenFor(ctx, owner)) contextMenuClose(ctx, ctx->contextMenu);
}

// Returns 1 only to the owner of the open menu, which should add its rows just then. Starting from
// zero rows each time lets labels and flags change while the menu is open.
int contextMenuBegin(Context *ctx, const void *owner) {
  if (!contextMenuIsOpenFor(ctx, owner) || ctx->measurePass) return 0;
  ContextMenu *m = ctx->contextMenu;
  m->rowCount = m->textBytes = 0;
  m->building = 1;
  m->failed = 0;
  return 1;
}

// Doubles *capacity (from `first`) until it holds need elements; 0 with *size the refused size on
// overflow or when the reallocation fails.
static int menu_grow(void **items, int32_t *capacity, int need, int first, int elemSize, int *size) {
  // Growth example: 256 bytes with 700 needed goes to 512, then 1024.
  if (*capacity >= need && *items) return 1;
  int n = *capacity > 0 ? *capacity : first;
  while (n < need) {
    // The bound includes the element size, so the doubled byte count still fits an int.
    if (n > INT_MAX / 2 / elemSize) {  // doubling would overflow
      *size = need;
      return 0;
    }
    n *= 2;
  }
  *size = n;
  // The result is tested before it is stored, so after a failure the struct keeps its former
  // pointer and capacity.
  void *p = contextRealloc(*items, (size_t)n * (size_t)elemSize);
  if (!p) return 0;
  *items = p;
  *capacity = n;
  return 1;
}

// Returns an offset and not a pointer, because a later growth may move the buffer. "Cut" stored
// first gets offset 0 and takes 4 bytes with its terminator, so the next text starts at 4.
int contextMenuStore(ContextMenu *m, const char *text) {
  if (!m) return -1;
  if (!text) text = "";
  size_t len = strlen(text);
  // Testing len alone first keeps the size_t sum from wrapping; the second test keeps need within
  // int.
  if (len > (size_t)INT_MAX / 2 || (size_t)m->textBytes + len + 1 > (size_t)INT_MAX / 2) {
    m->failed = 1;
    return -1;
  }
  int need = m->textBytes + (int)len + 1, size = 0;
  if (!menu_grow((void **)&m->text, &m->textCapacity, need, kTextInitial, 1, &size)) {
    KVT_LOG(LOG_ERROR, kSrc, "context menu: cannot grow the text to %d bytes", size);
    m->failed = 1;
    return -1;
  }
  int off = m->textBytes;
  memcpy(m->text + off, text, len + 1);
  m->textBytes += (int)len + 1;
  return off;
}

// A failure is sticky: further rows are refused until the next begin, and contextMenuEnd closes
// the menu instead of showing part of it.
int contextMenuAppend(ContextMenu *m, int id, const char *label, const char *shortcut, int flags, int separator) {
  if (!m || m->failed) return 0;
  int size = 0;
  if (!menu_grow((void **)&m->rows, &m->rowCapacity, m->rowCount + 1, kRowsInitial, (int)sizeof(ContextMenuRow),
                 &size)) {
    KVT_LOG(LOG_ERROR, kSrc, "context menu: cannot grow the rows to %d", size);
    m->failed = 1;
    return 0;
  }
  // Offset -1 means no text. A separator gets id and flags 0, so it cannot count as enabled.
  ContextMenuRow row{separator ? 0 : id, separator ? 0 : flags, -1, -1, separator ? 1 : 0};
  if (!separator) {
    row.labelOffset = contextMenuStore(m, label ? label : "");
    if (row.labelOffset < 0) return 0;
    // An empty shortcut is not stored and keeps -1, so it adds nothing to the shortcut column.
    if (shortcut && shortcut[0]) {
      row.shortcutOffset = contextMenuStore(m, shortcut);
      if (row.shortcutOffset < 0) return 0;
    }
  }
  // The row is counted only after its texts are stored, so a half-filled row is not visible to
  // readers.
  m->rows[m->rowCount++] = row;
  return 1;
}

// Accepted only between contextMenuBegin and contextMenuEnd, while building is set.
int contextMenuItem(Context *ctx, int id, const char *label, const char *shortcut, int flags) {
  ContextMenu *m = menu_of(ctx);
  if (!m || !m->building) return 0;
  return contextMenuAppend(m, id, label, shortcut, flags, 0);
}

int contextMenuSeparator(Context *ctx) {
  ContextMenu *m = menu_of(ctx);
  if (!m || !m->building || m->failed) return 0;
  return contextMenuAppend(m, 0, nullptr, nullptr, 0, 1);
}

// The pointer is good until the next contextMenuStore, which may move the text.
static const char *row_text(const ContextMenu *m, int off) {
  return off >= 0 && off < m->textBytes ? m->text + off : nullptr;
}

// contextMenuEnd and menu_draw both compute their geometry here from the same rows, which keeps
// hit areas and painted rows aligned.
float contextMenuLayout(Context *ctx, const ContextMenu *m, ContextMenuLayout *L) {
  if (!ctx || !m || !L) return 0;
  PopupMenuMetrics mm;
  popupMenuMetrics(ctx, &mm);
  memset(L, 0, sizeof *L);
  L->padX = mm.row.padX;
  L->padY = mm.row.padY;
  L->checkWidth = mm.row.checkWidth;
  L->gap = mm.row.gap;
  L->rowHeight = mm.rowHeight;
  L->separatorHeight = mm.separatorHeight;
  int rows = 0, seps = 0;
  float widest = 0, shortcut = 0;
  for (int i = 0; i < m->rowCount; i++) {
    const ContextMenuRow &r = m->rows[i];
    if (r.separator) {
      seps++;
      continue;
    }
    rows++;
    float w = controlTextWidth(ctx, row_text(m, r.labelOffset));
    if (w > widest) widest = w;
    float s = controlTextWidth(ctx, row_text(m, r.shortcutOffset));
    if (s > shortcut) shortcut = s;
  }
  L->shortcutWidth = shortcut;
  L->minWidth = mm.preferredWidth;
  // Label and shortcut maxima may come from different rows, since each column has one width. With
  // padX 10, label 80, check 16, gap 8 and shortcut 40 this is 20 + 80 + 16 + 8 + 48 = 172;
  // without shortcuts their gap goes too, giving 124.
  float natural = 2 * L->padX + widest + L->checkWidth + L->gap + (shortcut > 0 ? shortcut + L->gap : 0);
  L->width = fmaxf(L->minWidth, natural);
  L->contentHeight = 2 * L->padY + (float)rows * L->rowHeight + (float)seps * L->separatorHeight;
  L->rowCount = rows + seps;
  return L->contentHeight;
}

// A separator or a disabled row returns 0 and leaves the menu open. On success the id is written
// and the menu closed.
static int activate(Context *ctx, ContextMenu *m, int index, int *outId) {
  if (index < 0 || index >= m->rowCount) return 0;
  const ContextMenuRow &r = m->rows[index];
  if (r.separator || !(r.flags & MENU_ENABLED)) return 0;
  if (outId) *outId = r.id;
  contextMenuClose(ctx, m);
  return 1;
}

static int row_is_separator(const void *rows, int i) { return ((const ContextMenuRow *)rows)[i].separator; }

// Only separators are marked for skipping, so the highlight can rest on a disabled row, which
// activate then refuses.
int contextMenuStep(const ContextMenu *m, int from, int direction) {
  return m ? popupStep(m->rowCount, from, direction, row_is_separator, m->rows) : -1;
}

// Escape, Up, Down, Home, End, Enter and Space; 1 when a row was chosen.
static int menu_keys(Context *ctx, ContextMenu *m, int *outId, int *closed) {
  *closed = 0;
  if (contextKeyPressed(ctx, KEY_ESCAPE)) {
    contextKeyConsume(ctx, KEY_ESCAPE);
    contextMenuClose(ctx, m);
    *closed = 1;
    return 0;
  }
  // Without a highlight, Down starts from -1, just above the first row, and Up from n, just below
  // the last.
  int n = m->rowCount;
  if (contextKeyPressed(ctx, KEY_DOWN)) {
    contextKeyConsume(ctx, KEY_DOWN);
    m->highlight = contextMenuStep(m, m->highlight >= 0 && m->highlight < n ? m->highlight : -1, 1);
  }
  if (contextKeyPressed(ctx, KEY_UP)) {
    contextKeyConsume(ctx, KEY_UP);
    m->highlight = contextMenuStep(m, m->highlight >= 0 && m->highlight < n ? m->highlight : n, -1);
  }
  if (contextKeyPressed(ctx, KEY_HOME)) {
    contextKeyConsume(ctx, KEY_HOME);
    m->highlight = contextMenuStep(m, -1, 1);
  }
  if (contextKeyPressed(ctx, KEY_END)) {
    contextKeyConsume(ctx, KEY_END);
    m->highlight = contextMenuStep(m, n, -1);
  }
  // Both keys are consumed even when the row cannot be chosen, so they do not reach another
  // control behind the menu.
  if (contextKeyPressed(ctx, KEY_ENTER) || contextKeyPressed(ctx, ' ')) {
    contextKeyConsume(ctx, KEY_ENTER);
    contextKeyConsume(ctx, ' ');
    if (activate(ctx, m, m->highlight, outId)) {
      *closed = 1;
      return 1;
    }
  }
  return 0;
}

// Runs later in the frame than contextMenuEnd, hence the renewed check that the menu is open and
// has rows.
static void menu_draw(Context *ctx, void *user) {
  ContextMenu *m = (ContextMenu *)user;
  if (!ctx || !m || !m->open || m->rowCount <= 0) return;
  ContextMenuLayout L;
  contextMenuLayout(ctx, m, &L);
  PopupColors c;
  popupMenuColors(ctx, &c);
  popupDrawFrame(ctx, &m->list, &c);
  popupClipPush(ctx, &m->list);
  // A running top is needed because separators and rows differ in height, so position is not index
  // times height.
  float top = m->list.viewTop - m->list.scroll + L.padY;
  PopupRowLayout rl{L.padX, L.padY, L.checkWidth, L.gap, 0};
  // A finger does not hover, so touch marks the pressed row instead of the highlight.
  int touch = ctx->pointerKind == POINTER_TOUCH;
  for (int i = 0; i < m->rowCount; i++) {
    const ContextMenuRow &r = m->rows[i];
    float h = r.separator ? L.separatorHeight : L.rowHeight;
    if (popupRowOverlaps(&m->list, top, h)) {
      if (r.separator) {
        popupDrawSeparator(ctx, &m->list, top, h);
      } else {
        Rect rc{m->list.x, top, m->list.w, h};
        PopupRow row{row_text(m, r.labelOffset), row_text(m, r.shortcutOffset), nullptr,
                     (r.flags & (MENU_CHECKED | MENU_CHECKBOX)) != 0, (r.flags & MENU_CHECKED) != 0,
                     !(r.flags & MENU_ENABLED), 0, touch ? i == m->pressed : i == m->highlight};
        popupDrawRow(ctx, &rc, &rl, &row, &c);
      }
    }
    top += h;
  }
  popupClipPop(ctx);
}

// The row under the pointer inside the list, -1 none.
static int hover_row(Context *ctx, ContextMenu *m, const ContextMenuLayout &L) {
  if (!popupPointIn(&m->list, ctx->pointerX, ctx->pointerY)) return -1;
  // Ranges include their top and exclude their bottom. With the list's top at 0, padY 4, rows of
  // 24 and a separator of 8 after the first row, the next row covers 36 up to 60, and a pointer at
  // 30 is on the separator and yields -1.
  float top = m->list.viewTop - m->list.scroll + L.padY;
  for (int i = 0; i < m->rowCount; i++) {
    float h = m->rows[i].separator ? L.separatorHeight : L.rowHeight;
    if (!m->rows[i].separator && ctx->pointerY >= top && ctx->pointerY < top + h) return i;
    top += h;
  }
  return -1;
}

// Returns 1 only when a row was chosen, with its id in outId. A different owner or a missing
// contextMenuBegin returns 0 and changes nothing.
int contextMenuEnd(Context *ctx, const void *owner, int *outId) {
  ContextMenu *m = menu_of(ctx);
  if (!m || !m->building || !m->open || m->owner != owner) return 0;
  m->building = 0;
  if (m->failed) {
    KVT_LOG(LOG_ERROR, kSrc, "context menu: closed, the rows could not be stored");
    contextMenuClose(ctx, m);
    return 0;
  }
  if (m->rowCount == 0) {
    KVT_LOG(LOG_WARN, kSrc, "context menu: closed, the owner gave no rows");
    contextMenuClose(ctx, m);
    return 0;
  }
  contextPopupHost(ctx);
  if (m->closeRequest) {
    contextMenuClose(ctx, m);
    return 0;
  }
  ContextMenuLayout L;
  contextMenuLayout(ctx, m, &L);
  PopupRequest q;
  memset(&q, 0, sizeof q);
  // The anchor's width and height stay 0 from the memset: the menu hangs from a point, not from a
  // box.
  q.anchorX = m->x;
  q.anchorY = m->y;
  q.minWidth = L.width;
  q.contentHeight = L.contentHeight;
  q.preferredWidth = L.minWidth;
  q.rowHeight = L.rowHeight;
  q.topPad = q.bottomPad = L.padY;
  q.visibleRows = L.rowCount;
  popupPlace(ctx, &q, &m->list);
  // The half-unit tolerance keeps rounding from triggering a new size request in every frame.
  if (ctx->popupWindow && !m->list.sheet &&
      (L.contentHeight > m->list.viewHeight + 0.5f || L.width > m->list.w + 0.5f))
    contextPopupInvalidate(ctx->popupWindow, m->x, m->y, 0, 0, L.width, L.contentHeight);
  m->closeRequest = 0;
  // The drag is applied before hover_row, which depends on the list's scroll.
  popupTouchDrag(ctx, &m->list);
  int justOpened = m->justOpened;
  m->justOpened = 0;
  int hover = hover_row(ctx, m, L);
  // A resting pointer leaves the highlight to the arrow keys; moving or holding takes it back.
  if (hover >= 0 && (ctx->pointerDx != 0 || ctx->pointerDy != 0 || ctx->held)) m->highlight = hover;
  // A touch fixes its row at the press and loses it on movement, whereas a held mouse carries the
  // press along from row to row.
  if (ctx->pointerKind == POINTER_TOUCH) {
    if ((ctx->pressed & 1) && hover >= 0) m->pressed = hover;
    if (ctx->touchMoved) m->pressed = -1;
  } else if (ctx->held && hover >= 0) {
    m->pressed = hover;
  } else if ((ctx->pressed & 1) && hover >= 0) {
    m->pressed = hover;
  }
  // Choosing happens on release over the pressed row. The release that belongs to the opening
  // click is ignored.
  if (!justOpened && (ctx->released & 1) && m->pressed >= 0) {
    int p = m->pressed;
    m->pressed = -1;
    if (p == hover && activate(ctx, m, p, outId)) return 1;
  } else if (ctx->released & 1) {
    m->pressed = -1;
  }
  if (!justOpened) {
    int closed = 0;
    int r = menu_keys(ctx, m, outId, &closed);
    // closed is separate from the result because Escape closes with 0; either way the drawing
    // steps below must be skipped.
    if (closed) return r;
    // Mask 7 covers the three lowest button bits, so a press outside with any of those closes the
    // menu.
    if ((ctx->pressed & 7) && !popupPointIn(&m->list, ctx->pointerX, ctx->pointerY)) {
      contextMenuClose(ctx, m);
      return 0;
    }
  }
  // Done after pointer and keys, so this frame's final highlight is the one scrolled into view.
  if (m->highlight >= 0 && m->highlight < m->rowCount) {
    float top = m->list.viewTop - m->list.scroll + L.padY;
    for (int i = 0; i < m->highlight; i++) top += m->rows[i].separator ? L.separatorHeight : L.rowHeight;
    popupKeepVisible(&m->list, top, L.rowHeight);
  }
  contextOverlayAdd(ctx, m->list.x, m->list.y, m->list.w, m->list.h);
  contextPopupOpen(ctx, m);
  // Raised again in each frame that gets this far; seam_take_kept passes it on, so the context can
  // notice an owner that stopped building its menu.
  m->kept = 1;
  if (ctx->popupWindow && ctx->popupWindow->ownerKey == (const void *)m) contextPopupClose(ctx->popupWindow);
  addDeferredDraw(ctx, 2, menu_draw, m);
  return 0;
}

// ---- Context seam ------------------------------------------------------------------------------

static int seam_is_open(const ContextMenu *m) { return m && m->open; }
static int seam_take_kept(ContextMenu *m) { return m ? controlTakeFlag(&m->kept) : 0; }
static void seam_close(Context *ctx) { contextMenuClose(ctx, menu_of(ctx)); }
// Releases both buffers before the struct that points to them; null is accepted.
static void seam_free(ContextMenu *m) {
  if (!m) return;
  free(m->rows);
  free(m->text);
  free(m);
}

// Fills only empty slots, so repeated calls change nothing and an entry already present stays.
void contextMenuInstall(void) {
  if (!contextMenuApi.isOpen) contextMenuApi.isOpen = seam_is_open;
  if (!contextMenuApi.takeKept) contextMenuApi.takeKept = seam_take_kept;
  if (!contextMenuApi.close) contextMenuApi.close = seam_close;
  if (!contextMenuApi.free) contextMenuApi.free = seam_free;
}
