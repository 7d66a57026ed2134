// Sliders, track painter, seek bar and the flung ruler.
#include "controls/slider.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Turns pointer and wheel input held in the Context into changes of a value the caller owns, and
// draws the control in the same call. The integer and short slider forms go through sliderFloatEx,
// which lays out label, track, reset button and value box, leaves dragging to sliderInteract and
// paints with sliderDrawTrack. The seek bar and the ruler handle input themselves through activeId
// and hoveredId. A control takes its place from the layout cursor and advances it at the end, also
// in a measure pass, where input is skipped or left to the helpers. Between frames the state lives
// in the Context, the caller's value and one static fling record.
static const char *kSrc = "src/controls/slider";
// XORed with a slider's id to give its reset button an id of its own, so hover and press on the
// two are told apart.
static const uint32_t kResetSalt = 0x52455354u;
enum { RULER_TICKS_MAX = 4096 };

// One record serves every ruler: owner holds the id of the ruler dragged last, and another ruler
// must not move by it. Positions are in steps, not in the caller's units.
struct RulerFling {
  uint32_t owner;
  int32_t flinging;
  float velocity;  // steps per second
  float prevX;
  float position;  // steps
};
static RulerFling gFling;
// Set at the first warning and shared by all sliders, so a misconfigured slider does not log on
// each frame.
static int gValueBoxWarned;

