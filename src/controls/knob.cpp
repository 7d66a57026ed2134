// Knob and curve editor.
#include "controls/knob.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Runs and draws a rotary knob and an editor for curves of up to 16 points. knob passes input to
// knobInteract, which updates the bound float and returns the dial fraction that places the arc
// and pointer. curveEditor validates its curve before using it, applies pointer and key edits,
// then draws samples from curveEval. Drag state lives in the Context (activeId, dragStartValue),
// so a control needs the same id from frame to frame. Angles are radians, clockwise on screen: the
// dial runs from 135 to 405 degrees, a sweep of 270.
static const float kArcStart = 2.3561945f, kArcSweep = 4.712389f, kArcEnd = 7.0685835f;

// A NaN v fails both comparisons and comes back as NaN, so callers test for it where it matters.
static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

static const Color *named(Context *ctx, const char *name, int *cache) { return controlColorNamed(ctx, name, cache); }

static void arc(Renderer *r, float cx, float cy, float radius, float from, float sweep, const Color *c) {
  for (int i = 0; i < 40; i++) {
    float a0 = from + sweep * (float)i / 40, a1 = from + sweep * (float)(i + 1) / 40;
    drawLine(r, cx + radius * cosf(a0), cy + radius * sinf(a0), cx + radius * cosf(a1), cy + radius * sinf(a1), 2.5f,
             c);
  }
}

// Draws the modulation reach from the current angle onwards, with a dot at the momentary value
// inside it. The reach is cut at the end of the dial: from mid-dial (4.712) a depth of 0.75 asks
// for 3.534 but gets 2.356.
void knobModulation(Context *ctx, float cx, float cy, float radius, float angle, float depth, float modValue) {
  Renderer *r = controlRenderer(ctx);
  if (!r || !(depth > 0.001f)) return;
  static int cRing = -2, cDot = -2;
  float g = fminf(depth, 1) * kArcSweep;
  if (angle + g > kArcEnd) g = kArcEnd - angle;
  if (g > 0.01f) arc(r, cx, cy, radius, angle, g, named(ctx, "knob.mod_ring", &cRing));
  // Near the top of the dial rounding can leave g slightly negative, hence the floor at 0.
  float b = angle + fmaxf(g, 0.0f) * clampf(isnan(modValue) ? 0 : modValue, 0, 1);
  drawCircle(r, cx + radius * cosf(b), cy + radius * sinf(b), 3, named(ctx, "knob.mod_dot", &cDot));
}

static float knob_fraction(float value, float min, float max, const KnobOptions *o) {
  float range = max - min;
  if (!(range > 0) || isnan(value)) return 0;
  float e = o && o->exponent > 0 ? o->exponent : 1;
  return powf(clampf((value - min) / range, 0, 1), 1 / e);
}

