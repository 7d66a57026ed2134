// Check and radio boxes, progress displays, the floating action button, image quads and tables.
#include "controls/checkbox.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "gpu/shapes.h"
#include "gpu/texture.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Immediate-mode boxes, progress displays, a round action button, image quads and tables. Most of
// them take a rectangle at the layout cursor, handle input outside the measure pass, draw only
// when there is a renderer and then advance the cursor by their size. State such as the flag, the
// chosen value or the selected row stays with the caller, while the press in progress lives in the
// context's activeId. The boxes and the interaction helpers share one release test, and the
// helpers leave drawing and layout to their caller. A skin, where one is found, replaces the
// built-in shapes.
static const uint32_t kCheckGlyph = 0xE182;
static const float kPi = 3.14159265358979f;
static const float kDefaultBarWidth = 200, kFabRadius = 28, kFabIcon = 24, kRingMin = 8;

static float frac01(float f) { return f > 0 ? (f < 1 ? f : 1) : 0; }  // NaN reads as 0

// Release over the active box without a drag; shared by the boxes and the interaction helpers.
static int box_release(Context *ctx, uint32_t id, int over) {
  // Letting go ends the press wherever the pointer is, but counts as a click only over the box. As
  // activeId is cleared here, callers that read it afterwards already see the box as not pressed.
  if (ctx->activeId != id || !(ctx->released & 1)) return 0;
  ctx->activeId = 0;
  return over && !ctx->touchMoved;
}

static void check_mark(Context *ctx, float x, float y, float b, const Color *c) {
  Renderer *r = controlRenderer(ctx);
  if (!r) return;
  if (ctx->font && fontGlyph(ctx->font, kCheckGlyph)) {
    fontDrawGlyph(r, ctx->font, kCheckGlyph, x + b / 2, y + b / 2, 0.9f * b, c);
  } else {  // a drawn tick where the icon font lacks the glyph
    // Two strokes that meet at (0.42, 0.72) of the box. Their thickness is an eighth of the box
    // but at least 1.5: a box of 16 gets 2, a box of 8 gets 1.5.
    drawLine(r, x + 0.22f * b, y + 0.52f * b, x + 0.42f * b, y + 0.72f * b, fmaxf(1.5f, b / 8), c);
    drawLine(r, x + 0.42f * b, y + 0.72f * b, x + 0.78f * b, y + 0.3f * b, fmaxf(1.5f, b / 8), c);
  }
}

// The click is reported through changeOut, not the return value. It is written only on a click, so
// the caller must set it to 0 beforehand. The box is drawn from the value passed in, so a change
// made by the caller afterwards shows in the next frame.
static int box_core(Context *ctx, const char *text, uint32_t id, int on, int radio, int *changeOut) {
  const ThemeMetrics *m = controlMetrics(ctx);
  float b = m->checkbox_size, lh = controlLineHeight(ctx);
  float H = fmaxf(b, lh), W = b + m->spacing[0] + controlTextWidth(ctx, text);
  float x = ctx->cursorX, y = ctx->cursorY;
  int over = 0, pressed = 0, focused = 0;
  if (!ctx->measurePass) {
    // The hit area spans the box, the gap and the label, so a click on the text counts too.
    over = controlHit(ctx, x, y, W, H, id);
    if (box_release(ctx, id, over)) *changeOut = 1;
    pressed = ctx->activeId == id;
    focused = !radio && ctx->focusId == id;
  }
  Renderer *r = controlRenderer(ctx);
  float by = y + (H - b) / 2;
  int state = (on ? CONTROL_SELECTED : 0) | (pressed ? CONTROL_ACTIVE : 0) | (over ? CONTROL_HOVERED : 0) |
              (focused ? CONTROL_FOCUSED : 0);
  if (r && !controlSkin(ctx, radio ? "radiobox" : "checkbox", x, by, b, b, state, 0)) {
    const Color *fill = controlColor(ctx, pressed ? CC_CHECKBOX_ACTIVE : over ? CC_CHECKBOX_HOVER : CC_CHECKBOX_BG);
    const Color *edge = controlColor(ctx, focused ? CC_TEXTBOX_CURSOR
                                                  : (over || pressed) ? CC_CHECKBOX_HOVER_BORDER : CC_CHECKBOX_BORDER);
    // A theme with no border width still gets an outline of 1, which keeps an empty box visible.
    float t = m->border_width > 0 ? m->border_width : 1;
    if (radio) {
      drawCircle(r, x + b / 2, by + b / 2, b / 2, fill);
      drawCircleOutline(r, x + b / 2, by + b / 2, b / 2, t, edge);
      if (on) drawCircle(r, x + b / 2, by + b / 2, b / 4, controlColor(ctx, CC_CHECKBOX_CHECK));
    } else {
      drawRoundRect(r, x, by, b, b, m->rounding / 2, fill);
      drawRoundRectOutline(r, x, by, b, b, m->rounding / 2, edge, t);
      if (on) check_mark(ctx, x, by, b, controlColor(ctx, CC_CHECKBOX_CHECK));
    }
  }
  if (r) controlText(ctx, text, x + b + m->spacing[0], controlTextTop(ctx, y, H), controlColor(ctx, CC_CHECKBOX_TEXT));
  contextAdvance(ctx, W, H, controlGap(ctx));
  return 0;
}

