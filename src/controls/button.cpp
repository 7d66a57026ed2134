// Push and toggle buttons, the segmented control, slider interaction and the dialog button row.
#include "controls/button.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

static const float kDefaultButtonWidth = 80;
// Sizes the stack arrays in segmentedCore; segments past the eighth get no width, hit test or
// drawing.
static const int kSegmentsMax = 8;

// Keyboard focus is shown by recolouring the border rather than by a second ring. A theme border
// width of 0 still gives an outline 1 unit wide, so focus can be seen in borderless themes.
static void focus_or_border(Context *ctx, uint32_t id, float x, float y, float w, float h) {
  Renderer *r = controlRenderer(ctx);
  if (!r) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  const Color *c = ctx->focusId == id ? controlColor(ctx, CC_TEXTBOX_CURSOR) : controlColor(ctx, CC_BUTTON_BORDER);
  drawRoundRectOutline(r, x, y, w, h, m->rounding, c, m->border_width > 0 ? m->border_width : 1);
}

// With an icon and a label, the icon is a square of 0.6 times the height at the left padding, and
// the label is centred in what remains. With x 0, w 100, h 30, padding 8 and a text width of 40,
// the icon takes 8 to 26, the text area is 30 to 92 and the text starts at 41. A label wider than
// its area spills evenly to both sides, as nothing here clips it.
void buttonContentDraw(Context *ctx, float x, float y, float w, float h, const char *label, uint32_t icon,
                       int enabled) {
  Renderer *r = controlRenderer(ctx);
  if (!r || !ctx->font) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  const Color *c = controlColor(ctx, enabled ? CC_BUTTON_TEXT : CC_BUTTON_DISABLED_TEXT);
  float lw = controlTextWidth(ctx, label);
  float ty = controlTextTop(ctx, y, h);
  if (!icon) {
    controlText(ctx, label, x + (w - lw) / 2, ty, c);
    return;
  }
  float size = 0.6f * h;
  if (label && label[0]) {
    float u = x + m->padding[0] + size + m->padding[0] / 2;
    fontDrawGlyph(r, ctx->font, icon, x + m->padding[0] + size / 2, y + h / 2, size, c);
    controlText(ctx, label, u + (x + w - m->padding[0] - u - lw) / 2, ty, c);
  } else {
    fontDrawGlyph(r, ctx->font, icon, x + w / 2, y + h / 2, size, c);
  }
}

// Shared body of the push and toggle buttons.
static int button_core(Context *ctx, const char *label, uint32_t icon, float w, float h, int enabled, int toggle,
                       int selected, const char *tooltip, uint32_t fixedId = 0) {
  if (!ctx) return 0;
  uint32_t id = fixedId ? fixedId : contextMakeId(ctx, label);
  // A fixed id is not derived from the label, so the label is handed over as hit label separately,
  // unless the caller has already set one.
  if (fixedId && label && label[0] && !ctx->nextHitLabel[0]) contextSetHitLabel(ctx, label);
  Rect rect{ctx->cursorX, ctx->cursorY, w, h};
  ControlState st;
  int clicked = controlInteract(ctx, id, &rect, enabled, toggle ? selected : 0, 0, &st);
  int hovered = st.hovered, active = st.active;
  if (tooltip && tooltip[0] && hovered) contextTooltip(ctx, tooltip);
  // A held toggle gets the same ACTIVE flag as a selected one; only SELECTED tells the two apart
  // for a skin.
  int state = (hovered ? CONTROL_HOVERED : 0) | (enabled ? 0 : CONTROL_DISABLED);
  if (toggle) state |= (active || selected ? CONTROL_ACTIVE : 0) | (selected ? CONTROL_SELECTED : 0);
  else state |= active ? CONTROL_ACTIVE : 0;
  // Without a renderer all drawing is skipped, but the interaction above and the advance below
  // still run, so clicks and layout don't depend on drawing.
  Renderer *r = controlRendererFor(ctx, rect.x, rect.y, w, h);
  if (r && controlSkin(ctx, "button", rect.x, rect.y, w, h, state, 0)) {
    if (ctx->focusId == id) focus_or_border(ctx, id, rect.x, rect.y, w, h);  // keyboard focus stays visible
  } else if (r) {
    int fill;
    // The toggle branch does not look at enabled: a disabled toggle that is selected keeps its
    // selected fill, and the text colour shows that it is disabled.
    if (toggle) fill = selected || active ? CC_BUTTON_ACTIVE : (hovered ? CC_BUTTON_HOVER : CC_BUTTON_BG);
    else fill = !enabled ? CC_BUTTON_DISABLED : active ? CC_BUTTON_ACTIVE : hovered ? CC_BUTTON_HOVER : CC_BUTTON_BG;
    drawRoundRect(r, rect.x, rect.y, w, h, controlMetrics(ctx)->rounding, controlColor(ctx, fill));
    focus_or_border(ctx, id, rect.x, rect.y, w, h);
  }
  if (r) buttonContentDraw(ctx, rect.x, rect.y, w, h, label, icon, enabled);
  contextAdvance(ctx, w, h, controlGap(ctx));
  return clicked;
}

