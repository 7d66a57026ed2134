// Tool bars on a process-wide stack of eight, with an overflow count for begins beyond it.
#include "controls/toolbar.h"

#include <math.h>
#include <string.h>

#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/skin.h"
#include "ui/theme.h"

// Keeps one record for each open bar and lays out its items with the shared layout cursor.
// Beginning a bar fixes its rectangle, pushes its id, a clip and a row container, and leaves the
// cursor at the first item. Each item takes its place from that cursor, then advances it, so call
// order is screen order. Ending the bar uses the stored rectangle, not the items' extent, to place
// the cursor for what follows.
static Toolbar gBars[TOOLBAR_DEPTH];
static ControlNest gBarNest;

enum { TB_BG, TB_BORDER, TB_HOVER, TB_ACTIVE, TB_SELECTED, TB_ICON, TB_TEXT, TB_ICON_OFF, TB_TEXT_OFF, TB_SEP,
       TB_LABEL, TB_COLORS };
// Indexed by the enum above, so both lists must keep the same order.
static const char *const kNames[TB_COLORS] = {
    "toolbar.bg", "toolbar.border", "toolbar.item_hover_bg", "toolbar.item_active_bg", "toolbar.item_selected_bg",
    "toolbar.item_icon", "toolbar.item_text", "toolbar.item_disabled_icon", "toolbar.item_disabled_text",
    "toolbar.separator", "label.text"};

static const Color *color(Context *ctx, int which) {
  // These slots keep their contents between calls. A colour added to the enum needs its own -2
  // here, since an element without an initializer would start at 0.
  static int cache[TB_COLORS] = {-2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2};
  return controlColorNamed(ctx, kNames[which], &cache[which]);
}

// A size record that gives only one dimension makes square items: itemWidth 40 with itemHeight 0
// gives a height of 40.
static float item_height(const ThemeMetrics *m, const ToolbarSize *size) {
  if (size && size->itemHeight > 0) return size->itemHeight;
  if (size && size->itemWidth > 0) return size->itemWidth;
  return m->toolbar_button_size;
}

static float item_width(const ThemeMetrics *m, const ToolbarSize *size) {
  if (size && size->itemWidth > 0) return size->itemWidth;
  if (size && size->itemHeight > 0) return size->itemHeight;
  return m->toolbar_button_size;
}

// An absorbed begin leaves count at the limit, so its items resolve to the 8th bar.
static Toolbar *current(Context *ctx) { return ctx && gBarNest.count > 0 ? &gBars[gBarNest.count - 1] : nullptr; }

int toolbarDepth(void) { return gBarNest.count; }
const Toolbar *toolbarCurrent(void) { return gBarNest.count > 0 ? &gBars[gBarNest.count - 1] : nullptr; }

// Uses the same sum as toolbarBegin, so a caller can reserve the space before opening the bar.
float toolbarHeight(Context *ctx, const ToolbarSize *size) {
  if (!ctx) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  return 2 * m->spacing[1] + item_height(m, size);
}

void toolbarBegin(Context *ctx, const char *label, const ToolbarSize *size) {
  if (!ctx) return;
  if (controlNestRefuse(&gBarNest, TOOLBAR_DEPTH)) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float sy = m->spacing[1], px = m->padding[0];
  float ih = item_height(m, size), iw = item_width(m, size);
  float w;
  // An explicit width wins. The container's width is measured from its origin, not from the
  // cursor, and is used only when positive.
  if (size && size->width > 0) w = size->width;
  else if (ctx->containerDepth > 0 && ctx->extentX - ctx->originX > 0) w = ctx->extentX - ctx->originX;
  else w = contextLogicalWidth(ctx);
  float h = ih + 2 * sy;
  float x = ctx->cursorX, y = ctx->cursorY;
  // The fields are filled in declaration order. The last one records whether a clip is pushed
  // below, so that toolbarEnd pops it only in that case.
  Toolbar *bar = &gBars[gBarNest.count++];
  *bar = Toolbar{x, y, w, h, iw, ih, y + sy, ctx->measurePass ? 0 : 1};
  contextPushId(ctx, contextMakeId(ctx, label));
  if (bar->drawn) {
    Renderer *r = ctx->renderer;
    // A skin replaces both the plain background and the border line, which otherwise lies inside
    // the bar's height at its bottom edge.
    if (!controlSkin(ctx, "toolbar", x, y, w, h, 0, 0) && r) {
      if (w > 0 && h > 0) drawRect(r, x, y, w, h, color(ctx, TB_BG));
      if (w > 0 && m->border_width > 0)
        drawRect(r, x, y + h - m->border_width, w, m->border_width, color(ctx, TB_BORDER));
    }
    rendererClipPush(r, x, y, w, h);
  }
  // The cursor moves inside the padding before the row is opened, so that the items start there.
  ctx->cursorX = x + px;
  ctx->cursorY = y + sy;
  containerBeginRow(ctx);
  // The row's width leaves out the padding on both sides: a bar of 400 with padding 8 leaves 384.
  // A bar narrower than its padding gets 0, not a negative width.
  ctx->extentX = ctx->originX + fmaxf(0.0f, w - 2 * px);
  ctx->extentY = ctx->originY + fmaxf(0.0f, ih);
  if (ctx->extentX < ctx->cursorX) ctx->extentX = ctx->cursorX;
}