// The flag's address is the identity, so it must stay put between frames, and two boxes on one
// flag would share focus and press state.
int checkbox(Context *ctx, const char *text, int *flag) {
  if (!ctx || !flag) return 0;
  uint32_t id = contextIdFromPointer(flag);
  int changed = 0;
  if (!ctx->measurePass) {
    contextFocusRegister(ctx, id);
    const ThemeMetrics *m = controlMetrics(ctx);
    // Has to match the size that box_core computes, and is taken now because box_core advances the
    // cursor.
    Rect rect{ctx->cursorX, ctx->cursorY, m->checkbox_size + m->spacing[0] + controlTextWidth(ctx, text),
              fmaxf(m->checkbox_size, controlLineHeight(ctx))};
    controlFocusVisible(ctx, id, &rect);
    if (ctx->focusId == id && (contextKeyPressed(ctx, ' ') || contextKeyPressed(ctx, KEY_ENTER))) {
      // Both keys are consumed, whichever was pressed, so that controls later in the frame do not
      // react to the same press.
      contextKeyConsume(ctx, ' ');
      contextKeyConsume(ctx, KEY_ENTER);
      changed = 1;
    }
  }
  contextSetHitLabel(ctx, text ? text : "");
  int released = 0;
  box_core(ctx, text, id, *flag != 0, 0, &released);
  if (released) changed = !changed;  // a key and a click in one frame cancel out
  if (changed) *flag = !*flag;
  return changed;
}

int radiobox(Context *ctx, const char *text, int *value, int choice) {
  if (!ctx || !value) return 0;
  // Boxes of one group share the value's address, so the choice is mixed in to tell them apart.
  // The multiplier is odd, which keeps different choices on different ids in 32-bit arithmetic.
  // The + 1 stops choice 0 from falling back to the plain address id.
  uint32_t id = contextIdFromPointer(value) ^ ((uint32_t)(choice + 1) * 0x9E3779B9u);
  int released = 0;
  box_core(ctx, text, id, *value == choice, 1, &released);
  // Clicking the box that is already chosen reports nothing and does not clear it.
  if (released && *value != choice) {
    *value = choice;
    return 1;
  }
  return 0;
}

// Fills out from the value before any change; the two callers patch it after a click. The caller's
// release is set to 0 first, so it is valid in a measure pass too.
static int interact_common(Context *ctx, uint32_t id, const Rect *rect, int on, ControlState *out, int *release) {
  memset(out, 0, sizeof *out);
  int over = 0;
  *release = 0;
  if (!ctx->measurePass) {
    over = controlHit(ctx, rect->x, rect->y, rect->w, rect->h, id);
    *release = box_release(ctx, id, over);
  }
  // Read after box_release, so in the frame of the release the control already shows as hovered
  // instead of active.
  int active = ctx->activeId == id;
  out->state = (uint8_t)((over && active ? 6 : over ? 2 : 0) | (on ? CONTROL_SELECTED : 0));
  out->hit = (uint8_t)over;
  out->hovered = (uint8_t)(ctx->hoveredId == id);
  out->active = (uint8_t)(over && active);
  out->value = on ? 1.0f : 0.0f;
  return over;
}