static float default_width(float w) { return w > 0 ? w : kDefaultButtonWidth; }
static float default_height(Context *ctx, float h) { return h > 0 ? h : contextControlHeight(ctx); }

int buttonEx(Context *ctx, const char *label, uint32_t icon, float width, float height, int enabled,
             const char *tooltip) {
  return button_core(ctx, label, icon, default_width(width), default_height(ctx, height), enabled, 0, 0, tooltip);
}

int toggleButtonEx(Context *ctx, const char *label, uint32_t icon, float width, float height, int selected,
                   int enabled, const char *tooltip) {
  return button_core(ctx, label, icon, default_width(width), default_height(ctx, height), enabled, 1, selected,
                     tooltip);
}

// The caller's id keeps the toggle's identity stable when its label changes. An id of 0 falls back
// to the id made from the label.
int toggleButtonId(Context *ctx, uint32_t id, const char *label, float width, float height, int selected,
                   int enabled) {
  return button_core(ctx, label, 0, default_width(width), default_height(ctx, height), enabled, 1, selected, nullptr,
                     id);
}

// Reads the theme through ctx, so callers check ctx for null first. A text 50 wide with a
// horizontal pad of 6 gives a button 62 wide.
static void auto_size(Context *ctx, const char *label, float *w, float *h) {
  const ThemeMetrics *m = controlMetrics(ctx);
  *w = controlTextWidth(ctx, label) + 2 * m->textbox_pad_x;
  *h = controlLineHeight(ctx) + 2 * m->textbox_pad_y;
}

int buttonTip(Context *ctx, const char *label, const char *tooltip) {
  if (!ctx) return 0;
  float w, h;
  auto_size(ctx, label, &w, &h);
  contextSetHitLabel(ctx, label);
  return button_core(ctx, label, 0, w, h, 1, 0, 0, tooltip);
}

int button(Context *ctx, const char *label) { return buttonTip(ctx, label, nullptr); }
int buttonTooltip(Context *ctx, const char *label, const char *tooltip) { return buttonTip(ctx, label, tooltip); }

// Both paths size the button with auto_size, so switching enabled on or off does not shift the
// layout.
int buttonEnabled(Context *ctx, const char *label, int enabled) {
  if (enabled) return buttonTip(ctx, label, nullptr);
  if (!ctx) return 0;
  float w, h;
  auto_size(ctx, label, &w, &h);
  return button_core(ctx, label, 0, w, h, 0, 0, 0, nullptr);
}

int buttonSized(Context *ctx, const char *label, uint32_t icon, float width, float height, int enabled) {
  return buttonEx(ctx, label, icon, width, height, enabled, nullptr);
}
int buttonIcon(Context *ctx, const char *label, uint32_t icon, float width, float height) {
  return buttonEx(ctx, label, icon, width, height, 1, nullptr);
}
int buttonIconTip(Context *ctx, const char *label, uint32_t icon, float width, float height, const char *tooltip) {
  return buttonEx(ctx, label, icon, width, height, 1, tooltip);
}
int toggleButton(Context *ctx, const char *label, uint32_t icon, float width, float height, int selected) {
  return toggleButtonEx(ctx, label, icon, width, height, selected, 1, nullptr);
}
int toggleButtonTip(Context *ctx, const char *label, uint32_t icon, float width, float height, int selected,
                    const char *tooltip) {
  return toggleButtonEx(ctx, label, icon, width, height, selected, 1, tooltip);
}
int toggleButtonFull(Context *ctx, const char *label, uint32_t icon, float width, float height, int selected,
                     int enabled, const char *tooltip) {
  return toggleButtonEx(ctx, label, icon, width, height, selected, enabled, tooltip);
}

// ---- Segmented control ------------------------------------------------------------------------

