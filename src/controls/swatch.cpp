// Swatch grids: the single-choice palette and the multi-selection grid with its pointer and keys.
#include "controls/swatch.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "controls/colorpicker.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace {

// The layout of one grid, worked out afresh on each call from the cursor and the theme. The s
// field is the side of a square swatch and pitch is s plus gap, the distance from one cell to the
// next. The height has no gap after the last row.
struct Geometry {
  float x, y, width, gap, s, pitch, height;
  int columns;
};

// A positive width is used as given. Otherwise the grid runs to the right edge of the enclosing
// container, or to the window's width less the padding, and falls back to textbox_width when 1 px
// or less would remain.
float autoWidth(Context *ctx, float x, float width) {
  if (width > 0) return width;
  const ThemeMetrics *m = controlMetrics(ctx);
  if (ctx->containerDepth > 0 && ctx->extentX > x + 1) return ctx->extentX - x;
  float w = contextLogicalWidth(ctx) - x - m->padding[0];
  return w <= 1 ? m->textbox_width : w;
}

// Reads the layout cursor, so callers must run it before contextAdvance moves that cursor.
Geometry geometry(Context *ctx, int count, float width, bool limitColumns = true) {
  const ThemeMetrics *m = controlMetrics(ctx);
  Geometry g;
  g.x = ctx->cursorX;
  g.y = ctx->cursorY;
  g.width = autoWidth(ctx, g.x, width);
  g.gap = fmaxf(1.0f, m->spacing[0] * 0.5f);
  g.s = m->swatch_size;
  g.pitch = g.s + g.gap;
  // A row of n swatches takes n * pitch - gap, so one gap is added to the width before dividing.
  // With s 20 and gap 2, a width of 108 gives 110 / 22 = 5 columns, where 108 / 22 would give 4.
  float c = g.pitch > 0 ? floorf((g.width + g.gap) / g.pitch) : 1;
  // The cap comes before the cast because converting a float too large for an int is undefined.
  // There is at least one column, which keeps the divisions by g.columns valid even for a very
  // narrow grid.
  g.columns = c >= 1 ? (c < 1e6f ? (int)c : 1000000) : 1;
  if (limitColumns && count > 0 && g.columns > count) g.columns = count;
  // Rounds up so that a partly filled last row counts: 10 cells in 4 columns give (10 + 3) / 4 = 3
  // rows.
  int rows = count > 0 ? (count + g.columns - 1) / g.columns : 0;
  g.height = rows > 0 ? (float)rows * g.pitch - g.gap : 0;
  return g;
}

// Cells run left to right, then down. The index is not checked against the cell count.
void cellPos(const Geometry &g, int i, float *x, float *y) {
  *x = g.x + (float)(i % g.columns) * g.pitch;
  *y = g.y + (float)(i / g.columns) * g.pitch;
}

bool hasClip(Renderer *r) { return r && r->clipDepth > 0; }

// The right and bottom edges are excluded, so a point on the border between two adjoining areas
// belongs to one of them. With no clip set, every point counts as inside.
bool insideClip(Renderer *r, float x, float y) {
  if (!hasClip(r)) return true;
  const RenderRect &c = r->clip;
  return x >= c.x && y >= c.y && x < c.x + c.w && y < c.y + c.h;
}

bool cellVisible(Renderer *r, float x, float y, float s) {
  if (!hasClip(r)) return true;
  const RenderRect &c = r->clip;
  return x + s > c.x && y + s > c.y && x < c.x + c.w && y < c.y + c.h;
}

const Color *slot(Context *ctx, const char *name, int *cache) { return controlColorNamed(ctx, name, cache); }