// Handles input for one frame without drawing. The order is double-click reset, drag, release,
// then wheel; the result compares the value before and after, so it covers every route.
int knobInteract(Context *ctx, uint32_t id, const Rect *rect, float *value, float min, float max,
                 const KnobOptions *o, int enabled, ControlState *out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  if (!ctx || !rect || !value) return 0;
  // A drag of 200 logical pixels covers the whole range: for 0..100 each pixel is 0.5, or 0.05
  // with Ctrl held.
  float range = max - min, u = range > 0 ? range / 200 : 1;
  // Filled in before the measure-pass exit, so the caller has a fraction even when input is
  // skipped.
  out->value = knob_fraction(*value, min, max, o);
  if (ctx->measurePass) return 0;
  int over = enabled ? controlHit(ctx, rect->x, rect->y, rect->w, rect->h, id)
                     : controlHover(ctx, rect->x, rect->y, rect->w, rect->h, id);
  if (!enabled && ctx->activeId == id) ctx->activeId = 0;
  int active = enabled && ctx->activeId == id;
  // Keeps the knob hovered while a drag carries the pointer outside its rectangle.
  if (active) ctx->hoveredId = id;
  // A NaN value restarts from min and is written back, which counts as a change. Other values
  // outside the range stay until a drag or the wheel clamps them.
  float before = *value, v = isnan(*value) ? min : *value;
  int resetNow = 0;
  if (enabled && over && o && o->resetOnDoubleClick && ctx->doubleClicked && (ctx->pressed & 1)) {
    v = o->resetValue;
    // Giving up activeId keeps the still-held button from starting a drag that would move the
    // value off the reset.
    ctx->activeId = 0;
    active = 0;
    resetNow = 1;
  }
  if (active && !resetNow && (ctx->buttons & 1)) {
    ctx->valueDrag = 1;
    // The starting value is stored once per drag and each frame applies the total distance to it,
    // so rounding errors do not add up.
    if (!ctx->dragCaptured) {
      ctx->dragCaptured = 1;
      ctx->dragStartValue = v;
    }
    float step = (ctx->modifiers & MOD_CTRL) ? u * 0.1f : u;
    // Screen y grows downwards, so moving up raises the value: 30 pixels up on 0..100 adds 15. The
    // sorted limits also cope with min above max.
    v = clampf(ctx->dragStartValue + ((float)ctx->pressY - ctx->pointerY) * step, fminf(min, max), fmaxf(min, max));
  }
  if (active && (ctx->released & 1)) {
    ctx->activeId = 0;
    ctx->dragCaptured = 0;
  }
  if (enabled && !active && over && ctx->wheelY != 0) {
    float nv = clampf(v + ctx->wheelY * fmaxf(0.001f, 0.05f * range), fminf(min, max), fmaxf(min, max));
    // The wheel is consumed only if the value moved; at a limit wheelY stays set for code that
    // runs later.
    if (nv != v) {
      v = nv;
      ctx->wheelY = 0;
    }
  }
  *value = v;
  // Read again because a release or a reset above may have cleared activeId.
  active = ctx->activeId == id;
  out->state = (uint8_t)((active ? 6 : over ? 2 : 0) | (enabled ? 0 : CONTROL_DISABLED));
  out->hit = (uint8_t)over;
  out->hovered = (uint8_t)(ctx->hoveredId == id);
  out->active = (uint8_t)active;
  out->value = knob_fraction(v, min, max, o);
  // NaN differs from itself, so a value that was NaN and stays NaN must be excluded or it would
  // report a change each frame.
  return v != before && !(isnan(before) && isnan(v));
}

// Runs the input first so this frame's drawing already shows the new value. The hit rectangle
// includes the label row, while the dial uses only the upper s by s square.
int knob(Context *ctx, const char *label, float *value, float min, float max, const KnobOptions *o, int enabled) {
  if (!ctx || !value) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  uint32_t id = contextMakeId(ctx, "");
  int show = o ? o->showLabel : 1;
  float s = o && o->size > 0 ? o->size : m->knob_size;
  float line = controlLineHeight(ctx);
  float labelRow = show ? line + 2 : 0;
  float x = ctx->cursorX, y = ctx->cursorY;
  Rect rect{x, y, s, s + labelRow};
  ControlState st;
  int changed = knobInteract(ctx, id, &rect, value, min, max, o, enabled, &st);
  int hovered = ctx->hoveredId == id, active = ctx->activeId == id;
  if (!ctx->measurePass && (hovered || active)) {
    char tip[48];
    int n = snprintf(tip, sizeof tip, "%.*f%s", o ? o->decimals : 2, (double)*value, o && o->unit ? o->unit : "");
    // snprintf returns the length it wanted, not what it wrote, so n must be below the buffer size
    // before it serves as an offset and is subtracted.
    if (label && label[0] && n >= 0 && n < (int)sizeof tip) snprintf(tip + n, sizeof tip - (size_t)n, " (%s)", label);
    contextTooltip(ctx, tip);
  }
  float depth = o ? o->modDepth : 0, mod = o ? o->modValue : 0;
  // A fraction of 0.5 gives angle 4.712, which points straight up because y grows downwards.
  float cx = x + s / 2, cy = y + s / 2, r = 0.46f * s, a = st.value * kArcSweep + kArcStart;
  Renderer *rr = controlRenderer(ctx);
  int state = (active ? 4 : 0) | (hovered || active ? 2 : 0) | (enabled ? 0 : 8);
  int skinned = 0;
  if (rr) {
    SkinDraw d;
    memset(&d, 0, sizeof d);
    d.rect = SkinRect{x, y, s, s};
    d.value = st.value;
    d.modDepth = depth;
    d.modValue = mod;
    d.state = (uint8_t)state;
    d.text = label;
    skinned = contextDrawSkin(ctx, "knob", &d);
  }
  int drawLabel = show;
  // A skin replaces the dial but not the modulation ring, which is still drawn after it; the label
  // is left out when the skin has text of its own.
  if (rr && skinned) {
    knobModulation(ctx, cx, cy, r, a, depth, mod);
    if (contextSkinHasText(ctx, "knob")) drawLabel = 0;
  } else if (rr) {
    static int cTrack = -2, cFill = -2, cOff = -2, cDrag = -2, cBody = -2, cBodyOff = -2, cBorder = -2, cHandle = -2,
               cHandleOff = -2;
    arc(rr, cx, cy, r, kArcStart, kArcSweep, named(ctx, "knob.arc_track", &cTrack));
    if (a - kArcStart >= 0.01f) {
      const Color *fc = !enabled ? named(ctx, "knob.disabled_arc", &cOff)
                        : active ? named(ctx, "knob.handle", &cDrag)  // the dragged arc takes the pointer's colour
                                 : named(ctx, "knob.arc_fill", &cFill);
      arc(rr, cx, cy, r, kArcStart, a - kArcStart, fc);
    }
    knobModulation(ctx, cx, cy, r, a, depth, mod);
    float cap = 0.34f * s;
    drawCircle(rr, cx, cy, cap, enabled ? named(ctx, "knob.body_bg", &cBody) : named(ctx, "knob.disabled_body", &cBodyOff));
    if (m->border_width > 0) drawCircleOutline(rr, cx, cy, cap, m->border_width, named(ctx, "knob.border", &cBorder));
    drawLine(rr, cx + 0.2f * cap * cosf(a), cy + 0.2f * cap * sinf(a), cx + 0.85f * cap * cosf(a),
             cy + 0.85f * cap * sinf(a), 2,
             enabled ? named(ctx, "knob.handle", &cHandle) : named(ctx, "knob.disabled_handle", &cHandleOff));
  }
  // Measured even if the label will not be drawn here, because the advance below needs the width
  // in either case.
  float lw = show && label && label[0] ? controlTextWidth(ctx, label) : 0;
  if (rr && drawLabel && lw > 0) {
    static int cLabel = -2, cLabelOff = -2;
    controlText(ctx, label, x + (s - lw) / 2, y + s + 2,
                enabled ? named(ctx, "label.text", &cLabel) : named(ctx, "button.disabled_text", &cLabelOff));
  }
  contextAdvance(ctx, fmaxf(s, lw), s + labelRow, m->spacing[1]);
  return changed;
}