int segmentedCore(Context *ctx, const Segment *segments, int count, float height, uint32_t *selection) {
  if (!ctx || !segments || count < 1) return 0;
  int n = count < kSegmentsMax ? count : kSegmentsMax;
  const ThemeMetrics *m = controlMetrics(ctx);
  float h = height > 0 ? height : contextControlHeight(ctx);
  float x0 = ctx->cursorX, y = ctx->cursorY;
  float widths[kSegmentsMax], xs[kSegmentsMax], total = 0;
  for (int j = 0; j < n; j++) {
    const char *label = segments[j].label ? segments[j].label : "";
    // An explicit width wins, then the label's width plus padding; a segment without a label
    // becomes a square of the control's height.
    widths[j] = segments[j].width > 0 ? segments[j].width : label[0] ? controlTextWidth(ctx, label) + 2 * m->padding[0] : h;
    xs[j] = x0 + total;
    total += widths[j];
  }
  uint32_t group = contextMakeId(ctx, "segmented");
  int result = 0, states[kSegmentsMax];
  for (int j = 0; j < n; j++) {
    // The id comes from the position, not the label, so segments with equal or empty labels stay
    // distinct. The multiplier is odd, so different positions give different products in 32 bits,
    // and j + 1 keeps the first product from being 0.
    contextPushId(ctx, group ^ ((uint32_t)(j + 1) * 0x9E3779B1u));
    uint32_t id = contextMakeId(ctx, "segment");
    contextPopId(ctx);
    Rect rect{xs[j], y, widths[j], h};
    ControlState st;
    if (segments[j].label && segments[j].label[0]) contextSetHitLabel(ctx, segments[j].label);
    if (!selection) {
      if (controlInteract(ctx, id, &rect, 1, 0, 0, &st)) result = j + 1;
    } else if (controlInteract(ctx, id, &rect, 1, (uint32_t)j == *selection, 1, &st) && (uint32_t)j != *selection) {
      result = j + 1;
    }
    states[j] = st.state;
  }
  Renderer *r = controlRenderer(ctx);
  if (r) {
    float bw = m->border_width;
    if (!controlSkin(ctx, "segmented", x0, y, total, h, 0, 0)) {
      drawRoundRect(r, x0, y, total, h, m->rounding, controlColor(ctx, CC_BUTTON_BG));
      drawRoundRectOutline(r, x0, y, total, h, m->rounding, controlColor(ctx, CC_BUTTON_BORDER), bw > 0 ? bw : 1);
    }
    for (int j = 0; j < n; j++) {
      if (!states[j]) continue;
      // The highlight is the whole control's rounded shape clipped to one segment. The outer
      // corners of the end segments stay round while the inner edges are straight.
      rendererClipPush(r, xs[j], y, widths[j], h);
      if (!controlSkin(ctx, "segmented_segment", x0, y, total, h, states[j], 0))
        drawRoundRect(r, x0, y, total, h, m->rounding,
                      controlColor(ctx, (states[j] & CONTROL_ACTIVE) ? CC_BUTTON_ACTIVE : CC_BUTTON_HOVER));
      rendererClipPop(r);
    }
    // Dividers sit on the left edge of each segment but the first, and come after the highlights
    // so that those don't cover them.
    for (int j = 1; j < n; j++)
      if (!controlSkin(ctx, "segmented_divider", xs[j], y, 1, h, 0, 0) && h > 0 && bw > 0)
        drawRect(r, xs[j], y, bw, h, controlColor(ctx, CC_BUTTON_BORDER));
    for (int j = 0; j < n; j++) buttonContentDraw(ctx, xs[j], y, widths[j], h, segments[j].label, segments[j].icon, 1);
  }
  contextAdvance(ctx, total, h, controlGap(ctx));
  return result;
}

int segmented(Context *ctx, const Segment *segments, int count, float height) {
  return segmentedCore(ctx, segments, count, height, nullptr);
}

// Turns the 1-based result into an index: with *selection 0 and a click on the third segment, the
// core returns 3, *selection becomes 2 and the call returns 1.
int segmentedSelect(Context *ctx, const Segment *segments, int count, float height, uint32_t *selection) {
  if (!selection) return 0;
  int r = segmentedCore(ctx, segments, count, height, selection);
  if (r > 0 && (uint32_t)(r - 1) != *selection) {
    *selection = (uint32_t)(r - 1);
    return 1;
  }
  return 0;
}

// ---- Slider interaction ------------------------------------------------------------------------

static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Rounds symmetrically around zero, so steps behave alike in both drag directions: 2.5 gives 3 and
// -2.5 gives -3.
static float round_half_away(float v) { return v < 0 ? -floorf(-v + 0.5f) : floorf(v + 0.5f); }