int toggleInteract(Context *ctx, uint32_t id, const Rect *rect, int *flag, ControlState *out) {
  if (!ctx || !rect || !flag || !out) return 0;
  int release;
  interact_common(ctx, id, rect, *flag != 0, out, &release);
  if (!release) return 0;
  *flag = !*flag;
  // Brings the output in line with the flipped flag, so the caller can draw the new state in the
  // same frame.
  out->state ^= CONTROL_SELECTED;
  out->value = *flag ? 1.0f : 0.0f;
  return 1;
}

int radioInteract(Context *ctx, uint32_t id, const Rect *rect, int *value, int choice, ControlState *out) {
  if (!ctx || !rect || !value || !out) return 0;
  int release;
  interact_common(ctx, id, rect, *value == choice, out, &release);
  if (!release || *value == choice) return 0;
  *value = choice;
  out->state |= CONTROL_SELECTED;
  out->value = 1;
  return 1;
}

void progressBar(Context *ctx, float fraction, float width) {
  if (!ctx) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float h = m->progress_bar_height, f = frac01(fraction);
  float x = ctx->cursorX, y = ctx->cursorY;
  Renderer *r = controlRenderer(ctx);
  if (r && !controlSkin(ctx, "progress", x, y, width, h, 0, f)) {
    drawRoundRect(r, x, y, width, h, m->rounding / 2, controlColor(ctx, CC_PROGRESS_TRACK));
    // An empty fill is skipped; the corner radius is the same as the track's.
    if (f * width > 0) drawRoundRect(r, x, y, f * width, h, m->rounding / 2, controlColor(ctx, CC_PROGRESS_FILL));
  }
  contextAdvance(ctx, width, h, controlGap(ctx));
}

void progressBarDefault(Context *ctx, float fraction) { progressBar(ctx, fraction, kDefaultBarWidth); }

void progressBarFill(Context *ctx, float fraction) {
  if (!ctx) return;
  // Uses the full width from originX to extentX, wherever the cursor stands between them, and at
  // least 1.
  progressBar(ctx, fraction, fmaxf(1.0f, ctx->extentX - ctx->originX));
}

void progressRing(Context *ctx, float fraction, float size) {
  if (!ctx) return;
  // Written as a negation so that NaN is raised to the minimum as well.
  if (!(size >= kRingMin)) size = kRingMin;
  float f = frac01(fraction);
  float x = ctx->cursorX, y = ctx->cursorY;
  Renderer *r = controlRenderer(ctx);
  if (r && !controlSkin(ctx, "progress_ring", x, y, size, size, 0, f)) {
    float rad = size / 2, cx = x + rad, cy = y + rad;
    drawArc(r, cx, cy, 0.76f * rad, rad, 0, 2 * kPi, controlColor(ctx, CC_PROGRESS_TRACK));
    // Begins a quarter turn before angle 0. A fraction of 0.25 passes pi / 2 as the last argument,
    // a full one 2 pi, like the track.
    if (f > 0) drawArc(r, cx, cy, 0.76f * rad, rad, -kPi / 2, f * 2 * kPi, controlColor(ctx, CC_PROGRESS_FILL));
  }
  contextAdvance(ctx, size, size, controlGap(ctx));
}

