// Grid layout of up to 32 cells in the current container, the wrap test and the separator line.
#include "ui/grid.h"

#include <math.h>
#include <string.h>

#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/skin.h"
#include "ui/theme.h"

namespace {

// Stores the cells of one open grid and lays them out when it is closed. beginGrid fixes the
// column widths and positions, gridCell only records a clamped cell with its callback, and endGrid
// runs each callback twice: once in a measure pass to learn its size, then in its final place.
// Callbacks must therefore give the same content both times and tolerate being run without
// drawing. The single shared grid makes the order begin, cells, end a requirement. The wrap test
// and the separator work directly on the layout cursor and need no grid.
struct GridCell {
  GridCellFn callback;
  void *user;
  int column, row, columnSpan, rowSpan, alignX, alignY;
  float margin;
  float measuredW, measuredH;
};

struct Grid {
  int open;
  int columns, rows;
  float colW[GRID_COLUMNS_MAX], colX[GRID_COLUMNS_MAX];
  float rowH[GRID_ROWS_MAX], rowY[GRID_ROWS_MAX];
  float originX, originY, width, spacingX, spacingY;
  GridCell cells[GRID_CELLS_MAX];
  int count;
};

Grid g_grid;
// These flags are not cleared again, so each warning is logged once per process.
bool g_warnNested, g_warnWidth, g_warnMeasure;

#define GRID_LOG(...) KVT_LOG(LOG_WARN, "src/ui/layout", __VA_ARGS__)

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A span also covers the gaps between its columns: two columns of 100 with a spacing of 8 give
// 208.
float spanWidth(const Grid &g, const GridCell &c) {
  float w = 0;
  for (int i = c.column; i < c.column + c.columnSpan; i++) w += g.colW[i];
  return w + (float)(c.columnSpan - 1) * g.spacingX;
}

float spanHeight(const Grid &g, const GridCell &c) {
  float h = 0;
  for (int i = c.row; i < c.row + c.rowSpan; i++) h += g.rowH[i];
  return h + (float)(c.rowSpan - 1) * g.spacingY;
}

// The cache belongs to the call site: -2 means not looked up yet, another negative value an
// unknown name, which gives the kNone colour. The pointer may lead into ctx->colorSlots, so use it
// within the frame.
const Color *slotColor(Context *ctx, const char *name, int *cache) {
  static const Color kNone{1, 0, 1, 1};
  if (*cache == -2) *cache = themeColorSlotIndex(name);
  if (*cache < 0) return &kNone;
  if (ctx->colorSlots) return &ctx->colorSlots[*cache].color;
  const Color *d = themeColorSlotDefault(*cache);
  return d ? d : &kNone;
}

}  // namespace

void beginGrid(Context *ctx, const float *widths, int columns, int rows) {
  if (!ctx) return;
  if (g_grid.open) {
    if (!g_warnNested) GRID_LOG("beginGrid: a grid is already open; grids do not nest\n");
    g_warnNested = true;
    return;
  }
  Grid &g = g_grid;
  // Row heights and the cell count start at zero; endGrid only ever raises the heights.
  memset(&g, 0, sizeof g);
  g.columns = clampi(columns, 1, GRID_COLUMNS_MAX);
  g.rows = clampi(rows, 1, GRID_ROWS_MAX);
  g.originX = ctx->originX;
  g.originY = ctx->cursorY;
  g.width = fmaxf(0.0f, ctx->extentX - ctx->originX);
  g.spacingX = ctx->view.spacingX;
  g.spacingY = ctx->view.spacingY;
  float fixed = 0;
  int flexible = 0;
  for (int i = 0; i < g.columns; i++) {
    float w = widths ? widths[i] : 0;
    if (w > 0) fixed += w;
    else flexible++;
  }
  // Flexible columns share what the fixed ones and the gaps leave. With a width of 400, a spacing
  // of 10 and widths 100, 0, 0 each flexible column gets (400 - 20 - 100) / 2 = 140.
  float flex = flexible ? fmaxf(0.0f, g.width - (float)(g.columns - 1) * g.spacingX - fixed) / (float)flexible : 0;
  for (int i = 0; i < g.columns; i++) {
    float w = widths ? widths[i] : 0;
    g.colW[i] = w > 0 ? w : flex;
    g.colX[i] = i == 0 ? g.originX : g.colX[i - 1] + g.colW[i - 1] + g.spacingX;
  }
  if (g.width <= 0) {
    if (!g_warnWidth) GRID_LOG("beginGrid: enclosing container has no width; call containerSetWidth first\n");
    g_warnWidth = true;
  }
  g.open = 1;
}