// Updates *value from double click, wheel, drag or tap, and returns 1 when it changed. out is
// zeroed first, so it holds defined values even when another argument is null. out->value is the
// thumb position from 0 to 1, not the value itself.
int sliderInteract(Context *ctx, uint32_t id, const Rect *rect, float *value, float min, float max, int relative,
                   int centred, float centre, const SliderSteps *steps, ControlState *out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  if (!ctx || !rect || !value) return 0;
  if (max < min) {  // bounds in either order
    float t = min;
    min = max;
    max = t;
  }
  const ThemeMetrics *m = controlMetrics(ctx);
  // The hit area covers the track, one thumb height above it and 4 units below. With rect y 0 and
  // h 40, a track of 4 and a thumb of 10, the track lies at 18 to 22 and the hit area at 8 to 26.
  Rect hit{rect->x, rect->y + (rect->h - m->slider_track_height) / 2 - m->slider_thumb_height, rect->w,
           m->slider_track_height + m->slider_thumb_height + 4};
  int over = controlHitEx(ctx, id, &hit, &hit, 0, 0);
  int pressed = ctx->activeId == id;
  // The measure pass reports the state but leaves the value, wheel and drag fields alone, so the
  // input isn't applied twice.
  if (ctx->measurePass) {
    out->state = (uint8_t)((ctx->hoveredId == id ? CONTROL_HOVERED : 0) | (pressed ? CONTROL_ACTIVE : 0));
    out->active = (uint8_t)pressed;
    return 0;
  }
  if (pressed) ctx->hoveredId = id;
  float before = *value;
  // A NaN value restarts from min, and the comparison at the end reports that replacement as a
  // change.
  float v = isnan(*value) ? min : *value;
  // Resets to the centre, or to 0 clamped into the range: 20 for a plain slider from 20 to 80.
  // Giving up activeId keeps the same press from going on as a drag.
  if (over && ctx->doubleClicked && (ctx->pressed & 1)) {
    v = clampf(centred ? centre : 0, min, max);
    ctx->activeId = 0;
    pressed = 0;
  }
  // One wheel unit moves 5% of the range, such as 10 on 0 to 200. The wheel is consumed only if
  // the value moved, so at either end it is left for whatever reads it next.
  if (over && !pressed && ctx->wheelY != 0) {
    float nv = clampf(v + ctx->wheelY * fmaxf(0.001f, (max - min) * 0.05f), min, max);
    if (nv != v) {
      v = nv;
      ctx->wheelY = 0;
    }
  }
  if (ctx->pressed & 1) ctx->touchDragOwner = 0;
  float base = m->slider_thumb_half_base;
  // The track is inset at both ends by the thumb's half base. The minimum length of 1 prevents a
  // division by zero on very narrow sliders.
  float trackStart = rect->x + base, trackLen = fmaxf(1.0f, rect->w - 2 * base);
  float range = max - min;
  int drag = pressed && (ctx->buttons & 1);
  int tapJump = 0;
  // A touch does not drag until the finger's direction is known. A mostly vertical move, such as
  // dx 3 and dy -8, gives the slider up; any other move claims it through touchDragOwner. A finger
  // lifted without moving jumps to the tapped position.
  if (pressed && ctx->pointerKind == POINTER_TOUCH && ctx->touchDragOwner != id) {
    if (ctx->buttons & 1) {
      drag = 0;
      if (ctx->touchMoved) {
        int dx = (int)ctx->pointerX - ctx->pressX, dy = (int)ctx->pointerY - ctx->pressY;
        if (abs(dy) > abs(dx)) {
          ctx->activeId = 0;
          pressed = 0;
        } else {
          ctx->touchDragOwner = id;
          drag = 1;
        }
      }
    } else if ((ctx->released & 1) && !ctx->touchMoved) {
      tapJump = 1;
    }
  }
  int ctrl = (ctx->modifiers & MOD_CTRL) != 0, shift = (ctx->modifiers & MOD_SHIFT) != 0;
  if (drag || tapJump) {
    ctx->valueDrag = 1;
    // The start value is captured once and kept while the flag is set, so relative and stepped
    // moves are measured from it instead of adding up frame by frame.
    if (!ctx->dragCaptured) {
      ctx->dragStartValue = v;
      ctx->dragCaptured = 1;
    }
    float start = ctx->dragStartValue;
    float nv;
    // Absolute mode maps the pointer to the track: a quarter of the way along 0 to 50 gives 12.5.
    // A centred slider puts centre at the middle, so a centre that isn't the midpoint can
    // overshoot: 0 to 100 with centre 20 gives -30 at the left end, clamped to 0.
    if (tapJump || (!relative && !ctrl)) {
      float t = clampf((ctx->pointerX - trackStart) / trackLen, 0, 1);
      nv = centred ? (t - 0.5f) * range + centre : min + t * range;
      nv = clampf(nv, min, max);
    } else {
      float speed = ctrl ? 0.1f : 1.0f;
      // Relative drags cross the whole range in 200 units of pointer travel, and Ctrl makes them
      // ten times slower, even on an absolute slider. On a range of 100, moving 10 units adds 5,
      // or 0.5 with Ctrl.
      float unit = range > 0 ? range / 200 : 1;
      nv = clampf(start + (ctx->pointerX - (float)ctx->pressX) * unit * speed, min, max);
      // Changes under half a pointer unit's worth are dropped as jitter, but min and max are let
      // through so both ends can be reached exactly.
      if (!(fabsf(nv - v) >= 0.5f * unit * speed || nv == min || nv == max)) nv = v;
    }
    if (shift) {
      float unit = steps && steps->unit > 0 ? steps->unit : 1;
      float coarse = steps && steps->coarse > 0 ? steps->coarse : 10 * unit;
      float fine = steps && steps->fine > 0 ? steps->fine : 0.1f * unit;
      float step = ctrl ? fine : coarse;
      // Steps are counted from the start value, not from 0: from 3 with a step of 10, a raw 19 is
      // 1.6 steps away, rounds to 2 and gives 23. The clamp may then end off the grid.
      nv = clampf(start + round_half_away((nv - start) / step) * step, min, max);
    }
    v = nv;
  }
  // Only activeId is cleared; the local pressed stays set, so out still reports the slider as
  // active in the frame of the release.
  if (ctx->released & 1) {
    if (ctx->activeId == id) ctx->activeId = 0;
  }
  if (pressed || over) contextSetCursorNormal(ctx, CURSOR_RESIZE_EW);
  *value = v;
  float frac;
  // On a centred slider the centre value lies at 0.5: on -10 to 10 with centre 0, the value 5
  // gives 0.75. An empty range gives 0 without dividing.
  if (centred) frac = range > 0 ? clampf((v - centre) / range + 0.5f, 0, 1) : 0;
  else frac = max > min ? clampf((v - min) / range, 0, 1) : 0;
  // clampf lets NaN through, since both its comparisons are false, so it is caught here.
  if (isnan(frac)) frac = 0;
  int hovered = ctx->hoveredId == id;
  out->state = (uint8_t)((hovered ? CONTROL_HOVERED : 0) | (pressed ? CONTROL_ACTIVE : 0));
  out->hit = (uint8_t)over;
  out->hovered = (uint8_t)hovered;
  out->active = (uint8_t)pressed;
  out->value = frac;
  return *value != before && !(isnan(before) && isnan(*value));
}