int knobEx(Context *ctx, const char *label, float *value, float min, float max, const KnobOptions *options) {
  return knob(ctx, label, value, min, max, options, 1);
}
// Without options the label shows, the tooltip has two decimals and a double-click does not reset.
int knobBasic(Context *ctx, const char *label, float *value, float min, float max) {
  return knob(ctx, label, value, min, max, nullptr, 1);
}
int knobFull(Context *ctx, const char *label, float *value, float min, float max, const KnobOptions *options,
             int enabled) {
  return knob(ctx, label, value, min, max, options, enabled);
}

// ---- Curves -------------------------------------------------------------------------------------

void curveReset(Curve *c) {
  if (!c) return;
  memset(c, 0, sizeof *c);
  c->count = 2;
  c->x[1] = 1;
  c->y[1] = 1;
}

int curveIsIdentity(const Curve *c) {
  return c && c->count == 2 && c->x[0] == 0 && c->y[0] == 0 && c->x[1] == 1 && c->y[1] == 1;
}

// Requires x to start at 0, end at 1 and rise strictly, with each y in 0..1. NaN fails these
// comparisons, so it also leads to a reset.
int curveValidate(Curve *c) {
  if (!c) return 0;
  // The count is tested first, so x[count - 1] stays inside the array.
  int ok = c->count >= 2 && c->count <= CURVE_POINTS && c->x[0] == 0 && c->x[c->count - 1] == 1 && c->y[0] >= 0 &&
           c->y[0] <= 1;
  for (int i = 1; ok && i < c->count; i++) ok = c->x[i - 1] < c->x[i] && c->y[i] >= 0 && c->y[i] <= 1;
  if (!ok) curveReset(c);
  return ok;
}

static float secant(const Curve *c, int k) {
  float dx = c->x[k + 1] - c->x[k];
  return dx > 0 ? (c->y[k + 1] - c->y[k]) / dx : 0;
}