void gridCell(Context *ctx, const GridCellDesc *desc, GridCellFn callback, void *user) {
  Grid &g = g_grid;
  if (!ctx || !g.open || !desc || !callback || g.count >= GRID_CELLS_MAX) return;
  GridCell &c = g.cells[g.count++];
  memset(&c, 0, sizeof c);
  c.callback = callback;
  c.user = user;
  c.column = clampi(desc->column, 0, g.columns - 1);
  c.row = clampi(desc->row, 0, g.rows - 1);
  // The span is limited by the column already clamped above: in 4 columns, column 3 with span 5
  // becomes span 1. This keeps the loops of spanWidth and spanHeight inside their arrays.
  c.columnSpan = clampi(desc->columnSpan, 1, g.columns - c.column);
  c.rowSpan = clampi(desc->rowSpan, 1, g.rows - c.row);
  c.alignX = desc->alignX;
  c.alignY = desc->alignY;
  c.margin = desc->margin > 0 ? desc->margin : 0;
}

void endGrid(Context *ctx) {
  if (!ctx || !g_grid.open) return;
  // The cells are laid out from a copy: a callback that opens a grid resets only the shared one.
  Grid g = g_grid;
  // Closed before any callback runs, otherwise a callback's own beginGrid would be refused as
  // nested.
  g_grid.open = 0;
  // A grid closed by a callback while it is being measured ends here and adds nothing to the
  // measured size.
  if (ctx->measurePass) {
    if (!g_warnMeasure) GRID_LOG("endGrid: grid inside a measure pass; call endGrid outside contextMeasureBegin\n");
    g_warnMeasure = true;
    return;
  }
  contextMeasureBegin(ctx);
  if (!ctx->measurePass) return;  // no measure pass: drawing the callbacks now would draw them unmeasured
  for (int i = 0; i < g.count; i++) {
    GridCell &c = g.cells[i];
    // contextAdvance records right and bottom edges, so only a cursor at zero makes them equal to
    // the content's size.
    ctx->cursorX = 0;
    ctx->cursorY = 0;
    ctx->measuredW = 0;
    ctx->measuredH = 0;
    containerBegin(ctx);
    containerSetWidth(ctx, fmaxf(0.0f, spanWidth(g, c) - 2 * c.margin));
    c.callback(ctx, c.user);
    c.measuredW = ctx->measuredW;
    c.measuredH = ctx->measuredH;
    containerPop(ctx);
  }
  contextMeasureEnd(ctx);
  // Single-row cells set the row heights first, so that the spanning cells below see what is
  // already there.
  for (int i = 0; i < g.count; i++) {
    const GridCell &c = g.cells[i];
    if (c.rowSpan == 1 && g.rowH[c.row] < 2 * c.margin + c.measuredH) g.rowH[c.row] = 2 * c.margin + c.measuredH;
  }
  for (int i = 0; i < g.count; i++) {
    const GridCell &c = g.cells[i];
    if (c.rowSpan < 2) continue;
    float need = 2 * c.margin + c.measuredH, have = spanHeight(g, c);
    // The missing height goes to the last spanned row. Rows of 20 and 30 with a gap of 5 offer 55;
    // a cell that needs 70 raises the second row to 45.
    if (have < need) g.rowH[c.row + c.rowSpan - 1] += need - have;
  }
  for (int r = 0; r < g.rows; r++) g.rowY[r] = r == 0 ? g.originY : g.rowY[r - 1] + g.rowH[r - 1] + g.spacingY;
  float bottom = fmaxf(g.rowY[g.rows - 1] + g.rowH[g.rows - 1], g.originY);
  for (int i = 0; i < g.count; i++) {
    const GridCell &c = g.cells[i];
    float x = g.colX[c.column], y = g.rowY[c.row], w = spanWidth(g, c), h = spanHeight(g, c);
    SkinDraw d;
    memset(&d, 0, sizeof d);
    d.rect = SkinRect{x, y, w, h};
    contextDrawSkin(ctx, "grid_cell", &d);
    float innerW = fmaxf(0.0f, w - 2 * c.margin), innerH = fmaxf(0.0f, h - 2 * c.margin);
    float contentW = fminf(innerW, c.measuredW);
    // With 100 inside and content of 40 the offset is 0, 30 or 60 for start, centre and end.
    float cx = x + c.margin + (c.alignX == 2 ? innerW - contentW : c.alignX == 1 ? (innerW - contentW) / 2 : 0);
    float freeH = innerH - fminf(innerH, c.measuredH);
    float cy = y + c.margin + (c.alignY == 2 ? freeH : c.alignY == 1 ? freeH / 2 : 0);
    ctx->cursorX = cx;
    ctx->cursorY = cy;
    containerBegin(ctx);
    containerSetWidth(ctx, contentW);
    c.callback(ctx, c.user);
    containerPop(ctx);
  }
  // Closing the cell containers moved the cursor and may have widened the extent, so the outer
  // container is put back to its own width with the cursor below the last row.
  ctx->originX = g.originX;
  ctx->extentX = g.originX + g.width;
  ctx->cursorX = g.originX;
  ctx->cursorY = bottom;
  if (ctx->extentY < bottom) ctx->extentY = bottom;
}