int sliderInteractBasic(Context *ctx, uint32_t id, const Rect *rect, float *value, float min, float max,
                        int relative, const SliderSteps *steps, ControlState *out) {
  return sliderInteract(ctx, id, rect, value, min, max, relative, 0, 0, steps, out);
}

// ---- Dialog button row --------------------------------------------------------------------------

int dialogButtonRow(Context *ctx, const char *const *labels, int count) {
  if (!ctx || !labels || count <= 0) return -1;
  const ThemeMetrics *m = controlMetrics(ctx);
  float ch = contextControlHeight(ctx);
  float lw = contextLogicalWidth(ctx);
  float top = contextLogicalHeight(ctx) - (ch + 2 * m->padding[1]);
  Renderer *r = controlRenderer(ctx);
  if (r && lw > 0 && m->border_width > 0) drawRect(r, 0, top, lw, m->border_width, controlColor(ctx, CC_PANEL_EDGE));
  float x = lw - m->padding[0];
  int clicked = -1;
  // Runs from right to left so that the last label ends at the right padding. With width 400,
  // padding 10, spacing 6 and buttons 80 wide, the last starts at 310 and the one before it at
  // 224. A click doesn't end the loop, so the remaining buttons are still drawn.
  for (int i = count - 1; i >= 0; i--) {
    float w = dialogButtonWidth(ctx, labels[i]);
    x -= w;
    ctx->cursorX = x;
    ctx->cursorY = top + m->padding[1];
    containerBegin(ctx);
    if (buttonEx(ctx, labels[i], 0, w, ch, 1, nullptr)) clicked = i;
    containerEnd(ctx);
    x -= m->spacing[0];
  }
  return clicked;
}