// An inner point takes the harmonic mean of the slopes on both sides: 1 and 3 give 2 * 3 / 4 =
// 1.5. Where the slope changes sign or is flat the tangent is 0, which keeps the curve from
// overshooting the point.
static float tangent(const Curve *c, int i, int n) {
  if (i <= 0) return secant(c, 0);
  if (i >= n - 1) return secant(c, n - 2);
  float a = secant(c, i - 1), b = secant(c, i);
  if (a * b <= 0) return 0;
  return 2 * a * b / (a + b);
}

float curveEval(const Curve *c, float x) {
  if (!c) return x;
  int n = c->count > CURVE_POINTS ? CURVE_POINTS : c->count;
  if (n <= 1) return x;
  if (isnan(x)) return clampf(c->y[0], 0, 1);
  if (x <= c->x[0]) return c->y[0];
  if (x >= c->x[n - 1]) return c->y[n - 1];
  // Finds the segment holding x; stopping at n - 2 keeps i + 1 within the points.
  int i = 0;
  while (i < n - 2 && !(x <= c->x[i + 1])) i++;
  float h = c->x[i + 1] - c->x[i];
  if (!(h > 0)) return clampf(c->y[i + 1], 0, 1);
  float t = (x - c->x[i]) / h, t2 = t * t, t3 = t2 * t;
  // Cubic Hermite blend of the segment's two values and tangents. On the identity at x = 0.25 the
  // terms are 0 + 0.140625 + 0.15625 - 0.046875 = 0.25.
  float v = (2 * t3 - 3 * t2 + 1) * c->y[i] + (t3 - 2 * t2 + t) * h * tangent(c, i, n) + (3 * t2 - 2 * t3) * c->y[i + 1] +
            (t3 - t2) * h * tangent(c, i + 1, n);
  return isnan(v) ? clampf(c->y[0], 0, 1) : clampf(v, 0, 1);
}

// Closes the gap and clears the freed slot. Callers pass inner points only, so the ends at x 0 and
// 1 remain.
static void curve_remove(Curve *c, int i) {
  for (int k = i; k < c->count - 1; k++) {
    c->x[k] = c->x[k + 1];
    c->y[k] = c->y[k + 1];
  }
  c->count--;
  c->x[c->count] = 0;
  c->y[c->count] = 0;
}