void toolbarEnd(Context *ctx) {
  // A negative index means that no bar was closed, as for the end of an absorbed begin, so cursor
  // and clip stay untouched.
  int at = controlNestEnd(ctx, &gBarNest, nullptr);
  if (at < 0) return;
  Toolbar bar = gBars[at];
  if (bar.drawn) rendererClipPop(ctx->renderer);
  float right = bar.x + bar.width, bottom = bar.y + bar.height;
  // In a row the next control goes to the right of the bar at the same top; otherwise it goes
  // below, at the bar's left edge.
  if (ctx->direction == 1) {
    ctx->cursorX = right;
    ctx->cursorY = bar.y;
  } else {
    ctx->cursorX = bar.x;
    ctx->cursorY = bottom;
  }
  // The extents only ever grow, so the surroundings cover the whole bar even when its items fill a
  // small part of it.
  if (ctx->extentX < right) ctx->extentX = right;
  if (ctx->extentY < bottom) ctx->extentY = bottom;
  if (ctx->measurePass) {
    if (ctx->measuredW < right) ctx->measuredW = right;
    if (ctx->measuredH < bottom) ctx->measuredH = bottom;
  }
}

int toolbarItem(Context *ctx, uint32_t icon, const Texture *texture, const char *label, const char *tooltip,
                int toggled, int enabled) {
  Toolbar *bar = current(ctx);
  if (!bar) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float px = m->padding[0];
  int hasIcon = icon != 0 || texture != nullptr;
  int hasLabel = label && label[0];
  float w = bar->itemWidth, h = bar->itemHeight;
  float lw = hasLabel ? controlTextWidth(ctx, label) : 0;
  // A label can widen the item but never narrow it. With a 32 by 32 item, padding 8 and a label 50
  // wide, an icon item wants 50 + 8 + 19.2 + 4 = 81.2; without the icon it wants 58.
  if (hasLabel) {
    float want = lw + px + (hasIcon ? 0.6f * fminf(w, h) + px / 2 : 0);
    w = fmaxf(w, want);
  }
  // An item without a label takes its id from the tooltip, so that text matters even while it is
  // not displayed.
  uint32_t id = contextMakeId(ctx, hasLabel ? label : tooltip);
  float x = ctx->cursorX, y = ctx->cursorY;
  Rect rect{x, y, w, h};
  ControlState st;
  // Interaction comes before drawing, so the item is painted with the state found in this call.
  int clicked = controlInteract(ctx, id, &rect, enabled, toggled, 0, &st);
  if (tooltip && tooltip[0] && st.hovered) contextTooltip(ctx, tooltip);
  Renderer *r = controlRenderer(ctx);
  if (r) {
    rendererClipPush(r, x, y, w, h);
    int state = (st.active ? CONTROL_ACTIVE : 0) | (st.hovered && enabled ? CONTROL_HOVERED : 0) |
                (enabled ? 0 : CONTROL_DISABLED) | (toggled ? CONTROL_SELECTED : 0);
    SkinDraw d;
    memset(&d, 0, sizeof d);
    d.rect = SkinRect{x, y, w, h};
    d.state = (uint8_t)state;
    d.value = toggled ? 1.0f : 0.0f;
    d.text = hasLabel ? label : nullptr;
    // Without a skin, pressed wins over toggled and toggled over hovered. A disabled item gets no
    // fill even when toggled; only its icon and text colours show its state.
    if (!contextDrawSkin(ctx, "toolbar_item", &d) && enabled && w > 0 && h > 0) {
      int fill = st.active ? TB_ACTIVE : toggled ? TB_SELECTED : st.hovered ? TB_HOVER : -1;
      if (fill >= 0) drawRoundRect(r, x, y, w, h, m->rounding, color(ctx, fill));
    }
    float dsz = 0.6f * fminf(w, h);
    const Color *ic = color(ctx, enabled ? TB_ICON : TB_ICON_OFF);
    const Color *tc = color(ctx, enabled ? TB_TEXT : TB_TEXT_OFF);
    float cy = y + h / 2, icx = x + w / 2;
    if (hasLabel) {
      float d0 = hasIcon ? dsz : 0, g = hasIcon ? px / 2 : 0;
      // Icon, gap and label are centred as one group. In the 81.2 wide example the group is 73.2,
      // so it starts 4 in, the icon's centre is at 13.6 and the text begins at 27.2.
      float k = x + (w - (d0 + g + lw)) / 2;
      icx = k + d0 / 2;
      controlText(ctx, label, k + d0 + g, controlTextTop(ctx, y, h), tc);
    }
    // The texture wins when both a texture and a code point are given.
    if (texture) drawTexture(r, icx - dsz / 2, cy - dsz / 2, dsz, dsz, texture, ic, 0, 0, 1, 1);
    else if (icon && ctx->font) fontDrawGlyph(r, ctx->font, icon, icx, cy, dsz, ic);
    rendererClipPop(r);
  }
  // The advance happens whether or not anything was drawn, so the layout does not depend on a
  // renderer.
  contextAdvance(ctx, w, h, 0);
  return clicked;
}