// The checker goes down first and only for translucent colours, so that it shows through the
// swatch drawn over it.
void drawSwatch(Context *ctx, Renderer *r, const Color &c, float x, float y, float s) {
  static int cl = -2, cd = -2;
  if (c.a < 1) {
    drawChecker(r, x, y, s, s, controlMetrics(ctx)->color_strip_width * 0.5f, slot(ctx, "canvas.checker_light", &cl),
                slot(ctx, "canvas.checker_dark", &cd));
  }
  if (s > 0) drawRect(r, x, y, s, s, &c);
}

void hexTooltip(Context *ctx, const Color &c) {
  char hex[16];
  colorFormatHex(hex, sizeof hex, &c, c.a < 1);
  contextTooltip(ctx, hex);
}

// Sets both ends and everything between, in either order: a = 7 and b = 3 set cells 3 to 7. Ends
// outside the array are cut to it.
void range(unsigned char *sel, int count, int a, int b, unsigned char v) {
  int lo = a < b ? a : b, hi = a < b ? b : a;
  if (lo < 0) lo = 0;
  for (int i = lo; i <= hi && i < count; i++) sel[i] = v;
}

// Leaves -1 (none) alone, and turns any index into -1 when count is 0.
int clampCell(int v, int count) { return v >= count ? count - 1 : v; }

// The cell whose swatch (not the gap) holds the point, else -1.
int cellAt(const Geometry &g, int count, float px, float py) {
  // The cast below truncates towards zero, so a point just left of or above the grid would land in
  // column or row 0 without this test.
  if (px < g.x || py < g.y || g.pitch <= 0) return -1;
  float fx = (px - g.x) / g.pitch, fy = (py - g.y) / g.pitch;
  if (fx >= (float)g.columns || fy >= 1e6f) return -1;
  int col = (int)fx, row = (int)fy;
  // The remainder within the cell tells swatch from gap. With s 20 and gap 2, an offset of 43 is
  // in column 1 with remainder 21, which is in the gap.
  if (px - g.x - (float)col * g.pitch >= g.s || py - g.y - (float)row * g.pitch >= g.s) return -1;
  long long i = (long long)row * g.columns + col;
  return i < count ? (int)i : -1;
}

}  // namespace

int swatchColorEqual(const Color *a, const Color *b) {
  // Half of a 1/255 step, so float noise on an 8-bit colour does not break a match.
  const float e = 0.00196078f;
  return fabsf(a->r - b->r) <= e && fabsf(a->g - b->g) <= e && fabsf(a->b - b->b) <= e && fabsf(a->a - b->a) <= e;
}

// With an automatic width the result depends on the cursor's x, so call it with the cursor where
// the grid will be placed.
float swatchGridHeight(Context *ctx, int count, float width) {
  if (!ctx || count < 1) return 0;
  return geometry(ctx, count, width).height;
}

// Gives the row's offset from the top of the grid, not a screen position. With 4 columns and a
// pitch of 22, index 9 is in row 2 and gives 44.
float swatchGridRowY(Context *ctx, int index, int count, float width) {
  if (!ctx || index < 0) return 0;
  Geometry g = geometry(ctx, count, width, count > 0);
  return g.pitch * (float)(index / g.columns);
}

void swatchDrawMarks(Context *ctx, unsigned char marks, int index, int columns, float x, float y, float s, float gap,
                     float radius) {
  Renderer *r = controlRenderer(ctx);
  if (!r || !marks) return;
  static int cDim = -2, cNew = -2, cMiss = -2, cRamp = -2;
  if (marks & SWATCH_DIM) drawRect(r, x, y, s, s, slot(ctx, "palette.swatch_dim", &cDim));
  if (marks & SWATCH_NEW) drawRect(r, x, y, s, 0.3f * s, slot(ctx, "palette.swatch_new", &cNew));
  if (marks & SWATCH_MISSING) drawRoundRectOutline(r, x, y, s, s, radius, slot(ctx, "palette.swatch_missing", &cMiss), 2);
  if (marks & SWATCH_RAMP) {
    // A joined ramp bar also covers the gap to the next cell, so neighbouring bars read as one
    // strip. The last column stops at its own edge, as no cell follows it in that row.
    bool last = columns > 0 && index % columns == columns - 1;
    float w = (marks & SWATCH_RAMP_JOIN) && !last ? s + gap : s;
    drawRect(r, x, y + s - 3, w, 3, slot(ctx, "palette.swatch_ramp", &cRamp));
  }
}