int curveEditor(Context *ctx, int *selected, Curve *c, float size) {
  if (!ctx || !selected || !c) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  uint32_t id = contextIdFromPointer(selected);
  int changed = 0;
  if (!curveValidate(c)) changed = 1;
  if (*selected >= c->count || *selected < -1) *selected = -1;
  // px1 is one screen pixel in curve units, 0.005 for a size of 200, and serves as the smallest
  // gap between points.
  float p = m->curve_point_size, px1 = size > 0 ? 1 / size : 0;
  float sx = ctx->cursorX, sy = ctx->cursorY;
  if (ctx->measurePass || !(size > 0)) {
    contextAdvance(ctx, fmaxf(0.0f, size), fmaxf(0.0f, size), m->spacing[1]);
    return changed;
  }
  int wasDragging = ctx->activeId == id && *selected >= 0;
  // Grown by half a point on each side, so squares centred on the border can be grabbed whole.
  int over = controlHit(ctx, sx - p / 2, sy - p / 2, size + p, size + p, id);
  float cx = clampf((ctx->pointerX - sx) / size, 0, 1), cy = clampf(1 - (ctx->pointerY - sy) / size, 0, 1);
  int hover = -1;
  // No search during a drag, or the selection highlight would jump to points the pointer passes.
  if (over && !wasDragging) {
    // Squared distances: a point counts within p pixels of its centre, and the nearest wins.
    float best = p * p;
    for (int i = 0; i < c->count; i++) {
      float dx = sx + size * c->x[i] - ctx->pointerX, dy = sy + (1 - c->y[i]) * size - ctx->pointerY;
      float d = dx * dx + dy * dy;
      if (d <= best) {
        best = d;
        hover = i;
      }
    }
  }
  if ((ctx->pressed & 1) && over) {
    ctx->focusId = id;
    ctx->focusClaimed = 1;
    *selected = hover;
    if (hover < 0 && c->count < CURVE_POINTS) {
      // Starts at 1 so that nothing goes before the fixed first point; the gap test below likewise
      // refuses a spot at or next to the last one.
      int at = 1;
      while (at < c->count && c->x[at] < cx) at++;
      if (at < c->count && cx >= c->x[at - 1] + px1 && cx <= c->x[at] - px1) {
        // Copies from the top down so no point is overwritten before it has moved; the count test
        // above guarantees the extra slot.
        for (int k = c->count; k > at; k--) {
          c->x[k] = c->x[k - 1];
          c->y[k] = c->y[k - 1];
        }
        c->x[at] = cx;
        c->y[at] = cy;
        c->count++;
        *selected = at;
        changed = 1;
      }
    }
  }
  int active = ctx->activeId == id, sel = *selected;
  int inner = sel > 0 && sel < c->count - 1;
  float rx = (ctx->pointerX - sx) / size, ry = (ctx->pointerY - sy) / size;
  // Uses the unclamped pointer position. An inner point dragged more than p pixels out is hidden
  // but stays in the curve, so moving back restores it and only a release removes it.
  int outside = inner && active && (rx * size < -p || rx * size > size + p || ry * size < -p || ry * size > size + p);
  if (active && sel >= 0 && (ctx->buttons & 1)) {
    ctx->valueDrag = 1;
    float nx = c->x[sel];
    // Stops one pixel short of both neighbours, because curveValidate would reset a curve with
    // equal x. End points move in y only.
    if (inner) nx = clampf(cx, c->x[sel - 1] + px1, c->x[sel + 1] - px1);
    if (nx != c->x[sel] || cy != c->y[sel]) changed = 1;
    c->x[sel] = nx;
    c->y[sel] = cy;
  }
  int hidden = outside ? sel : -1;
  if (active && (ctx->released & 1)) {
    ctx->activeId = 0;
    if (outside) {
      curve_remove(c, sel);
      *selected = -1;
      // The point is already gone, so a leftover index would remove a different one from the drawn
      // copy.
      hidden = -1;
      changed = 1;
    }
  }
  sel = *selected;
  // Keys work only with focus and no drag under way, and they never remove an end point.
  if (ctx->focusId == id && ctx->activeId != id && sel > 0 && sel < c->count - 1 &&
      (contextKeyPressed(ctx, KEY_DELETE) || contextKeyPressed(ctx, KEY_BACKSPACE))) {
    curve_remove(c, sel);
    *selected = -1;
    changed = 1;
  }
  if ((ctx->activeId == id && *selected >= 0) || hover >= 0) contextSetCursorNormal(ctx, CURSOR_MOVE);
  Renderer *r = controlRenderer(ctx);
  if (r) {
    static int cBg = -2, cGrid = -2, cLine = -2, cPoint = -2, cActive = -2, cBorder = -2;
    // Drawing uses a copy, so hiding the dragged point leaves the edited curve whole.
    Curve shown = *c;
    if (hidden >= 0) curve_remove(&shown, hidden);
    float bw = m->border_width > 0 ? m->border_width : 1;
    drawRect(r, sx, sy, size, size, named(ctx, "curve.bg", &cBg));
    const Color *grid = named(ctx, "curve.grid", &cGrid);
    for (int k = 1; k <= 3; k++) {
      float f = size * (float)k / 4;
      drawLine(r, sx + f, sy, sx + f, sy + size, bw, grid);
      drawLine(r, sx, sy + f, sx + size, sy + f, bw, grid);
    }
    drawLine(r, sx, sy + size, sx + size, sy, bw, grid);
    // One line for every two pixels of width.
    int n = (int)(size / 2);
    const Color *line = named(ctx, "curve.line", &cLine);
    for (int i = 0; i < n; i++) {
      float x0 = (float)i / n, x1 = (float)(i + 1) / n;
      drawLine(r, sx + size * x0, sy + (1 - curveEval(&shown, x0)) * size, sx + size * x1,
               sy + (1 - curveEval(&shown, x1)) * size, bw, line);
    }
    // Removing the hidden point shifts the later indices, so no point is highlighted meanwhile.
    int showSel = ctx->focusId == id && hidden < 0 ? *selected : -1;
    for (int i = 0; i < shown.count; i++) {
      int lit = i == showSel || (hidden < 0 && i == hover);
      drawRect(r, sx + size * shown.x[i] - p / 2, sy + (1 - shown.y[i]) * size - p / 2, p, p,
               lit ? named(ctx, "curve.point_active", &cActive) : named(ctx, "curve.point", &cPoint));
    }
    drawRectOutline(r, sx, sy, size, size, named(ctx, "curve.border", &cBorder));
  }
  contextAdvance(ctx, size, size, m->spacing[1]);
  return changed;
}