int containerWrap(Context *ctx, float available, float itemWidth) {
  if (!ctx || ctx->direction != 1) return 0;
  if (available <= 0) available = ctx->extentX - ctx->originX;
  if (available <= 0) return 0;
  // The first item of a line does not wrap, or an item wider than the line would leave an empty
  // line. From origin 0 with 200 available, an item of 60 at 150 wraps, while one of 50 just fits.
  if (ctx->cursorX <= ctx->originX || ctx->originX + available >= ctx->cursorX + itemWidth) return 0;
  ctx->cursorX = ctx->originX;
  ctx->cursorY = ctx->extentY + ctx->view.spacingY;
  return 1;
}

void containerSeparator(Context *ctx) {
  if (!ctx) return;
  static int cShadow = -2, cHighlight = -2;
  // In a measure pass nothing is drawn, but contextAdvance below still counts the separator's
  // size.
  Renderer *r = ctx->measurePass ? nullptr : ctx->renderer;
  const Color *shadow = slotColor(ctx, "separator.shadow", &cShadow);
  const Color *light = slotColor(ctx, "separator.highlight", &cHighlight);
  if (ctx->direction == 1) {
    float h = fmaxf(2.0f, ctx->extentY - ctx->originY);
    if (r) {
      drawRect(r, ctx->cursorX, ctx->cursorY, 1, h, shadow);
      drawRect(r, ctx->cursorX + 1, ctx->cursorY, 1, h, light);
    }
    contextAdvance(ctx, 2, h, ctx->view.spacingX);
  } else {
    float w = fmaxf(2.0f, ctx->extentX - ctx->originX);
    if (r) {
      drawRect(r, ctx->cursorX, ctx->cursorY, w, 1, shadow);
      drawRect(r, ctx->cursorX, ctx->cursorY + 1, w, 1, light);
    }
    contextAdvance(ctx, w, 2, ctx->view.spacingY);
  }
}