// t holds the low limit, the high limit and the marker, as fractions of the bar. With 0.6, 0.85,
// 0.9 and a value of 0.7, the fill is 140 of 200 wide in the warning colour and the danger zone
// covers the last 30. A null t turns the zone and the marker off.
void thresholdMeter(Context *ctx, float value, const float *t) {
  if (!ctx) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float low = t ? t[0] : 2, high = t ? t[1] : 2, marker = t ? t[2] : -1;
  float w = kDefaultBarWidth, h = m->progress_bar_height, x = ctx->cursorX, y = ctx->cursorY;
  Renderer *r = controlRenderer(ctx);
  if (r) {
    static int slots[5] = {-2, -2, -2, -2, -2};
    static const char *const names[5] = {"progress.zone_danger", "progress.fill_danger", "progress.fill_warn",
                                         "progress.limit_tick", "progress.fill_bg"};
    // The names are looked up once for the whole process; the first element stands for all five.
    if (slots[0] == -2)
      for (int i = 0; i < 5; i++) slots[i] = themeColorSlotIndex(names[i]);
    auto col = [&](int i) -> const Color * {
      // A name without a slot falls back to the ordinary fill colour, and a context without its
      // own slots uses the slot's default.
      if (slots[i] < 0) return controlColor(ctx, CC_PROGRESS_FILL);
      return ctx->colorSlots ? &ctx->colorSlots[slots[i]].color : themeColorSlotDefault(slots[i]);
    };
    drawRoundRect(r, x, y, w, h, m->rounding / 2, controlColor(ctx, CC_PROGRESS_TRACK));
    if (high > 0 && high < 1 && h > 0) drawRect(r, x + w * high, y, w - w * high, h, col(0));
    float fw = frac01(value) * w;
    // The limits are compared with the raw value, not the clamped one, so 1.2 still exceeds a high
    // limit of 1. The fill covers the zone, and the marker comes last to stay visible over both.
    if (fw > 0) drawRoundRect(r, x, y, fw, h, m->rounding / 2, value > high ? col(1) : value > low ? col(2) : col(4));
    if (marker > 0 && marker < 1 && h > 0) drawRect(r, x + w * marker, y, 2, h, col(3));
  }
  contextAdvance(ctx, w, h, controlGap(ctx));
}

// Placed by its centre, and it neither reads nor moves the layout cursor.
int fab(Context *ctx, uint32_t icon, float cx, float cy) {
  if (!ctx) return 0;
  uint32_t seed = ctx->idDepth > 0 ? ctx->idStack[ctx->idDepth - 1] : 0x811C9DC5u;
  uint32_t id = (seed ^ 0x6CAF4D23u) * 16777619u;
  ctx->lastId = id;
  // The icon tells buttons in the same id scope apart, so two with the same icon there would share
  // an id. lastId keeps the value from before the icon was mixed in.
  id ^= icon;
  Rect rect{cx - kFabRadius, cy - kFabRadius, 2 * kFabRadius, 2 * kFabRadius};
  ControlState st;
  // Runs before the renderer check, so a click is still reported when nothing can be drawn.
  int clicked = controlClick(ctx, id, &rect, 1, 0, &st);
  Renderer *r = controlRenderer(ctx);
  if (!r) return clicked;
  static int slots[3] = {-2, -2, -2};
  static const char *const names[3] = {"fab.glow", "fab.bg", "fab.icon"};
  if (slots[0] == -2)
    for (int i = 0; i < 3; i++) slots[i] = themeColorSlotIndex(names[i]);
  auto col = [&](int i) -> const Color * {
    if (slots[i] < 0) return controlColor(ctx, i == 2 ? CC_BUTTON_TEXT : CC_BUTTON_ACTIVE);
    return ctx->colorSlots ? &ctx->colorSlots[slots[i]].color : themeColorSlotDefault(slots[i]);
  };
  if (!controlSkin(ctx, "fab", rect.x, rect.y, rect.w, rect.h, st.state, 0)) {
    ShapeDesc d;
    memset(&d, 0, sizeof d);
    d.kind = SHAPE_CIRCLE;
    d.softness = 10;
    d.glow = 1;
    d.g[0] = cx;
    d.g[1] = cy;
    d.g[2] = kFabRadius;
    d.color = col(0);
    drawShape(r, &d);
    drawCircle(r, cx, cy, kFabRadius, col(1));
  }
  if (ctx->font) fontDrawGlyph(r, ctx->font, icon, cx, cy, kFabIcon, col(2));
  return clicked;
}