int toolbarButton(Context *ctx, uint32_t icon, const char *label, const char *tooltip, int toggled, int enabled) {
  return toolbarItem(ctx, icon, nullptr, label, tooltip, toggled, enabled);
}

int toolbarImageButton(Context *ctx, const Texture *texture, const char *label, const char *tooltip, int toggled,
                       int enabled) {
  return toolbarItem(ctx, 0, texture, label, tooltip, toggled, enabled);
}

// Only reports the click; the caller flips its own flag and passes the new value next time.
int toolbarToggle(Context *ctx, uint32_t icon, const char *tooltip, int toggled) {
  return toolbarItem(ctx, icon, nullptr, nullptr, tooltip, toggled, 1);
}

void toolbarSeparator(Context *ctx) {
  Toolbar *bar = current(ctx);
  if (!bar) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float sx = m->spacing[0], sy = m->spacing[1], bw = m->border_width;
  Renderer *r = controlRenderer(ctx);
  // The line hangs from the bar's item top, not from the cursor's y. With items 32 high and
  // spacing 4 it is 24 high, and it never drops below 1.
  if (r && bw > 0)
    drawRect(r, ctx->cursorX + sx, bar->innerY + sy, bw, fmaxf(1.0f, bar->itemHeight - 2 * sy),
             color(ctx, TB_SEP));
  // Space is taken only along the layout direction: spacing 6 and a border of 1 advance by 13.
  contextAdvance(ctx, ctx->direction == 1 ? 2 * sx + bw : 0, ctx->direction == 1 ? 0 : 2 * sx + bw, 0);
}

void toolbarLabel(Context *ctx, const char *text) {
  Toolbar *bar = current(ctx);
  if (!bar || !text) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  // Half the padding goes on each side: text 40 wide with padding 8 starts 4 in and advances by
  // 48.
  float a = m->padding[0] / 2, tw = controlTextWidth(ctx, text);
  controlText(ctx, text, ctx->cursorX + a, controlTextTop(ctx, ctx->cursorY, bar->itemHeight), color(ctx, TB_LABEL));
  contextAdvance(ctx, tw + m->padding[0], bar->itemHeight, 0);
}

// Opens a container for the caller's own controls; toolbarCustomEnd must close it before the bar
// ends.
void toolbarCustomBegin(Context *ctx, float width, float height) {
  Toolbar *bar = current(ctx);
  if (!bar) return;
  if (height <= 0) height = bar->itemHeight;
  containerBegin(ctx);
  // Centres the content on the item band: height 20 among items of 32 starts 6 below their top,
  // while taller content starts above it.
  ctx->cursorY = bar->innerY + (bar->itemHeight - height) / 2;
  ctx->extentX = ctx->originX + fmaxf(0.0f, width);
  ctx->extentY = ctx->originY + fmaxf(0.0f, height);
  if (ctx->extentX < ctx->cursorX) ctx->extentX = ctx->cursorX;
}

void toolbarCustomEnd(Context *ctx) {
  if (!current(ctx)) return;
  containerPop(ctx);
}

void toolbarAlignRight(Context *ctx, float width) {
  Toolbar *bar = current(ctx);
  if (!bar) return;
  // For a bar at x 0, 400 wide, with padding 8, a width of 60 gives 332. When earlier items
  // already reach past that point the cursor stays, so the next ones follow them instead of
  // overlapping.
  float target = bar->x + bar->width - controlMetrics(ctx)->padding[0] - width;
  if (ctx->cursorX < target) ctx->cursorX = target;
}