// NaN fails both comparisons and comes back unchanged, so callers replace NaN before clamping.
static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where a plain floorf(v +
// 0.5f) would give -2.
static float round_half_away(float v) { return v < 0 ? -floorf(-v + 0.5f) : floorf(v + 0.5f); }

static const Color *named(Context *ctx, const char *name, int *cache) { return controlColorNamed(ctx, name, cache); }

// Brightens the colour channels with a cap at 1 and leaves alpha alone: 0.9 times 1.3 gives 1, not
// 1.17.
static Color scaled(const Color *c, float k, float add) {
  return Color{fminf(1, c->r * k + add), fminf(1, c->g * k + add), fminf(1, c->b * k + add), c->a};
}

// The painter runs after the track and before the built-in fill, so the fill lies over what it
// paints. A skinned track replaces both the built-in track and its fill, while the painter still
// runs.
void sliderDrawTrack(Context *ctx, const Rect *rect, float fraction, int fill, int hovered, int active, int centred,
                     SliderTrackPainter painter, void *user) {
  Renderer *r = controlRenderer(ctx);
  if (!r || !rect) return;
  static int cTrack = -2, cThumb = -2;
  const ThemeMetrics *m = controlMetrics(ctx);
  float th = m->slider_track_height, hb = m->slider_thumb_half_base, hh = m->slider_thumb_height;
  if (isnan(fraction)) fraction = 0;
  fraction = clampf(fraction, 0, 1);
  // The track is inset by half a thumb base at both ends so the thumb stays inside rect at 0 and
  // 1. With a width of 200 and a half base of 6 the track is 188 wide, and fraction 0.5 puts the
  // thumb at 6 + 94 = 100.
  float tx = rect->x + hb, ty = rect->y + (rect->h - th) / 2, tw = fmaxf(1.0f, rect->w - 2 * hb);
  int state = (hovered ? CONTROL_HOVERED : 0) | (active ? CONTROL_ACTIVE : 0) | (fill && !centred ? CONTROL_SELECTED : 0);
  int skinned = controlSkin(ctx, "slider_track", tx, ty, tw, th, state, fraction);
  if (!skinned) drawRoundRect(r, tx, ty, tw, th, m->rounding / 2, named(ctx, "slider.track_bg", &cTrack));
  if (painter) painter(ctx, user, tx, ty, tw, th, fraction, hovered, active);
  float x = tx + tw * fraction, mid = ty + th / 2;
  const Color *thumb = named(ctx, "slider.thumb_bg", &cThumb);
  if (!skinned && fill) {
    // A centred fill grows from the middle to either side: at fraction 0.25 it covers the second
    // quarter of the track. With the thumb exactly at the start point there is no width and
    // nothing is drawn.
    float from = centred ? tx + tw / 2 : tx;
    float a = fminf(from, x), b = fmaxf(from, x);
    if (b > a) drawRoundRect(r, a, ty, b - a, th, m->rounding / 2, thumb);
  }
  Color tc = active ? scaled(thumb, 1.3f, 0) : hovered ? scaled(thumb, 1.1f, 0.05f) : *thumb;
  // The built-in thumb has no selected layer: the fill bit is for the track only.
  if (!controlSkin(ctx, "slider_thumb", x - hb, mid - hh / 2, 2 * hb, hh, state & ~CONTROL_SELECTED, fraction)) {
    // A triangle with its tip at the top, exactly over the value, and its base hb to each side.
    float pts[6] = {x, mid - hh / 2, x + hb, mid + hh / 2, x - hb, mid + hh / 2};
    drawPolygon(r, pts, 3, &tc);
  }
}

// The label fitted to width and drawn vertically centred in a row of height h.
static void draw_label(Context *ctx, const char *label, float x, float y, float width, float h) {
  if (!ctx->font || !label || !label[0] || width <= 0 || ctx->measurePass) return;
  static int cLabel = -2;
  char fitted[192];
  fontFitEllipsis(ctx->font, label, 1, width, fitted, sizeof fitted);
  controlText(ctx, fitted, x, controlTextTop(ctx, y, h), named(ctx, "label.text", &cLabel));
}

static void advance(Context *ctx, float w, float h) {
  const ThemeMetrics *m = controlMetrics(ctx);
  contextAdvance(ctx, w, h, m->spacing[1]);
}

// A double click over the label resets to the centre (centred) or 0.
static int label_hit(Context *ctx, uint32_t id, float x, float y, float w, float h, float *value, float min,
                     float max, int centred, float centre) {
  Rect lr{x, y, w, h};
  int over = controlHitEx(ctx, id, &lr, &lr, 0, 0);
  if (!over || !ctx->doubleClicked || !(ctx->pressed & 1)) return 0;
  // The bounds may come in reverse order. The reset value is clamped too, so an uncentred range of
  // 5 to 10 resets to 5.
  float lo = fminf(min, max), hi = fmaxf(min, max);
  float nv = clampf(centred ? centre : 0, lo, hi);
  // Ends the press that the slider took just before, so the double click does not go on as a drag.
  // This happens even when the value is already at the reset point.
  ctx->activeId = 0;
  if (nv == *value) return 0;
  *value = nv;
  return 1;
}

// Options used when the caller passes null: everything zero except the label, which gives the
// stacked layout without a box.
static SliderOptions label_only(void) {
  SliderOptions o;
  memset(&o, 0, sizeof o);
  o.showLabel = 1;
  return o;
}

int sliderFloatEx(Context *ctx, const char *label, float *value, float min, float max, const SliderOptions *o) {
  if (!ctx || !value) return 0;
  static const SliderOptions kNone = label_only();
  const SliderOptions *opt = o ? o : &kNone;
  const ThemeMetrics *m = controlMetrics(ctx);
  float L = controlLineHeight(ctx), B = L + 2 * m->textbox_pad_y, sy = m->spacing[1];
  float g = ctx->extentX - ctx->originX;
  uint32_t id = contextMakeId(ctx, label);
  float lo = fminf(min, max), hi = fmaxf(min, max);
  // Target of the reset button: an explicit default comes first, then the centre of a centred
  // slider, then 0, clamped into the range.
  float target = clampf(opt->hasDefault ? opt->defaultValue : opt->centred ? opt->centre : 0, lo, hi);
  int show = opt->showLabel != 0;
  float cx = ctx->cursorX, cy = ctx->cursorY;
  ControlState st;
  int changed = 0;
  // Inline layout: label on the left, 8 pixels of gap, then the track in the same row. It returns
  // early and has no value box or reset button.
  if (opt->inlineLabel) {
    float O = show && ctx->font ? controlTextWidth(ctx, label) : 0, W;
    if (opt->width > 0) {
      W = opt->width;
    } else if (g > 0) {
      W = g - (show ? O + 8 : 0);
      // Below 40 pixels of track the label gives way. With 90 available and a label of 60 the
      // track would get 22, so the label shrinks to (90 - 40) / 2 = 25 and the track gets 90 - 33
      // = 57. If no room is left for the label, the track takes the full width.
      if (W < 40) {
        O = show ? fminf(O, (g - 40) / 2) : 0;
        if (O < 0) O = 0;
        W = g - (O > 0 ? O + 8 : 0);
      }
    } else {
      W = 120;
    }
    float N = O > 0 ? O + 8 : 0, H = sy / 2 + m->slider_thumb_height;
    Rect rect{cx + N, cy, W, H};
    // Tests where the press began, not where the pointer is now, so a drag started on the label
    // stays relative while it crosses the track.
    int relative = show && O > 0 && (float)ctx->pressX < cx + O;
    changed |= sliderInteract(ctx, id, &rect, value, min, max, relative, opt->centred, opt->centre, &opt->steps, &st);
    if (show && O > 0 && !ctx->measurePass)
      changed |= label_hit(ctx, id, cx, cy, O, H, value, min, max, opt->centred, opt->centre);
    sliderDrawTrack(ctx, &rect, st.value, opt->fill, ctx->hoveredId == id, ctx->activeId == id, opt->centred,
                    opt->painter, opt->painterUser);
    if (O > 0) draw_label(ctx, label, cx, cy, O, H);
    advance(ctx, W + N, H);
    return changed;
  }
  // The box needs storage from the caller for its edit state and text; without it the slider is
  // laid out as if no box was asked for.
  int box = opt->showValueBox && opt->valueBoxState && opt->valueBoxText && opt->valueBoxSize > 0;
  if (opt->showValueBox && !box && !gValueBoxWarned) {
    gValueBoxWarned = 1;
    KVT_LOG(LOG_WARN, kSrc, "slider '%s': showValueBox set without tbState/tbBuf; drawing without the box\n",
            label ? label : "");
  }
  float bw = box ? (opt->valueBoxWidth > 0 ? opt->valueBoxWidth : 60) : 0;
  float S = show && ctx->font ? controlTextWidth(ctx, label) : 0;
  float u = (box ? bw + 8 : 0) + S, t;
  if (opt->width > 0) {
    t = box ? fmaxf(opt->width, bw + 8) : opt->width;
  } else {
    t = g > 0 ? g : (box ? fmaxf(u, bw + 8) : u);
    if (g > 0) t = fminf(t, g);
  }
  float R = box ? B : L + 4;
  // Space for the reset button is kept even while it is hidden, so the label does not change width
  // when the value leaves its default.
  float I = box && !opt->noReset ? B : 0;
  // With t 300, a box of 60 and a button of 24 the label gets 300 - 60 - 8 - 24 - 4 = 204. The
  // button then starts at 204 and the box at 240.
  float limit = box ? t - bw - 8 - I - (I > 0 ? 4 : 0) : t;
  Rect rect{cx, cy + R + sy / 2, t, sy / 2 + m->slider_thumb_height};
  int relative = show && (float)ctx->pressY < cy + R && (float)ctx->pressX < cx + S;
  // Kept apart from changed because the value box is told only about movement by the slider
  // itself.
  int moved = sliderInteract(ctx, id, &rect, value, min, max, relative, opt->centred, opt->centre, &opt->steps, &st);
  changed |= moved;
  if (!ctx->measurePass && show && fminf(S, limit) > 0)
    changed |= label_hit(ctx, id, cx, cy, fminf(S, limit), R, value, min, max, opt->centred, opt->centre);
  // Checked after the drag and the label reset, so the button shows only if the value still
  // differs from the target.
  if (I > 0 && *value != target && !ctx->measurePass) {
    static int cHover = -2, cText = -2, cDim = -2;
    Rect rr{cx + t - bw - 12 - I, cy, I, B};
    ControlState rs;
    uint32_t rid = id ^ kResetSalt;
    if (controlInteract(ctx, rid, &rr, 1, 0, 0, &rs)) {
      *value = target;
      changed = 1;
    }
    Renderer *r = controlRenderer(ctx);
    int lit = rs.hovered || rs.active;
    if (r && lit) drawRoundRect(r, rr.x, rr.y, rr.w, rr.h, m->rounding, named(ctx, "button.hover_bg", &cHover));
    if (r && ctx->font)
      fontDrawGlyph(r, ctx->font, 0xE038, rr.x + rr.w / 2, rr.y + rr.h / 2, 0.6f * B,
                    lit ? named(ctx, "button.text", &cText) : named(ctx, "statusbar.dim_text", &cDim));
    if (rs.hovered) contextTooltip(ctx, label && label[0] ? "Reset to default" : "Reset");
  }
  draw_label(ctx, label, cx, cy, limit, R);
  if (box) {
    // The cursor is moved to place the box at the right end, then put back so the final advance
    // counts from the slider's own origin.
    ctx->cursorX = cx + t - bw;
    ctx->cursorY = cy;
    float step = opt->valueBoxStep > 0 ? opt->valueBoxStep : 1;
    changed |= valueBoxEdit(ctx, opt->valueBoxState, opt->valueBoxText, opt->valueBoxSize, bw, value, lo, hi,
                            opt->decimals, step, moved);
    ctx->cursorX = cx;
    ctx->cursorY = cy;
  }
  float frac = st.value;
  if (changed) {  // the reset, label or box moved the value after the interaction measured it
    float range = hi - lo;
    // Centred: range 0 to 100 with centre 50 and value 75 gives 25 / 100 + 0.5 = 0.75. An empty
    // range gives 0 instead of dividing by zero.
    frac = opt->centred ? (range > 0 ? clampf((*value - opt->centre) / range + 0.5f, 0, 1) : 0)
                        : (range > 0 ? clampf((*value - lo) / range, 0, 1) : 0);
  }
  sliderDrawTrack(ctx, &rect, frac, opt->fill, ctx->hoveredId == id, ctx->activeId == id, opt->centred,
                  opt->painter, opt->painterUser);
  // Label row plus sy plus thumb height ends exactly at the bottom of rect, which starts sy / 2
  // below the row and holds the other sy / 2.
  advance(ctx, t, R + sy + m->slider_thumb_height);
  return changed;
}

int sliderFloat(Context *ctx, const char *label, float *value, float min, float max) {
  return sliderFloatEx(ctx, label, value, min, max, nullptr);
}

int sliderRoundInt(float v, int min, int max) {
  if (isnan(v)) v = (float)min;
  // Computed in double and clamped before the cast: INT_MAX as a float is 2147483648, which does
  // not fit an int until the clamp lowers it.
  double r = v < 0 ? -floor(-(double)v + 0.5) : floor((double)v + 0.5);
  if (r < min) r = min;
  if (r > max) r = max;
  return (int)r;
}

int sliderIntEx(Context *ctx, const char *label, int *value, int min, int max, const SliderOptions *options) {
  if (!ctx || !value) return 0;
  float f = (float)*value;
  int res = sliderFloatEx(ctx, label, &f, (float)min, (float)max, options);
  // The fraction is dropped on each call: a move from 3 to 3.3 rounds back to 3 and reports no
  // change.
  int n = sliderRoundInt(f, min, max);
  if (n == *value) return 0;
  *value = n;
  return res;
}

int sliderInt(Context *ctx, const char *label, int *value, int min, int max) {
  return sliderIntEx(ctx, label, value, min, max, nullptr);
}

int seekbar(Context *ctx, float *value, float min, float max, SeekbarOptions *o) {
  // Written as a negation so NaN bounds are refused as well; below, max - min is a divisor.
  if (!ctx || !value || !(min < max)) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float h = o && o->height > 0 ? o->height : m->seekbar_height;
  float d = fmaxf(2.0f, m->seekbar_thumb_width);
  float w;
  if (o && o->width > 0) w = o->width;
  else if (ctx->containerDepth > 0 && ctx->extentX - ctx->originX > 0) w = ctx->extentX - ctx->originX;
  else w = m->textbox_width;
  int disabled = o && o->disabled;
  uint32_t id = contextMakeId(ctx, o && o->idLabel ? o->idLabel : "seekbar");
  float x = ctx->cursorX, y = ctx->cursorY, fullH = fmaxf(h, d);
  // s is the thumb centre at min and l its travel. With w 200 and d 10 the centre runs from 5 to
  // 195, so a pointer at 100 gives 95 / 190 = 0.5.
  float ty = y + (fullH - h) / 2, s = x + d / 2, l = fmaxf(1.0f, w - d);
  int hovered = 0, changed = 0;
  if (!ctx->measurePass && !disabled) {
    Rect rect{x, y, w, fullH};
    hovered = controlHitEx(ctx, id, &rect, &rect, 0, 0);
  }
  // A bar disabled in the middle of a drag must let go, or it would stay the active control.
  if (disabled && ctx->activeId == id) ctx->activeId = 0;
  int active = !disabled && ctx->activeId == id && !ctx->measurePass;
  if (isnan(*value)) *value = min;
  if (active) {
    // A drag keeps the bar hovered even when the pointer has left it.
    hovered = 1;
    ctx->hoveredId = id;
    if (ctx->buttons & 1) {
      ctx->valueDrag = 1;
      float nv = min + clampf((ctx->pointerX - s) / l, 0, 1) * (max - min);
      if (nv != *value) {
        *value = nv;
        changed = 1;
      }
    }
    // Only the shared id is cleared; the local active stays set, so the release frame is still
    // drawn as a drag.
    if (ctx->released & 1) ctx->activeId = 0;
  } else if (!disabled && ctx->hoveredId == id && ctx->wheelY != 0) {
    // One wheel unit moves 5% of the range: 10 for a range of 0 to 200.
    float nv = clampf(*value + ctx->wheelY * fmaxf(0.001f, 0.05f * (max - min)), min, max);
    if (nv != *value) {
      *value = nv;
      changed = 1;
      // The wheel is used up only when the value moved, so at the end of the range it stays
      // available to code that runs later in the frame.
      ctx->wheelY = 0;
    }
  }
  if (active || hovered) contextSetCursorNormal(ctx, CURSOR_RESIZE_EW);
  if (o) {
    o->hovered = hovered;
    o->hoverFraction = hovered ? clampf((ctx->pointerX - s) / l, 0, 1) : 0;
  }
  Renderer *r = controlRenderer(ctx);
  if (r) {
    static int cOff = -2, cTrack = -2, cFill = -2, cThumb = -2;
    if (disabled) {
      drawRoundRect(r, x, ty, w, h, h / 2, named(ctx, "seekbar.disabled_track_bg", &cOff));
    } else {
      float f = clampf((*value - min) / (max - min), 0, 1);
      drawRoundRect(r, x, ty, w, h, h / 2, named(ctx, "seekbar.track_bg", &cTrack));
      // The added half thumb makes the fill end under the thumb's centre.
      float fw = l * f + d / 2;
      if (fw > 0) drawRoundRect(r, x, ty, fw, h, h / 2, named(ctx, "seekbar.fill_bg", &cFill));
      const Color *tc = named(ctx, "seekbar.thumb_bg", &cThumb);
      Color c = active ? scaled(tc, 1.15f, 0) : hovered ? scaled(tc, 1.05f, 0) : *tc;
      drawCircle(r, s + l * f, ty + h / 2, d / 2, &c);
    }
  }
  contextAdvance(ctx, w, fullH, 0);
  return changed;
}

float valueRulerHeight(Context *ctx) {
  if (!ctx) return 0;
  return fmaxf(3.6f * controlLineHeight(ctx), 1.5f * controlMetrics(ctx)->touch_target);
}

int valueRuler(Context *ctx, const char *label, float *value, float min, float max, float step) {
  if (!ctx || !value) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float line = controlLineHeight(ctx);
  // One line height per step, used both for drag distance and for tick spacing, so the scale
  // follows the pointer.
  float ppu = fmaxf(1.0f, line);  // pixels per step; without a font 1, never 0
  uint32_t id = contextMakeId(ctx, label);
  float width = ctx->containerDepth > 0 && ctx->extentX - ctx->originX > 0 ? ctx->extentX - ctx->originX : 12 * line;
  float height = valueRulerHeight(ctx);
  float s = step > 0 ? step : 1;
  // From here on positions count steps: with step 0.5 a value of 10 is position 20.
  float lo = fminf(min, max) / s, hi = fmaxf(min, max) / s;
  float dt = ctx->dt > 0 ? ctx->dt : 0.016f;
  float x = ctx->cursorX, y = ctx->cursorY;
  if (ctx->measurePass || width <= 0) {
    contextAdvance(ctx, fmaxf(0.0f, width), height, m->spacing[1]);
    return 0;
  }
  if (isnan(*value)) *value = fminf(min, max);
  int hovered = controlHit(ctx, x, y, width, height, id);
  int active = ctx->activeId == id;
  int moving = 0, changed = 0;
  float pos = *value / s;
  if (active && (ctx->buttons & 1)) {
    ctx->hoveredId = id;
    ctx->valueDrag = 1;
    // Runs on the first frame of a drag. It fixes the start position and takes over the fling
    // record, which also stops a fling still running.
    if (!ctx->dragCaptured) {
      ctx->dragCaptured = 1;
      ctx->dragStartValue = *value / s;
      gFling = RulerFling{id, 0, 0, ctx->pointerX, ctx->dragStartValue};
    }
    // Smooths the speed over frames so one uneven frame does not decide the fling. Moving 8 pixels
    // left in 0.016 s at 20 pixels per step is 25 steps/s, of which 10 enter the average.
    gFling.velocity = 0.6f * gFling.velocity + 0.4f * ((gFling.prevX - ctx->pointerX) / ppu / dt);
    gFling.prevX = ctx->pointerX;
    // Measured from the press point rather than added up from the rounded value, so slow drags
    // lose no fractions. A pointer 40 pixels left of the press at 20 pixels per step is 2 steps
    // up.
    pos = ctx->dragStartValue + ((float)ctx->pressX - ctx->pointerX) / ppu;
    gFling.position = pos;
    moving = 1;
    contextRequestRedraw(ctx);
  }
  if (active && (ctx->released & 1)) {
    ctx->activeId = 0;
    ctx->dragCaptured = 0;
    // Only a release faster than 6 steps/s flings. The local active is still set, so the glide
    // starts with the next call.
    if (gFling.owner == id && fabsf(gFling.velocity) > 6) gFling.flinging = 1;
  }
  if (!active && gFling.owner == id && gFling.flinging) {
    // Decay depends on elapsed time, not on the frame count. From 30 steps/s the speed falls under
    // 1.5 after about 1.4 s, some 13 steps further on.
    gFling.velocity *= expf(-2.2f * dt);
    gFling.position += gFling.velocity * dt;
    // Leaving the range ends the fling; the clamp below then brings the last position back to the
    // bound.
    if (gFling.position < lo || gFling.position > hi || fabsf(gFling.velocity) < 1.5f) gFling.flinging = 0;
    pos = gFling.position;
    moving = 1;
    contextRequestRedraw(ctx);
  }
  if (moving) {
    // Rounds in steps and then scales back: position 20.4 with step 0.5 gives 20 and so the value
    // 10.
    float nv = round_half_away(clampf(pos, lo, hi)) * s;
    if (nv != *value) {
      *value = nv;
      changed = 1;
    }
  } else if (hovered && ctx->wheelY != 0) {
    // The wheel adds whole steps without snapping, so 10.2 with step 0.5 becomes 10.7.
    float nv = clampf(*value + ctx->wheelY * s, fminf(min, max), fmaxf(min, max));
    if (nv != *value) {
      *value = nv;
      changed = 1;
      ctx->wheelY = 0;
    }
  }
  if (active || hovered) contextSetCursorNormal(ctx, CURSOR_RESIZE_EW);
  Renderer *r = controlRenderer(ctx);
  if (r) {
    static int cDim = -2, cLabel = -2, cThumb = -2;
    rendererClipPush(r, x, y, width, height);
    float p = *value / s, c = x + width / 2;
    // Ticks needed on each side of the middle, plus two for those partly in view: a width of 400
    // at 20 pixels per step gives 12.
    float half = ceilf(width / 2 / ppu) + 2;
    if (half > RULER_TICKS_MAX / 2) half = RULER_TICKS_MAX / 2;  // bounded however small a step is
    // Limits the ticks to the range. The 0.001 tolerance keeps an end tick when the division is
    // slightly off, such as a lower bound of 3.0000002.
    double first = fmax(floor(p) - half, ceil(lo - 0.001)), last = fmin(floor(p) + half, floor(hi + 0.001));
    float tw = 0.5f * m->slider_track_height;
    for (double i = first; i <= last; i += 1) {
      float tx = c + ppu * (float)(i - p);
      long n = (long)i;
      // Every tenth step gets the longest tick and a label, every fifth a middle one. The count
      // starts at step 0, not at min, and works for negative steps too.
      float th = n % 10 == 0 ? 0.5f * height : n % 5 == 0 ? 0.35f * height : 0.225f * height;
      drawRect(r, tx - tw / 2, y, tw, th, named(ctx, "statusbar.dim_text", &cDim));
      if (n % 10 == 0 && ctx->font) {
        char text[32];
        snprintf(text, sizeof text, "%g", (double)i * s);
        float lw = controlTextWidth(ctx, text);
        controlText(ctx, text, tx - lw / 2, controlTextTop(ctx, y + height / 2, height / 2),
                    named(ctx, "label.text", &cLabel));
      }
    }
    // The marker stays in the middle while the scale moves under it, and reaches below the longest
    // ticks.
    float mw = m->slider_track_height, mh = 0.5f * height + 0.3f * line;
    drawRect(r, c - mw / 2, y, mw, mh, named(ctx, "slider.thumb_bg", &cThumb));
    rendererClipPop(r);
  }
  contextAdvance(ctx, width, height, m->spacing[1]);
  return changed;
}