void swatchMarkRect(unsigned char *sel, int count, int columns, float x, float y, float pitch, float s, const Rect *r,
                    unsigned char value) {
  if (!sel || !r || count < 1 || columns < 1 || !(pitch > 0)) return;
  // A band dragged up or left has a negative width or height, so the rectangle is first turned
  // into a top left corner and positive sizes.
  float rx = fminf(r->x, r->x + r->w), ry = fminf(r->y, r->y + r->h), rw = fabsf(r->w), rh = fabsf(r->h);
  // The row and column bounds stay in float and are limited before use, so a rectangle far larger
  // than the grid cannot overflow an int or cause a long loop.
  float r0 = fmaxf(0.0f, floorf((ry - y) / pitch)), r1 = floorf((ry + rh - y) / pitch);
  float c0 = fmaxf(0.0f, floorf((rx - x) / pitch)), c1 = fminf((float)(columns - 1), floorf((rx + rw - x) / pitch));
  float rows = ceilf((float)count / (float)columns);
  if (r1 > rows) r1 = rows;
  for (float row = r0; row <= r1; row++)
    for (float col = c0; col <= c1; col++) {
      long long i = (long long)row * columns + (long long)col;
      if (i >= count) continue;
      float cx = x + col * pitch, cy = y + row * pitch;
      // The bounds above count a gap as part of the cell before it, so the square itself is tested
      // here. With pitch 22 and s 20, a band from 21 to 30 starts in column 0 but misses its
      // square, which ends at 20, and marks column 1. Touching edges count.
      if (cx <= rx + rw && cx + s >= rx && cy <= ry + rh && cy + s >= ry) sel[i] = value;
    }
}

int swatchPalette(Context *ctx, const Color *colors, int count, Color *current, float width) {
  return swatchPaletteMarked(ctx, colors, nullptr, count, current, width);
}

int swatchPaletteMarked(Context *ctx, const Color *colors, const unsigned char *marks, int count, Color *current,
                        float width) {
  if (!ctx || !colors || !current || count < 1) return 0;
  Geometry g = geometry(ctx, count, width);
  Renderer *r = ctx->renderer;
  const ThemeMetrics *m = controlMetrics(ctx);
  int changed = 0;
  static int cHover = -2, cBorder = -2, cSel = -2;
  for (int i = 0; i < count; i++) {
    float x, y;
    cellPos(g, i, &x, &y);
    // Clipped cells get neither input nor drawing, but the advance at the end still covers the
    // whole grid.
    if (!cellVisible(r, x, y, g.s)) continue;
    // The colour's address is the swatch's identity, so palettes shown over the same array share
    // their ids.
    uint32_t id = contextIdFromPointer(&colors[i]);
    int over = !ctx->measurePass && insideClip(r, ctx->pointerX, ctx->pointerY) && controlHit(ctx, x, y, g.s, g.s, id);
    // Pressing a colour equal to the current one reports no change.
    if (over && (ctx->pressed & 1) && !swatchColorEqual(&colors[i], current)) {
      *current = colors[i];
      changed = 1;
    }
    // Input comes before this check, so a press still counts when there is nothing to draw with.
    Renderer *d = controlRenderer(ctx);
    if (!d) continue;
    drawSwatch(ctx, d, colors[i], x, y, g.s);
    if (marks) swatchDrawMarks(ctx, marks[i], i, g.columns, x, y, g.s, g.gap, m->rounding * 0.5f);
    if (!swatchColorEqual(&colors[i], current))
      drawRoundRectOutline(d, x, y, g.s, g.s, m->rounding * 0.5f,
                           over ? slot(ctx, "palette.swatch_hover", &cHover) : slot(ctx, "palette.swatch_border", &cBorder),
                           over ? 1.5f : 1.0f);
    else
      drawRoundRectOutline(d, x - 1, y - 1, g.s + 2, g.s + 2, m->rounding * 0.5f, slot(ctx, "palette.swatch_selected", &cSel), 2);
    if (over) hexTooltip(ctx, colors[i]);
  }
  contextAdvance(ctx, g.width, g.height, controlGap(ctx));
  return changed;
}