void imageQuad(Context *ctx, const Texture *texture, float width, float height) {
  if (!ctx) return;
  Renderer *r = controlRenderer(ctx);
  if (r) {
    static const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    // A null texture draws with slot 0; the four ones leave the colour factors neutral.
    addQuadUv(r, ctx->cursorX, ctx->cursorY, width, height, uv, 1, 1, 1, 1, texture ? texture->slot : 0);
  }
  contextAdvance(ctx, width, height, controlGap(ctx));
}

// Used by both table and tableRow, so the spacing of the rows and their drawn height agree.
static float row_height(Context *ctx, const TableDesc *d) {
  return d->rowHeight > 0 ? d->rowHeight : controlLineHeight(ctx) + 2 * controlMetrics(ctx)->padding[1];
}

// Draws a single row at the given y and the cursor's x without advancing, which leaves the layout
// step to the caller.
void tableRow(Context *ctx, const TableDesc *d, float y, const char *skin, const char *const *texts, int selected,
              int alternate, int header) {
  Renderer *r = controlRenderer(ctx);
  if (!r || !d) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float x = ctx->cursorX, w = d->width, h = row_height(ctx, d);
  int state = selected ? CONTROL_SELECTED : 0;
  // An alternate row tries its own skin first, then the one passed in, and only then the plain
  // colours, where header goes before selected and selected before alternate.
  int drawn = alternate && controlSkin(ctx, "table_row_alt", x, y, w, h, state, 0);
  if (!drawn) drawn = controlSkin(ctx, skin, x, y, w, h, state, 0);
  if (!drawn) {
    if (h > 0 && w > 0)
      drawRect(r, x, y, w, h,
               controlColor(ctx, header ? CC_TABLE_HEADER_BG : selected ? CC_TABLE_SELECTED : alternate ? CC_TABLE_ALT : CC_TABLE_BG));
    if (m->border_width > 0) drawRect(r, x, y + h - m->border_width, w, m->border_width, controlColor(ctx, CC_TABLE_LINE));
  }
  float sum = 0;
  // Weights are relative shares: 1, 1, 2 in a width of 400 give columns of 100, 100 and 200.
  // Without weights the columns are equal.
  if (d->weights)
    for (int j = 0; j < d->columns; j++) sum += d->weights[j];
  const Color *c = controlColor(ctx, header ? CC_TABLE_HEADER_TEXT : CC_TABLE_TEXT);
  float cx = x;
  for (int j = 0; j < d->columns; j++) {
    float cw = d->weights ? w * d->weights[j] / sum : w / (float)d->columns;
    // Each cell is clipped by itself so that long text does not run into the next column.
    rendererClipPush(r, cx, y, cw, h);
    const char *t = texts && texts[j] ? texts[j] : "";
    controlText(ctx, t, cx + m->padding[0], controlTextTop(ctx, y, h), c);
    rendererClipPop(r);
    cx += cw;
  }
}

void table(Context *ctx, const TableDesc *d) {
  if (!ctx || !d || d->columns < 1 || !(d->width > 0)) return;
  if (d->weights) {
    float sum = 0;
    for (int j = 0; j < d->columns; j++) sum += d->weights[j];
    // tableRow divides by this sum, so the table is dropped here, without advancing the layout,
    // when it is not positive.
    if (!(sum > 0)) return;
  }
  float h = row_height(ctx, d), y = ctx->cursorY, total = 0;
  if (d->headers) {
    tableRow(ctx, d, y, "table_header", d->headers, 0, 0, 1);
    y += h;
    total += h;
  }
  for (int i = 0; d->cells && i < d->rows; i++) {
    // Cells lie row after row in one array, columns pointers to a row. The index is widened before
    // multiplying so that a large table does not overflow int. Selection and striping count from
    // the first body row, not the header.
    tableRow(ctx, d, y, "table_row", d->cells + (size_t)i * (size_t)d->columns, i == d->selected, i & 1, 0);
    y += h;
    total += h;
  }
  // Advances once for the whole table, after the rows, because every tableRow call reads cursorX.
  contextAdvance(ctx, d->width, total, controlGap(ctx));
}
