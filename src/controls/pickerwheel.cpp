// Picker wheel: a spinning list of integer values with drag, fling, taps, wheel, keys and snapping.
#include "controls/pickerwheel.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/boottrace.h"
#include "gpu/renderer.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/theme.h"

namespace {

// Halves away from zero.
float roundAway(float v) { return v < 0 ? -floorf(-v + 0.5f) : floorf(v + 0.5f); }

float clampTarget(const PickerSpec *spec, float t) {
  if (spec->wrap) return t;
  float hi = (float)(spec->count - 1);
  return t < 0 ? 0 : (t > hi ? hi : t);
}

void snapTo(PickerWheelState *s, const PickerSpec *spec, float target) { pickerWheelSnap(s, clampTarget(spec, target)); }

// A positive remainder, so rows above 0 wrap to the end.
int wrapIndex(long long i, int count) { return (int)(((i % count) + count) % count); }

// Runs last in the frame, on the position pickerWheel has just settled. The band marks the fixed
// middle row, and the rows move through it.
void wheel_draw(Context *ctx, const PickerWheelState *s, const PickerSpec *spec, const Rect *rect, int hovered, int active) {
  Renderer *r = controlRenderer(ctx);
  if (!r) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float row = rect->h / 3;
  static int cSel = -2, cHover = -2, cText = -2, cCaption = -2;
  const Color *band = active ? controlColorNamed(ctx, "listbox.row_selected", &cSel)
                             : hovered ? controlColorNamed(ctx, "listbox.row_hover", &cHover) : nullptr;
  if (band) drawRoundRect(r, rect->x, rect->y + row, rect->w, row, m->rounding, band);
  const Color *text = controlColorNamed(ctx, "label.text", &cText);
  const Color *caption = controlColorNamed(ctx, "label.caption", &cCaption);
  rendererClipPush(r, rect->x, rect->y, rect->w, rect->h);
  long long base = (long long)floorf(s->position);
  long long centre = (long long)roundAway(s->position);
  // Five candidates around the position cover the three visible rows plus partly scrolled ones. At
  // position 3.4 rows 1 to 5 are tried, and row 1 drops out below because it lies wholly above the
  // rectangle.
  for (long long i = base - 2; i <= base + 2; i++) {
    if (!spec->wrap && (i < 0 || i >= spec->count)) continue;
    // Row i sits in the middle when position equals i: for i = 3 and position 3 the top is one row
    // below the rectangle's top.
    float top = rect->y + row * ((float)(i + 1) - s->position);
    if (top + row <= rect->y || top >= rect->y + rect->h) continue;
    int shown = spec->wrap ? wrapIndex(i, spec->count) : (int)i;
    char label[16];
    if (spec->digits > 0) snprintf(label, sizeof label, "%0*d", spec->digits > 12 ? 12 : spec->digits, shown);
    else snprintf(label, sizeof label, "%d", shown);
    float w = controlTextWidth(ctx, label);
    controlText(ctx, label, rect->x + (rect->w - w) / 2, controlTextTop(ctx, top, row), i == centre ? text : caption);
  }
  rendererClipPop(r);
  if (rect->w > 0 && m->border_width > 0) {
    drawRect(r, rect->x, rect->y + row, rect->w, m->border_width, caption);
    drawRect(r, rect->x, rect->y + 2 * row, rect->w, m->border_width, caption);
  }
}

}  // namespace

void pickerWheelSnap(PickerWheelState *state, float target) {
  if (!state) return;
  state->tweenFrom = state->position;
  state->tweenTo = target;
  state->tweenStart = timeNowNs();
  state->animating = 1;
}

// Each frame handles the press first, then wheel or keys, then the running snap, and derives
// *value from the resulting position. *value therefore follows the wheel while it still moves.
int pickerWheel(Context *ctx, PickerWheelState *s, int *value, const PickerSpec *spec, const Rect *rect) {
  if (!ctx || !s || !value || !spec || !rect || spec->count < 1 || ctx->measurePass) return 0;
  if (!(rect->w > 0) || !(rect->h > 0)) return 0;
  float row = rect->h / 3;
  uint32_t id = contextIdFromPointer(s);
  int over = controlHit(ctx, rect->x, rect->y, rect->w, rect->h, id);
  contextFocusRegister(ctx, id);
  int active = ctx->activeId == id;
  // The press ended without a release seen here, so the wheel settles on the nearest row instead
  // of resting between two.
  if (s->dragging && !active) {
    s->dragging = 0;
    snapTo(s, spec, roundAway(s->position));
  }
  if (!s->dragging) {
    // At rest the caller's value is the source, so outside changes show at once and a wrapped
    // position of 12 returns to 0.
    if (!s->animating) s->position = (float)*value;
    if (active) {
      s->dragging = 1;
      s->dragMoved = 0;
      // A press during a snap catches the wheel where it is, and the drag continues from that
      // fractional position.
      s->animating = 0;
      s->dragStart = s->position;
      float py = (float)ctx->pressY;
      s->tapDirection = py < rect->y + row ? -1 : (py >= rect->y + 2 * row ? 1 : 0);
    }
  }
  if (active) {
    ctx->valueDrag = 1;
    // Moving the pointer up raises the position: with 40-pixel rows, 60 pixels up from row 3 gives
    // 4.5, which rounds to 5 on release.
    float moved = (float)ctx->pressY - ctx->pointerY;
    if (!s->dragMoved && fabsf(moved) > controlMetrics(ctx)->touch_slop) s->dragMoved = 1;
    s->position = s->dragMoved ? s->dragStart + moved / row : s->dragStart;
    if (ctx->released & 1) {
      // A press that never passed the slop counts as a tap and steps by its third of the wheel. A
      // drag goes to the nearest row.
      snapTo(s, spec, roundAway(s->position) + (s->dragMoved ? 0 : (float)s->tapDirection));
      ctx->activeId = 0;
      s->dragging = 0;
    }
  } else if (!s->dragging && !s->animating) {
    if (over && ctx->wheelY != 0) {
      float d = ctx->wheelY;
      // Consumed so that nothing handled later in the frame scrolls by the same notch.
      ctx->wheelY = 0;
      snapTo(s, spec, roundAway(s->position) + (d < 0 ? 1.0f : -1.0f));
    } else if (ctx->focusId == id) {
      if (contextKeyPressed(ctx, KEY_UP)) snapTo(s, spec, roundAway(s->position) + 1);
      else if (contextKeyPressed(ctx, KEY_DOWN)) snapTo(s, spec, roundAway(s->position) - 1);
    }
  }
  // Placed after the input so a snap started above already advances in this frame. The cubic
  // ease-out covers most of the way early: p = 0.5 gives 0.875.
  if (s->animating) {
    float p = contextTouchProgress(ctx, s->tweenStart, 180);
    float e = p <= 0 ? 0 : (p >= 1 ? 1 : 1 - (1 - p) * (1 - p) * (1 - p));
    s->position = s->tweenFrom + (s->tweenTo - s->tweenFrom) * e;
    if (p >= 1) {
      s->position = s->tweenTo;
      s->animating = 0;
    }
  }
  int v;
  if (spec->wrap) {
    v = wrapIndex((long long)roundAway(s->position), spec->count);
  } else {
    // A drag may pull the position past either end; the value stays in range meanwhile and the
    // snap brings the wheel back.
    float c = clampTarget(spec, s->position);
    v = (int)roundAway(c);
  }
  int changed = v != *value;
  *value = v;
  wheel_draw(ctx, s, spec, rect, over || ctx->hoveredId == id, active || s->dragging || s->animating);
  return changed;
}