// Works in a fixed order: stored indices are clamped, a press starts a gesture or a running one is
// continued and ended, then keys are handled, and the cells are drawn from the result. A measure
// pass skips the input. The gesture lives in st between frames, while the selection is written
// straight into sel, which must hold count flags.
int swatchGrid(Context *ctx, SwatchGridState *st, const Color *colors, const unsigned char *marks,
               unsigned char *sel, int count, const Color *current, float width, float minHeight,
               SwatchGridEvents *ev) {
  if (!ctx || !st || !sel || count < 0 || (count > 0 && !colors)) return 0;
  if (ev) *ev = SwatchGridEvents{-1, -1, 0, 0};
  // A caller's array may have shrunk since the last frame: no index may reach past it.
  st->anchor = clampCell(st->anchor, count);
  st->keyboardCell = clampCell(st->keyboardCell, count);
  st->start = clampCell(st->start, count);
  st->current = clampCell(st->current, count);
  Geometry g = geometry(ctx, count, width);
  const ThemeMetrics *m = controlMetrics(ctx);
  Renderer *r = ctx->renderer;
  int result = 0;
  // minHeight enlarges the area that takes presses, so empty space below the cells can start a
  // rubber band or clear the selection. It does not enlarge the space taken in the layout.
  Rect hit{g.x, g.y, g.width, fmaxf(g.height, minHeight)};
  bool outside = !insideClip(r, ctx->pointerX, ctx->pointerY);
  // The state's address identifies the grid for focus and capture, so it must not move during a
  // gesture.
  uint32_t id = contextIdFromPointer(st);
  int mods = ctx->modifiers;
  if (!ctx->measurePass) {
    int over = hit.w > 0 && hit.h > 0 && controlHitEx(ctx, id, &hit, &hit, 0, 0);
    if (over && !outside && (ctx->pressed & 1) && ctx->activeId == id) {
      int cell = cellAt(g, count, ctx->pointerX, ctx->pointerY);
      int need = count > 0 ? count : 1;
      // The buffer only grows. If realloc fails the old one stays valid and owned by st, and the
      // gesture goes on without restoring earlier flags.
      if (st->snapshotCapacity < need) {
        unsigned char *n = (unsigned char *)realloc(st->snapshot, (size_t)need);
        if (n) {
          st->snapshot = n;
          st->snapshotCapacity = need;
        }
      }
      bool snap = st->snapshot && st->snapshotCapacity >= need;
      // Taken before the press alters any flag. Toggle painting and the rubber band rebuild the
      // selection from this copy as the pointer moves.
      if (snap && count > 0) memcpy(st->snapshot, sel, (size_t)count);
      st->pressX = ctx->pointerX;
      st->pressY = ctx->pointerY;
      st->moved = 0;
      st->start = st->current = cell;
      st->dropSlot = -1;
      contextSetFocus(ctx, id);
      bool shift = mods & MOD_SHIFT, ctrl = mods & MOD_CTRL, alt = mods & MOD_ALT;
      if (cell >= 0) {
        st->keyboardCell = cell;
        if (st->toggleMode) {
          st->gesture = 2;
          if (shift && st->anchor >= 0) {
            st->paintValue = 1;
            st->start = st->anchor;
            range(sel, count, st->anchor, cell, 1);
          } else {
            // The value the pressed cell ends up with is what the drag then paints. If cell 5 was
            // selected it becomes 0, and dragging on to cell 8 clears 5 to 8.
            sel[cell] = !sel[cell];
            st->paintValue = sel[cell];
            st->anchor = cell;
          }
          result |= SWATCH_CHANGED;
        } else if (shift && st->anchor >= 0) {
          st->gesture = 1;
          st->start = st->anchor;
          memset(sel, 0, (size_t)count);
          range(sel, count, st->anchor, cell, 1);
          result |= SWATCH_CHANGED;
        } else if (ctrl) {
          st->gesture = 2;
          sel[cell] = !sel[cell];
          st->paintValue = sel[cell];
          st->anchor = cell;
          result |= SWATCH_CHANGED;
        } else if (sel[cell]) {
          st->gesture = 3;
        } else {
          st->gesture = 1;
          memset(sel, 0, (size_t)count);
          sel[cell] = 1;
          st->anchor = cell;
          result |= SWATCH_CHANGED;
        }
      } else {
        st->gesture = 4;
        // A plain band replaces the selection, so its starting copy is emptied. With a modifier or
        // in toggle mode the copy is kept and the band adds to it, or removes from it with Alt.
        // The flags in sel wait until the pointer moves or is released.
        if (!shift && !ctrl && !alt && !st->toggleMode && snap && count > 0) memset(st->snapshot, 0, (size_t)count);
      }
    } else if (st->gesture != 0) {
      float dx = ctx->pointerX - st->pressX, dy = ctx->pointerY - st->pressY, t = m->drag_threshold;
      // Once set, this stays set until the next press, so returning to the start does not turn a
      // drag back into a click. With a threshold of 4, a shift of 3 by 3 counts, since 18 > 16.
      if (dx * dx + dy * dy > t * t) st->moved = 1;
      bool held = (ctx->buttons & 1) && ctx->activeId == id;
      if (st->moved && count > 0 && held) {
        // Unlike cellAt, this finds a cell for any pointer position: gaps go to the cell before
        // them and points outside go to the nearest edge. With 10 cells in 4 columns, row 2 column
        // 3 gives 11, which becomes 9.
        float ox = fmaxf(0.0f, ctx->pointerX - g.x), oy = fmaxf(0.0f, ctx->pointerY - g.y);
        int col = (int)fminf(ox / g.pitch, (float)(g.columns - 1));
        float rowf = fminf(oy / g.pitch, 1e6f);
        long long idx = (long long)rowf * g.columns + col;
        int index = idx < count ? (int)idx : count - 1;
        bool snap = st->snapshot && st->snapshotCapacity >= count;
        // The range is rebuilt from start whenever the pointer enters another cell, so dragging
        // back shrinks it.
        if (st->gesture == 1 && index != st->current) {
          memset(sel, 0, (size_t)count);
          range(sel, count, st->start, index, 1);
          result |= SWATCH_CHANGED;
        } else if (st->gesture == 2 && index != st->current) {
          // Putting the old flags back first lets cells the drag has left regain their earlier
          // value.
          if (snap) memcpy(sel, st->snapshot, (size_t)count);
          range(sel, count, st->start, index, (unsigned char)st->paintValue);
          result |= SWATCH_CHANGED;
        } else if (st->gesture == 3) {
          // Adding a half picks the nearest boundary between cells: with a pitch of 22, an offset
          // of 30 gives slot 1 and 35 gives slot 2. The value may equal the column count, which is
          // the same slot as the start of the next row. Slots run from 0 to count, where count
          // means after the last cell.
          float c = floorf((ctx->pointerX - g.x) / g.pitch + 0.5f);
          c = c < 0 ? 0 : (c > (float)g.columns ? (float)g.columns : c);
          float rw = fmaxf(0.0f, floorf((ctx->pointerY - g.y) / g.pitch));
          double slotIndex = (double)rw * g.columns + c;
          st->dropSlot = slotIndex > count ? count : (int)slotIndex;
        } else if (st->gesture == 4) {
          // Starting from the snapshot each time lets cells that fall out of the band revert.
          if (snap) memcpy(sel, st->snapshot, (size_t)count);
          Rect band{st->pressX, st->pressY, ctx->pointerX - st->pressX, ctx->pointerY - st->pressY};
          swatchMarkRect(sel, count, g.columns, g.x, g.y, g.pitch, g.s, &band, (mods & MOD_ALT) ? 0 : 1);
          result |= SWATCH_CHANGED;
        }
        st->current = index;
      }
      // Within 14 px of the clip's top or bottom the speed grows with depth: 7 px in gives -6 at
      // the top or 6 at the bottom, 12 at the edge itself and more beyond it. It is only reported;
      // the caller does the scrolling.
      if (hasClip(r) && ev) {
        const RenderRect &c = r->clip;
        float py = ctx->pointerY;
        if (py < c.y + 14) ev->autoscroll = -12 * (c.y + 14 - py) / 14;
        else if (py > c.y + c.h - 14) ev->autoscroll = 12 * (py - (c.y + c.h - 14)) / 14;
      }
      // Losing the capture ends a gesture just as releasing the button does.
      if (!held) {
        if (st->gesture == 3 && st->moved && st->dropSlot >= 0) {
          // Neither colours nor flags are reordered here. The caller carries out the move using
          // dropSlot, which counts positions before the move.
          result |= SWATCH_MOVED;
          if (ev) ev->dropSlot = st->dropSlot;
        } else if (st->gesture == 3 && !st->moved) {
          if (st->start >= 0) {
            memset(sel, 0, (size_t)count);
            sel[st->start] = 1;
            st->anchor = st->start;
            result |= SWATCH_CHANGED | SWATCH_ACTIVATED;
            if (ev) ev->activated = st->start;
          }
        } else if (!st->moved) {
          if (st->start >= 0) {
            result |= SWATCH_ACTIVATED;
            if (ev) ev->activated = st->start;
          } else if (!(mods & (MOD_SHIFT | MOD_CTRL | MOD_ALT)) && !st->toggleMode && count > 0) {
            memset(sel, 0, (size_t)count);
            result |= SWATCH_CHANGED;
          }
        }
        st->gesture = 0;
        st->dropSlot = -1;
        // Capture is given up only if this grid still holds it, so another control that has taken
        // it is not disturbed.
        if (ctx->activeId == id) ctx->activeId = 0;
      }
    }
    // Keys wait until no gesture is running, since both write to the same flags.
    if (st->gesture == 0 && contextIsFocused(ctx, id)) {
      // This also works in toggle mode, where the arrow keys below do not.
      if ((mods & MOD_CTRL) && (contextKeyPressed(ctx, 'a') || contextKeyPressed(ctx, 'A'))) {
        if (count > 0) memset(sel, 1, (size_t)count);
        result |= SWATCH_CHANGED;
      } else if (count > 0 && !st->toggleMode) {
        int step = contextKeyPressed(ctx, KEY_LEFT) ? -1 : contextKeyPressed(ctx, KEY_RIGHT) ? 1
                   : contextKeyPressed(ctx, KEY_UP) ? -g.columns : contextKeyPressed(ctx, KEY_DOWN) ? g.columns : 0;
        if (step) {
          // With no keyboard cell, the first arrow goes to cell 0 whichever way it points.
          // Otherwise the target is cut to the grid: with 10 cells in 4 columns, Down from 7 gives
          // 11 and lands on 9.
          long long n = st->keyboardCell < 0 ? 0 : (long long)st->keyboardCell + step;
          int cell = n < 0 ? 0 : (n >= count ? count - 1 : (int)n);
          memset(sel, 0, (size_t)count);
          if (!(mods & MOD_SHIFT)) {
            sel[cell] = 1;
            st->anchor = cell;
            result |= SWATCH_CHANGED | SWATCH_ACTIVATED;
            if (ev) ev->activated = cell;
          } else {
            // With Shift the anchor is the fixed end and the keyboard cell the moving one. Without
            // an anchor the range starts as this single cell.
            if (st->anchor < 0) st->anchor = cell;
            range(sel, count, st->anchor, cell, 1);
            result |= SWATCH_CHANGED;
          }
          st->keyboardCell = cell;
        }
      }
    }
    if (ev) ev->focused = contextIsFocused(ctx, id);
  }
  Renderer *d = controlRenderer(ctx);
  if (d) {
    static int cMarq = -2, cMarqB = -2, cSel = -2, cHover = -2, cBorder = -2;
    for (int i = 0; i < count; i++) {
      float x, y;
      cellPos(g, i, &x, &y);
      if (!cellVisible(r, x, y, g.s)) continue;
      // The hover ring and tooltip are held back while a gesture runs.
      bool hovered = st->gesture == 0 && !outside && ctx->pointerX >= x && ctx->pointerX < x + g.s &&
                     ctx->pointerY >= y && ctx->pointerY < y + g.s;
      drawSwatch(ctx, d, colors[i], x, y, g.s);
      if (marks) swatchDrawMarks(ctx, marks[i], i, g.columns, x, y, g.s, g.gap, m->rounding * 0.5f);
      if (sel[i]) {
        drawRect(d, x, y, g.s, g.s, slot(ctx, "browser.marquee", &cMarq));
        drawRoundRectOutline(d, x, y, g.s, g.s, m->rounding * 0.5f, slot(ctx, "browser.marquee_border", &cMarqB), 1.5f);
      }
      // One outline is chosen per cell: the current colour's ring wins over hover, and the plain
      // border is left out on selected cells, which already have their own.
      if (current && swatchColorEqual(current, &colors[i]))
        drawRoundRectOutline(d, x - 1, y - 1, g.s + 2, g.s + 2, m->rounding * 0.5f, slot(ctx, "palette.swatch_selected", &cSel), 2);
      else if (hovered)
        drawRoundRectOutline(d, x, y, g.s, g.s, m->rounding * 0.5f, slot(ctx, "palette.swatch_hover", &cHover), 1.5f);
      else if (!sel[i])
        drawRoundRectOutline(d, x, y, g.s, g.s, m->rounding * 0.5f, slot(ctx, "palette.swatch_border", &cBorder), 1);
      if (hovered) hexTooltip(ctx, colors[i]);
    }
    if (st->gesture == 4 && st->moved) {
      float bx = fminf(st->pressX, ctx->pointerX), by = fminf(st->pressY, ctx->pointerY);
      float bw = fabsf(ctx->pointerX - st->pressX), bh = fabsf(ctx->pointerY - st->pressY);
      // A perfectly straight drag has no area to fill, but its outline is still drawn.
      if (bw > 0 && bh > 0) drawRect(d, bx, by, bw, bh, slot(ctx, "browser.marquee", &cMarq));
      drawRectOutline(d, bx, by, bw, bh, slot(ctx, "browser.marquee_border", &cMarqB));
    }
    if (st->gesture == 3 && st->moved && st->dropSlot >= 0 && count > 0) {
      float x, y;
      // The slot after the last cell has no cell of its own, so the marker goes to the right of
      // the last one. Other slots put it to the left of their cell. The extra 1 centres the 2 px
      // bar in the gap.
      int at = st->dropSlot < count ? st->dropSlot : count - 1;
      cellPos(g, at, &x, &y);
      float bx = st->dropSlot < count ? x - g.gap / 2 - 1 : x + g.s + g.gap / 2 - 1;
      drawRect(d, bx, y, 2, g.s, slot(ctx, "palette.swatch_selected", &cSel));
    }
  }
  // Runs in a measure pass too, so measured and drawn layouts take the same space.
  contextAdvance(ctx, g.width, g.height, controlGap(ctx));
  return result;
}
