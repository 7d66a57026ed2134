// Colour picker: hex texts, the HSV/HSL model, the editing panel, the colour button and its popup.
#include "controls/colorpicker.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controls/button.h"
#include "controls/slider.h"
#include "core/log.h"
#include "gpu/shapes.h"
#include "nelvo.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Returns -1 for a byte that is not a hex digit; colorParseHex relies on that sign to refuse the
// whole text.
static int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only space and tab count, so a newline in a hex text reaches hex_digit and makes the parse fail.
static inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Accepts 3, 4, 6 or 8 digits with one optional leading '#' and blanks around them. *out is
// written only after the whole text has passed, so a failed parse leaves the caller's colour as it
// was.
int colorParseHex(const char *text, Color *out) {
  if (!text || !out) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (is_blank(*p)) p++;
  if (*p == '#') p++;
  int digits[8];
  int n = 0;
  while (*p && !is_blank(*p)) {
    int d = hex_digit(*p);
    // The count is tested before the store, so a ninth digit is refused and cannot run past
    // digits[8].
    if (d < 0 || n == 8) return 0;
    digits[n++] = d;
    p++;
  }
  while (is_blank(*p)) p++;
  // A blank ends the digit loop, so anything after the trailing blanks is a second word: "12 3456"
  // is refused, not joined.
  if (*p) return 0;
  // Alpha starts at 1, which is what the 3 and 6 digit forms leave in place.
  float ch[4] = {0, 0, 0, 1};
  if (n == 3 || n == 4) {
    // Multiplying by 17 doubles a digit: 8 becomes 8 * 17 = 136, which is 0x88, and F becomes 255.
    for (int i = 0; i < n; i++) ch[i] = (float)(digits[i] * 17) / 255.0f;
  } else if (n == 6 || n == 8) {
    // Digits go in pairs, high one first: "80" gives 8 * 16 + 0 = 128, or about 0.502.
    for (int i = 0; i < n / 2; i++) ch[i] = (float)(digits[2 * i] * 16 + digits[2 * i + 1]) / 255.0f;
  } else {
    return 0;
  }
  out->r = ch[0];
  out->g = ch[1];
  out->b = ch[2];
  out->a = ch[3];
  return 1;
}

// Clamps, then rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, written as 80. A channel
// that colorParseHex made from a byte comes back as the same byte.
static int to_byte(float c) {
  if (!(c > 0.0f)) return 0;  // NaN and negatives
  return (int)((c < 1.0f ? c : 1.0f) * 255.0f + 0.5f);
}

// Returns snprintf's count without the terminator, 7 or 9, so buf needs 8 or 10 bytes to hold the
// full text; a smaller one gets it cut short.
int colorFormatHex(char *buf, size_t capacity, const Color *c, int withAlpha) {
  if (withAlpha)
    return snprintf(buf, capacity, "#%02x%02x%02x%02x", to_byte(c->r), to_byte(c->g), to_byte(c->b), to_byte(c->a));
  return snprintf(buf, capacity, "#%02x%02x%02x", to_byte(c->r), to_byte(c->g), to_byte(c->b));
}

// ---- Model ---------------------------------------------------------------------------------

static const char *const kSrc = "src/controls/colorpicker";
static const float kTwoPi = 6.28318531f;

static float unit(float v) {
  if (!(v > 0.0f)) return 0.0f;  // NaN and negatives
  return v < 1.0f ? v : 1.0f;
}

// HSV to RGB with the state's alpha; hue is read on 0..1.
static Color hsv_rgb(float h, float s, float v, float a) {
  // Almost without saturation the colour is grey and the hue has no effect.
  if (s < 0.001f) return Color{v, v, v, a};
  // The hue circle splits into six sectors: i is the sector and f the position in it. Hue 0.5 at
  // full s and v gives h6 = 3, i = 3, f = 0, so p = 0, q = 1 and the result is (0, 1, 1).
  float h6 = unit(h) * 6.0f;
  int i = (int)h6;
  float f = h6 - (float)i;
  float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  // Hue 1 gives i = 6 with f = 0; the modulo folds it onto sector 0, so both ends of the range are
  // the same red.
  switch (i % 6) {
    case 0: return Color{v, t, p, a};
    case 1: return Color{q, v, p, a};
    case 2: return Color{p, v, t, a};
    case 3: return Color{p, q, v, a};
    case 4: return Color{t, p, v, a};
    default: return Color{v, p, q, a};
  }
}

static Color model_rgb(const ColorPickerState *s) { return hsv_rgb(s->hue, s->saturation, s->value, s->alpha); }
static Color pure_hue(float h) { return hsv_rgb(h, 1, 1, 1); }

// The HSL pair from the HSV one; the HSL saturation stays where lightness is 0 or 1.
static void follow_hsl(ColorPickerState *s) {
  // Example: saturation 0.5 and value 0.8 give l = 0.8 * 0.75 = 0.6, m = 0.4 and an HSL saturation
  // of 0.2 / 0.4 = 0.5.
  float l = s->value * (1 - s->saturation / 2);
  float m = fminf(l, 1 - l);
  // m nears 0 at black and white, where the division would blow up; skipping it keeps the last
  // usable saturation for when lightness moves back.
  if (m > 0.0005f) s->hslSaturation = (s->value - l) / m;
  s->hslLightness = l;
}

// Loads the model from RGB while keeping what the colour cannot tell: a grey has no hue, and black
// has neither hue nor saturation. Without this, dragging value down to 0 and up again would lose
// the chosen hue.
void colorPickerSetRgb(ColorPickerState *s, const Color *c) {
  if (!s || !c) return;
  float r = unit(c->r), g = unit(c->g), b = unit(c->b);
  float mx = fmaxf(r, fmaxf(g, b)), mn = fminf(r, fminf(g, b)), delta = mx - mn;
  float hue = 0, sat = 0;
  // Below this spread the colour counts as grey. Above it delta is non-zero, and so is mx, which
  // is at least as large, so both divisions are defined.
  if (delta >= 0.0001f) {
    // Each branch measures the hue in sixths from its own primary; the 6 added when g < b keeps it
    // from going negative. (1, 0, 0.5) gives -0.5 + 6 = 5.5, and 5.5 / 6 is about 0.917.
    if (r == mx) hue = (g - b) / delta + (g < b ? 6.0f : 0.0f);
    else if (g == mx) hue = (b - r) / delta + 2;
    else hue = (r - g) / delta + 4;
    hue /= 6;
    sat = delta / mx;
  }
  // An unsynchronised state has nothing worth keeping, so it takes all values, with hue 0 for a
  // grey. hslSaturation is seeded because follow_hsl leaves it alone at black and white.
  if (!s->valid) {
    s->hue = hue;
    s->saturation = sat;
    s->value = mx;
    s->hslSaturation = sat;
  } else if (mx > 0.0005f && sat > 0.0005f) {
    s->hue = hue;
    s->saturation = sat;
    s->value = mx;
  } else if (mx > 0.0005f) {
    // Grey but not black: the hue from before stays.
    s->saturation = sat;
    s->value = mx;
  } else {
    // Black: hue and saturation both stay, and only the value drops.
    s->value = mx;
  }
  follow_hsl(s);
  s->alpha = unit(c->a);
  // Keeps the colour as passed, not the clamped one. follow_caller compares with the caller's raw
  // bytes, so storing clamped values would make an out-of-range colour look new on each call.
  s->last = *c;
  s->valid = 1;
}

// Sets one channel from 0..1: 0 to 2 are RGB, 3 is hue, 4 and 5 are saturation with value (or
// lightness when hsl is set), 6 is alpha. Other indexes change nothing. x is clamped here, so
// callers may pass positions beyond a strip's ends.
void colorPickerSetChannel(ColorPickerState *s, int hsl, int channel, float x) {
  if (!s) return;
  float t = unit(x);
  if (channel >= 0 && channel <= 2) {
    Color c = model_rgb(s);
    float *ch[3] = {&c.r, &c.g, &c.b};
    *ch[channel] = t;
    // Going through colorPickerSetRgb keeps the old hue when the edit lands on a grey.
    colorPickerSetRgb(s, &c);
  } else if (channel == 3) {
    s->hue = t;
  } else if (channel == 6) {
    s->alpha = t;
  } else if ((channel == 4 || channel == 5) && hsl) {
    if (channel == 4) s->hslSaturation = t;
    else s->hslLightness = t;
    // The inverse of follow_hsl: lightness 0.75 with HSL saturation 1 gives v = 0.75 + 0.25 = 1
    // and an HSV saturation of 2 * (1 - 0.75) = 0.5.
    float l = s->hslLightness, v = l + s->hslSaturation * fminf(l, 1 - l);
    // At black l / v is undefined, so the HSV saturation keeps its last value.
    if (v > 0.0005f) s->saturation = 2 * (1 - l / v);
    s->value = v;
  } else if (channel == 4 || channel == 5) {
    if (channel == 4) s->saturation = t;
    else s->value = t;
    // The HSV pair was edited directly, so the HSL pair must be derived again or the two would
    // disagree.
    follow_hsl(s);
  }
}

// Writes the model to *out and returns 1 only when its bytes changed. Recording the result in last
// stops follow_caller from taking the picker's own output for a new caller colour and reducing the
// model to what RGB can express.
int colorHsvToRgb(ColorPickerState *s, Color *out) {
  if (!s || !out) return 0;
  Color c = model_rgb(s);
  int changed = memcmp(&c, out, sizeof c) != 0;
  *out = c;
  s->last = c;
  return changed;
}

// The model follows a caller colour that differs from the one last synchronised.
static void follow_caller(ColorPickerState *s, const Color *c) {
  // Compares bytes rather than floats: a NaN in the caller's colour equals itself here, whereas
  // with == it would reload the model on every call.
  if (!s->valid || memcmp(&s->last, c, sizeof *c) != 0) colorPickerSetRgb(s, c);
}

// A channel's current value on 0..1.
static float channel_value(const ColorPickerState *s, int hsl, int channel) {
  Color c = model_rgb(s);
  switch (channel) {
    case 0: return c.r;
    case 1: return c.g;
    case 2: return c.b;
    case 3: return s->hue;
    case 4: return hsl ? s->hslSaturation : s->saturation;
    case 5: return hsl ? s->hslLightness : s->value;
    default: return s->alpha;
  }
}

// The largest number shown for each channel, in channel index order. Hue position 1 therefore
// shows as 359, and a typed hue n is stored as n / 359.
static const int kChannelMax[COLOR_CHANNELS] = {255, 255, 255, 359, 100, 100, 255};
static const char *channel_label(int channel, int hsl) {
  static const char *const names[COLOR_CHANNELS] = {"R", "G", "B", "H", "S", "V", "A"};
  return channel == 5 && hsl ? "L" : names[channel];
}

// ---- Layout --------------------------------------------------------------------------------

static float field_height(Context *ctx) { return 2 * controlMetrics(ctx)->textbox_pad_y + controlLineHeight(ctx); }

// The width tested is the one strip_rect produces. Input, drawing and channel_row all ask here, so
// a strip that is not drawn cannot be grabbed, and its room goes to the number field. Without a
// fields area the width is negative and the answer is 0.
static int strips_shown(const ColorPickerLayout *L) {
  return (L->flags & PICKER_SLIDERS) && L->fields.w - L->labelWidth - L->valueWidth - 6 >= 48;
}

static float clamp_size(float v) { return fminf(fmaxf(v, 72.0f), 360.0f); }

// Pure geometry: it reads the theme, the flags and s->more, and writes only *L. Parts left out
// stay zero, and the zero widths and counts are what input and drawing test. An Hmax of 0 or less
// means no height limit. The same arguments at another origin give the same shape, which the popup
// relies on.
void colorPickerLayout(ColorPickerLayout *L, Context *ctx, const ColorPickerState *s, int F, float x, float y,
                       float W, float Hmax) {
  if (!L) return;
  memset(L, 0, sizeof *L);
  if (!ctx) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float sx = m->spacing[0], sy = m->spacing[1], strip = m->color_strip_width;
  // Written as a negation so that a NaN width also becomes 0.
  if (!(W > 0)) W = 0;
  L->flags = F;
  L->fieldHeight = field_height(ctx);
  L->rowPitch = L->fieldHeight + sy;
  // All labels are measured, whichever rows are shown, so the label column keeps its width when
  // the flags change.
  static const char *const labels[] = {"R", "G", "B", "H", "S", "V", "L", "A", "Hex"};
  float widest = 0;
  for (const char *t : labels) widest = fmaxf(widest, controlTextWidth(ctx, t));
  L->labelWidth = 2 * sx + widest;
  L->valueWidth = fmaxf(40.0f, 2 * m->textbox_pad_x + controlTextWidth(ctx, "0000"));
  // With PICKER_MORE the rows exist only while s->more is set; a null state counts as folded.
  if (!(F & PICKER_MORE) || (s && s->more)) {
    if (F & PICKER_RGB)
      for (int c = 0; c < 3; c++) L->channels[L->channelCount++] = c;
    if (F & PICKER_HSV)
      for (int c = 3; c < 6; c++) L->channels[L->channelCount++] = c;
    // The alpha row only joins other channel rows; alone, alpha is left to its bar.
    if ((F & PICKER_ALPHA) && L->channelCount > 0) L->channels[L->channelCount++] = 6;
    L->hasHex = (F & PICKER_HEX) != 0;
  }
  int rows = L->channelCount + L->hasHex;
  float rowsH = (float)rows * L->rowPitch;
  // Like the rows, this height includes the gap below it; the last such gap is taken off the total
  // at the end.
  float B = (F & (PICKER_PREVIEW | PICKER_MORE | PICKER_EYEDROPPER)) ? L->fieldHeight + sy : 0;
  float bottom = y;
  float stripW = sx + strip;
  // The width left for the square once the bars are placed. The wheel replaces the hue bar, so it
  // costs no strip here.
  float avail = W - ((F & PICKER_WHEEL) ? 0 : stripW) - ((F & PICKER_ALPHA) ? stripW : 0);
  if ((F & PICKER_SQUARE) && avail >= 72) {
    L->hasSquare = 1;
    float sideMin = L->labelWidth + L->valueWidth + ((F & PICKER_SLIDERS) ? sx + 48 : 0);
    // The largest square that leaves a fields column beside it. With W 400, sx 8, strip 16, no
    // wheel, no alpha and sideMin up to 168, avail is 376 and t = 376 - 168 - 8 = 200.
    float t = avail - fmaxf(0.42f * W, sideMin) - sx;
    float gap = rows > 0 ? sy : 0;
    float side = t, stacked = avail;
    if (Hmax > 0) {
      side = fminf(t, Hmax - B);
      stacked = fminf(avail, Hmax - B - rowsH - gap);
    }
    // The clamp comes after the height limit, so a very small Hmax still gets a square of 72 and
    // the layout may be taller than Hmax.
    side = clamp_size(side);
    stacked = clamp_size(stacked);
    int sbs = 0;
    if (rows > 0 && t >= 72) {
      if (!(Hmax > 0)) {
        // Without a limit the fields go beside the square once it could be at least as tall as the
        // rows.
        sbs = t >= rowsH;
      } else {
        // Half a unit of slack absorbs rounding. Take Hmax - B = 200, rowsH = 150, gaps of 4, t =
        // 180 and avail = 300: side is 180, stacked is 46 raised to 72, sideH = 184 and stackH =
        // 226. Beside fits and stacking would shrink the square to 72, so beside wins. If neither
        // fits, the shorter arrangement is taken.
        float room = Hmax - B + 0.5f, sideH = fmaxf(rowsH, side + sy), stackH = rowsH + gap + stacked;
        if (room >= sideH) sbs = stacked < side || stackH > room;
        else sbs = sideH < stackH && stackH > room;
      }
    }
    L->sideBySide = sbs;
    float S = sbs ? side : stacked;
    float column;
    if (F & PICKER_WHEEL) {
      float R = S / 2;
      L->wheelOuter = R;
      L->wheelInner = R - strip;
      L->wheelX = x + R;
      L->wheelY = y + R;
      // Half the side of the square inscribed in the ring's hole, less a gap: S 200, strip 16 and
      // sx 8 give (100 - 16 - 8) * 0.7071, about 53.7. If strip and gap exceed the radius this
      // goes negative; the square is then neither hit nor drawn.
      float d = (R - strip - sx) * 0.70710677f;
      L->square = Rect{L->wheelX - d, L->wheelY - d, 2 * d, 2 * d};
      column = x + S + sx;
    } else {
      L->square = Rect{x, y, S, S};
      L->hueBar = Rect{x + S + sx, y, strip, S};
      column = L->hueBar.x + strip + sx;
    }
    if (F & PICKER_ALPHA) {
      L->alphaBar = Rect{column, y, strip, S};
      column += strip + sx;
    }
    if (sbs) {
      // rowsH already ends in a gap, so it is compared with S + sy, not with S, to keep the space
      // below the same either way.
      L->fields = Rect{column, y, x + W - column, rowsH};
      bottom = y + fmaxf(rowsH, S + sy);
    } else {
      bottom = y + S + sy;
      if (rows > 0) {
        L->fields = Rect{x, bottom, W, rowsH};
        bottom += rowsH;
      }
    }
  } else if (rows > 0) {
    L->fields = Rect{x, y, W, rowsH};
    bottom = y + rowsH;
  }
  if (B > 0) {
    L->bottom = Rect{x, bottom, W, L->fieldHeight};
    bottom += B;
  }
  float total = bottom - y;
  // Each block added its own gap below; the last one is not part of the picker's height.
  if (total > 0) total -= sy;
  L->totalHeight = total > 0 ? total : 0;
}

// ---- Input ---------------------------------------------------------------------------------

static int in_rect(const Rect &r, float px, float py) {
  // Left and top edges are inside, right and bottom are not, so touching rectangles do not both
  // match and an empty one matches nothing.
  return px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h;
}

// Position along a length, held to 0..1; a zero or negative length gives 0 instead of dividing.
static float ratio(float num, float den) { return den > 0 ? unit(num / den) : 0.0f; }

// The strip of row r: x from the label column to the value column less 6, the middle half of the row.
static Rect strip_rect(const ColorPickerLayout *L, int r) {
  float rowY = L->fields.y + (float)r * L->rowPitch;
  float x0 = L->fields.x + L->labelWidth, x1 = L->fields.x + L->fields.w - L->valueWidth - 6;
  return Rect{x0, rowY + L->fieldHeight / 4, x1 - x0, L->fieldHeight / 2};
}

// Runs one drag, kept in s->drag between frames: 0 none, 1 square, 2 hue ring or bar, 3 alpha bar,
// 4 + r the strip of row r. A press picks the target, and later frames follow the pointer even
// outside it. Returns 1 on each frame the drag is live, moved or not; colorHsvToRgb then tells
// whether the colour changed. L must be in pointer coordinates.
int colorPickerInput(Context *ctx, ColorPickerState *s, const ColorPickerLayout *L, int pointerFree, uint32_t id) {
  if (!ctx || !s || !L || ctx->measurePass) return 0;
  float px = ctx->pointerX, py = ctx->pointerY;
  int hsl = (L->flags & PICKER_HSL) != 0;
  if ((ctx->pressed & 1) && pointerFree) {
    int hit = 0;
    if (L->hasSquare) {
      // Without a wheel the centre is (0, 0) and the distance means nothing, so the ring test
      // first asks for wheelOuter > 0. The ring takes hits 2 units beyond both of its edges.
      float dx = px - L->wheelX, dy = py - L->wheelY, dist = sqrtf(dx * dx + dy * dy);
      if (in_rect(L->square, px, py)) hit = 1;
      else if (L->hueBar.w > 0 && in_rect(L->hueBar, px, py)) hit = 2;
      else if (L->wheelOuter > 0 && dist >= L->wheelInner - 2 && dist <= L->wheelOuter + 2) hit = 2;
      else if (L->alphaBar.w > 0 && in_rect(L->alphaBar, px, py)) hit = 3;
    }
    if (!hit && strips_shown(L)) {
      for (int r = 0; r < L->channelCount && !hit; r++)
        if (in_rect(strip_rect(L, r), px, py)) hit = 4 + r;
    }
    // A press that hits nothing stores 0, which also ends a drag left over from before.
    s->drag = hit;
    if (hit) ctx->activeId = id;
  }
  if (!s->drag) return 0;
  // The release frame is still processed, so the final pointer position counts, and so does a
  // press and release that arrive in the same frame.
  int releasedNow = (ctx->released & 1) != 0;
  // The button is up but no release was seen: drop the drag without touching the model.
  if (!ctx->held && !releasedNow) {
    s->drag = 0;
    return 0;
  }
  if (s->drag == 1) {
    colorPickerSetChannel(s, hsl, 4, ratio(px - L->square.x, L->square.w));
    // The screen's y grows downwards, so it is inverted: a pointer a quarter of the way down gives
    // 0.75.
    colorPickerSetChannel(s, hsl, 5, 1 - ratio(py - L->square.y, L->square.h));
  } else if (s->drag == 2 && L->wheelOuter > 0) {
    // With the arguments in this order the angle is 0 at the top and grows clockwise, as in
    // draw_ring. Right of the centre gives a quarter turn, hue 0.25; left gives -0.25 turn, which
    // the next line lifts to 0.75.
    float a = atan2f(px - L->wheelX, L->wheelY - py);
    if (a < 0) a += kTwoPi;
    s->hue = unit(a / (kTwoPi));
  } else if (s->drag == 2) {
    // Hue 1 is at the top and 0 at the bottom, the order draw_hue_bar paints.
    s->hue = 1 - ratio(py - L->hueBar.y, L->hueBar.h);
  } else if (s->drag == 3) {
    s->alpha = 1 - ratio(py - L->alphaBar.y, L->alphaBar.h);
  } else if (s->drag >= 4 && s->drag - 4 < L->channelCount) {
    // The row is checked against the current channelCount because rows can disappear between
    // frames, for example when the fields are folded.
    Rect sr = strip_rect(L, s->drag - 4);
    colorPickerSetChannel(s, hsl, L->channels[s->drag - 4], sr.w > 0 ? (px - sr.x) / sr.w : 0);
  }
  if (releasedNow) {
    s->drag = 0;
    // Cleared only if this picker still owns it, so another control's claim survives.
    if (ctx->activeId == id) ctx->activeId = 0;
  }
  return 1;
}

// ---- Drawing -------------------------------------------------------------------------------

struct PickerColors {
  const Color *border, *handle, *shadow, *light, *dark;
};

static PickerColors picker_colors(Context *ctx) {
  static int cb = -2, ch = -2, cs = -2, cl = -2, cd = -2;
  return PickerColors{controlColorNamed(ctx, "textbox.border", &cb), controlColorNamed(ctx, "colorpicker.handle", &ch),
                      controlColorNamed(ctx, "colorpicker.handle_shadow", &cs),
                      controlColorNamed(ctx, "canvas.checker_light", &cl),
                      controlColorNamed(ctx, "canvas.checker_dark", &cd)};
}

static void checker(Context *ctx, Renderer *r, const PickerColors &pc, float x, float y, float w, float h) {
  if (w > 0 && h > 0) drawChecker(r, x, y, w, h, controlMetrics(ctx)->color_strip_width * 0.5f, pc.light, pc.dark);
}

// Marker across a vertical bar at y.
static void bar_marker(Renderer *r, const PickerColors &pc, const Rect &bar, float y) {
  // The shadow outline lies one unit outside the handle outline, which is drawn second and ends up
  // on top.
  drawRectOutline(r, bar.x - 3, y - 3, bar.w + 6, 6, pc.shadow);
  drawRectOutline(r, bar.x - 2, y - 2, bar.w + 4, 4, pc.handle);
}

static void circle_marker(Renderer *r, const PickerColors &pc, float x, float y, float radius) {
  drawCircleOutline(r, x, y, radius + 1, 3, pc.shadow);
  drawCircleOutline(r, x, y, radius, 1.5f, pc.handle);
}

static void vertical(Renderer *r, float x, float y, float w, float h, const Color &a, const Color &b) {
  drawLinearGradient(r, x, y, w, h, &a, &b, x, y, x, y + h);
}
static void horizontal(Renderer *r, float x, float y, float w, float h, const Color &a, const Color &b) {
  drawLinearGradient(r, x, y, w, h, &a, &b, x, y, x + w, y);
}

// Paints the hue ring as 96 quads of 3.75 degrees each, starting at the top and going clockwise,
// the same mapping colorPickerInput uses to turn an angle into a hue.
static void draw_ring(Renderer *r, const PickerColors &pc, const ColorPickerState *s, float cx, float cy, float in,
                      float out) {
  const int n = 96;
  for (int k = 1; k <= n; k++) {
    float a0 = kTwoPi * (float)(k - 1) / n, a1 = kTwoPi * (float)k / n;
    // Corner order is inner and outer at a0, then outer and inner at a1; cols must follow it, with
    // the first two taking the start hue.
    float pts[8] = {cx + in * sinf(a0),  cy - in * cosf(a0),  cx + out * sinf(a0), cy - out * cosf(a0),
                    cx + out * sinf(a1), cy - out * cosf(a1), cx + in * sinf(a1),  cy - in * cosf(a1)};
    Color c0 = pure_hue((float)(k - 1) / n), c1 = pure_hue((float)k / n);
    Color cols[4] = {c0, c0, c1, c1};
    drawQuadColors(r, pts, cols);
  }
  float a = s->hue * kTwoPi, mid = (in + out) / 2, rad = (out - in) * 0.4f;
  circle_marker(r, pc, cx + mid * sinf(a), cy - mid * cosf(a), rad);
}

static void draw_square(Context *ctx, Renderer *r, const PickerColors &pc, const ColorPickerState *s, const Rect &q,
                        int hsl) {
  Color hue = pure_hue(s->hue);
  if (!hsl) {
    // White to hue across, then black fading in downwards, multiplies out to the HSV formula, so
    // the colour under the marker is the model's.
    horizontal(r, q.x, q.y, q.w, q.h, Color{1, 1, 1, 1}, hue);
    vertical(r, q.x, q.y, q.w, q.h, Color{0, 0, 0, 0}, Color{0, 0, 0, 1});
  } else {
    // For HSL the middle line runs from grey to hue; the upper half fades to white and the lower
    // half to black, reaching both at the edges.
    horizontal(r, q.x, q.y, q.w, q.h, Color{0.5f, 0.5f, 0.5f, 1}, hue);
    vertical(r, q.x, q.y, q.w, q.h / 2, Color{1, 1, 1, 1}, Color{1, 1, 1, 0});
    vertical(r, q.x, q.y + q.h / 2, q.w, q.h / 2, Color{0, 0, 0, 0}, Color{0, 0, 0, 1});
  }
  drawRectOutline(r, q.x, q.y, q.w, q.h, pc.border);
  float S = hsl ? s->hslSaturation : s->saturation, V = hsl ? s->hslLightness : s->value;
  circle_marker(r, pc, q.x + q.w * S, q.y + q.h * (1 - V), controlMetrics(ctx)->color_strip_width * 0.4f);
}

static void draw_hue_bar(Renderer *r, const PickerColors &pc, const ColorPickerState *s, const Rect &b) {
  // Pure hues change linearly between the six corners of the hue circle, so six plain gradients
  // reproduce the bar exactly.
  float seg = b.h / 6;
  for (int i = 0; i < 6; i++)
    vertical(r, b.x, b.y + seg * (float)i, b.w, seg, pure_hue(1 - (float)i / 6), pure_hue(1 - (float)(i + 1) / 6));
  drawRectOutline(r, b.x, b.y, b.w, b.h, pc.border);
  bar_marker(r, pc, b, b.y + b.h * (1 - s->hue));
}

static void draw_alpha_bar(Context *ctx, Renderer *r, const PickerColors &pc, const ColorPickerState *s, const Rect &b) {
  // The checker must come first so that it shows through the translucent gradient.
  checker(ctx, r, pc, b.x, b.y, b.w, b.h);
  Color top = model_rgb(s), bottom = top;
  top.a = 1;
  bottom.a = 0;
  vertical(r, b.x, b.y, b.w, b.h, top, bottom);
  drawRectOutline(r, b.x, b.y, b.w, b.h, pc.border);
  bar_marker(r, pc, b, b.y + b.h * (1 - s->alpha));
}

static void draw_strip(Context *ctx, Renderer *r, const PickerColors &pc, const ColorPickerState *s, int hsl,
                       int channel, const Rect &sr) {
  // Enough stops for linear gradients to be exact: hue bends at each sixth, HSL lightness bends
  // once at one half, and the other channels run straight from end to end.
  int stops = channel == 3 ? 7 : (channel == 5 && hsl) ? 3 : 2;
  Color col[7];
  for (int j = 0; j < stops; j++) {
    // Each stop is made by applying the channel to a copy through colorPickerSetChannel, so the
    // strip shows what a drag to that place would give, without touching the live model.
    ColorPickerState copy = *s;
    colorPickerSetChannel(&copy, hsl, channel, (float)j / (float)(stops - 1));
    col[j] = model_rgb(&copy);
    // Strips other than alpha are painted opaque, so a nearly transparent colour stays visible
    // while it is edited.
    if (channel != 6) col[j].a = 1;
  }
  if (channel == 6) checker(ctx, r, pc, sr.x, sr.y, sr.w, sr.h);
  float seg = sr.w / (float)(stops - 1);
  for (int j = 0; j + 1 < stops; j++) horizontal(r, sr.x + seg * (float)j, sr.y, seg, sr.h, col[j], col[j + 1]);
  drawRectOutline(r, sr.x, sr.y, sr.w, sr.h, pc.border);
  float mx = sr.x + sr.w * channel_value(s, hsl, channel);
  drawRectOutline(r, mx - 3, sr.y - 3, 6, sr.h + 6, pc.shadow);
  drawRectOutline(r, mx - 2, sr.y - 2, 4, sr.h + 4, pc.handle);
}

static Rect shifted(Rect r, float dx, float dy) { return Rect{r.x + dx, r.y + dy, r.w, r.h}; }

// Draws the square, ring, bars and strips; number and hex fields draw themselves when their rows
// run. The offset lets the popup keep its layout relative to its own corner, while colorPicker
// passes 0, 0 because its layout is already in place.
void colorPickerDraw(Context *ctx, const ColorPickerState *s, const ColorPickerLayout *L, float ox, float oy) {
  Renderer *r = ctx && s && L ? controlRenderer(ctx) : nullptr;
  if (!r) return;
  PickerColors pc = picker_colors(ctx);
  int hsl = (L->flags & PICKER_HSL) != 0;
  if (L->hasSquare) {
    if (L->wheelOuter > 0) draw_ring(r, pc, s, L->wheelX + ox, L->wheelY + oy, L->wheelInner, L->wheelOuter);
    if (L->square.w > 0 && L->square.h > 0) draw_square(ctx, r, pc, s, shifted(L->square, ox, oy), hsl);
    if (L->wheelOuter <= 0 && L->hueBar.w > 0) draw_hue_bar(r, pc, s, shifted(L->hueBar, ox, oy));
    if (L->alphaBar.w > 0) draw_alpha_bar(ctx, r, pc, s, shifted(L->alphaBar, ox, oy));
  }
  if (strips_shown(L))
    for (int i = 0; i < L->channelCount; i++) {
      Rect sr = shifted(strip_rect(L, i), ox, oy);
      if (sr.w > 0) draw_strip(ctx, r, pc, s, hsl, L->channels[i], sr);
    }
}

// ---- Panel ---------------------------------------------------------------------------------

static int picker_flags(const ColorPickerOptions *o) { return o ? o->flags : PICKER_DEFAULT; }
static float picker_limit(const ColorPickerOptions *o) { return o ? o->maxHeight : 0; }

// Runs the layout at the origin and draws nothing. The result matches colorPicker only for the
// same width, and it changes when s->more does.
float colorPickerHeight(Context *ctx, ColorPickerState *s, const ColorPickerOptions *o, float width) {
  ColorPickerLayout L;
  colorPickerLayout(&L, ctx, s, picker_flags(o), 0, 0, width, picker_limit(o));
  return L.totalHeight;
}

// Runs f with the layout cursor at (x, y) and puts the cursor back.
template <class F>
static auto at_cursor(Context *ctx, float x, float y, F f) {
  // Only the cursor is restored; other layout state that f changes stays changed.
  float cx = ctx->cursorX, cy = ctx->cursorY;
  ctx->cursorX = x;
  ctx->cursorY = y;
  auto result = f();
  ctx->cursorX = cx;
  ctx->cursorY = cy;
  return result;
}

static const Color *label_color(Context *ctx) {
  static int cache = -2;
  return controlColorNamed(ctx, "label.text", &cache);
}

// The number field of one channel row; 1 when it set the channel.
static int channel_row(Context *ctx, ColorPickerState *s, const ColorPickerLayout *L, int row) {
  int ch = L->channels[row], hsl = (L->flags & PICKER_HSL) != 0, max = kChannelMax[ch];
  float rowY = L->fields.y + (float)row * L->rowPitch, fh = L->fieldHeight;
  controlText(ctx, channel_label(ch, hsl), L->fields.x, controlTextTop(ctx, rowY, fh), label_color(ctx));
  float fx = L->fields.x + L->labelWidth, fw = L->fields.w - L->labelWidth;
  if (strips_shown(L)) {
    fx = L->fields.x + L->fields.w - L->valueWidth;
    fw = L->valueWidth;
  }
  // Rounded to the nearest whole number: hue 0.5 gives 179.5 + 0.5, shown as 180.
  int shown = (int)((float)max * channel_value(s, hsl, ch) + 0.5f);
  float v = (float)shown;
  // The field gets a container of its own, exactly fw wide; the begin and the pop must stay
  // paired.
  int edited = at_cursor(ctx, fx, rowY, [&] {
    containerBegin(ctx);
    containerSetWidth(ctx, fw);
    // Field state and text are indexed by channel, not by row, so they stay with their channel
    // when rows appear or vanish.
    int r = valueField(ctx, nullptr, &s->channelField[ch], s->channelText[ch], (int)sizeof s->channelText[ch], &v,
                       0, (float)max, 1, 0, fw);
    containerPop(ctx);
    return r;
  });
  int entered = sliderRoundInt(v, 0, max);
  // The model is written only when the number differs or the field reports an edit. Writing the
  // rounded number back every frame would coarsen a finer value: hue 0.5 shows 180 and would turn
  // into 180 / 359, about 0.5014.
  if (entered != shown) colorPickerSetChannel(s, hsl, ch, (float)entered / (float)max);
  else if (edited) colorPickerSetChannel(s, hsl, ch, (float)shown / (float)max);
  else return 0;
  return 1;
}

// The Hex row; 1 when its text set the model.
static int hex_row(Context *ctx, ColorPickerState *s, const ColorPickerLayout *L) {
  int alpha = (L->flags & PICKER_ALPHA) != 0;
  float rowY = L->fields.y + (float)L->channelCount * L->rowPitch;
  controlText(ctx, "Hex", L->fields.x, controlTextTop(ctx, rowY, L->fieldHeight), label_color(ctx));
  Color cur = model_rgb(s);
  // The text is refreshed from the model only while the box has no focus; otherwise it would
  // overwrite what is being typed.
  if (!contextIsFocused(ctx, contextIdFromPointer(&s->hexField)))
    colorFormatHex(s->hexText, sizeof s->hexText, &cur, alpha);
  int focused = at_cursor(ctx, L->fields.x + L->labelWidth, rowY, [&] {
    return textBox(ctx, &s->hexField, s->hexText, (int)sizeof s->hexText, L->fields.w - L->labelWidth);
  });
  Color c;
  // Half-typed text mostly fails to parse and leaves the model alone, but "#123" on the way to
  // "#123456" is already a valid short form and is applied.
  if (!focused || !colorParseHex(s->hexText, &c)) return 0;
  // Without an alpha channel on show, typed alpha is dropped and the current one kept.
  if (!alpha) c.a = cur.a;
  if (memcmp(&c, &cur, sizeof c) == 0) return 0;
  colorPickerSetRgb(s, &c);
  return 1;
}

// The model's colour goes over a checker with its alpha, so transparency can be seen.
static void preview_swatch(Context *ctx, const ColorPickerState *s, float x, float y, float w, float h) {
  Renderer *r = controlRenderer(ctx);
  if (!r) return;
  PickerColors pc = picker_colors(ctx);
  checker(ctx, r, pc, x, y, w, h);
  Color c = model_rgb(s);
  drawRect(r, x, y, w, h, &c);
  drawRectOutline(r, x, y, w, h, pc.border);
}

// Eyedropper, More/Less and preview, from the right edge leftwards.
static void bottom_row(Context *ctx, ColorPickerState *s, const ColorPickerLayout *L) {
  const ThemeMetrics *m = controlMetrics(ctx);
  float sx = m->spacing[0], fh = L->fieldHeight, y = L->bottom.y, right = L->bottom.x + L->bottom.w;
  if (L->flags & PICKER_EYEDROPPER) {
    right -= fh;
    contextMakeId(ctx, "eyedropper");  // the unlabelled button below follows this id
    // The click only raises s->eyedropper; no colour is picked here.
    if (at_cursor(ctx, right, y, [&] { return buttonEx(ctx, "", 0xE568, fh, fh, 1, "Pick a color from the screen"); }))
      s->eyedropper = 1;
    right -= sx;
  }
  if (L->flags & PICKER_MORE) {
    // One width serves both captions, so the button and the preview beside it do not shift when it
    // toggles.
    float bw = controlTextWidth(ctx, "Less") + 4 * m->padding[0];
    right -= bw;
    if (at_cursor(ctx, right, y, [&] { return buttonEx(ctx, s->more ? "Less" : "More", 0, bw, fh, 1, nullptr); }))
      s->more = !s->more;
    right -= sx;
  }
  if ((L->flags & PICKER_PREVIEW) && right - L->bottom.x > 1) preview_swatch(ctx, s, L->bottom.x, y, right - L->bottom.x, fh);
}

// Runs one frame of the panel and returns 1 when *color changed. The order matters: take in the
// caller's colour, apply the pointer, run the fields, then draw, so that everything shows this
// frame's value. Ids come from the address of *s, so it must stay in place between frames.
int colorPicker(Context *ctx, ColorPickerState *s, Color *color, const ColorPickerOptions *o) {
  if (!ctx || !s || !color) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  uint32_t id = contextIdFromPointer(s);
  int F = picker_flags(o);
  float limit = picker_limit(o);
  follow_caller(s, color);
  float x = ctx->cursorX, y = ctx->cursorY, W;
  // Inside a container the picker fills the room left in it; otherwise it takes the window's width
  // less a padding, or the text box width if nothing is left.
  if (ctx->containerDepth > 0 && ctx->extentX > x + 1) {
    W = ctx->extentX - x;
  } else {
    W = contextLogicalWidth(ctx) - x - m->padding[0];
    if (W <= 1) W = m->textbox_width;
  }
  ColorPickerLayout L;
  colorPickerLayout(&L, ctx, s, F, x, y, W, limit);
  int result = 0;
  // Being blocked only prevents a new press from starting a drag; one already running goes on.
  if (!ctx->measurePass && colorPickerInput(ctx, s, &L, !contextInputBlocked(ctx, id), id))
    result = colorHsvToRgb(s, color);
  contextPushId(ctx, id);
  int edited = 0;
  for (int r = 0; r < L.channelCount; r++) edited |= channel_row(ctx, s, &L, r);
  if (L.hasHex) edited |= hex_row(ctx, s, &L);
  if (edited) result |= colorHsvToRgb(s, color);
  if (L.bottom.w > 0) bottom_row(ctx, s, &L);
  contextPopId(ctx);
  // The More button may have flipped s->more, so the layout is computed again before drawing and
  // advancing. The number fields of newly opened rows first run on the next frame.
  colorPickerLayout(&L, ctx, s, F, x, y, W, limit);
  if (!ctx->measurePass) colorPickerDraw(ctx, s, &L, 0, 0);
  contextAdvance(ctx, W, L.totalHeight, controlGap(ctx));
  return result;
}

// ---- Colour button and its popup -------------------------------------------------------------

ColorPopup *colorPopupFor(Context *ctx) {
  // There is one popup per context, created on first use and shared by its colour buttons through
  // owner. Null comes back in a measure pass or when allocation fails, so callers must cope
  // without a popup.
  if (!ctx || ctx->measurePass) return nullptr;
  if (!ctx->colorPopup) {
    void *p = contextRealloc(nullptr, sizeof(ColorPopup));
    if (!p) {
      KVT_LOG(LOG_ERROR, kSrc, "colorButton: popup allocation failed");
      return nullptr;
    }
    // All zeros means no owner and a picker that is not yet synchronised.
    memset(p, 0, sizeof(ColorPopup));
    ctx->colorPopup = (ColorPopup *)p;
  }
  return ctx->colorPopup;
}

// Leaves the colour alone; Escape restores it before calling this.
static void popup_close(Context *ctx, ColorPopup *p, ColorButtonState *s) {
  p->owner = nullptr;
  p->picker.drag = 0;
  s->open = 0;
  // The popup window may be serving another owner by now, so it is closed only if it belongs to
  // this popup.
  if (ctx->popupWindow && ctx->popupWindow->ownerKey == (const void *)p) contextPopupClose(ctx->popupWindow);
}

// Deferred callback, called with the ColorPopup that popup_frame registered. It reads rect and
// layout as that frame left them, so both must be set before it is queued.
void colorPopupDraw(Context *ctx, void *user) {
  ColorPopup *p = (ColorPopup *)user;
  Renderer *r = ctx && p ? controlRenderer(ctx) : nullptr;
  if (!r) return;
  static int fill = -2, border = -2;
  if (p->rect.w > 0 && p->rect.h > 0) drawRect(r, p->rect.x, p->rect.y, p->rect.w, p->rect.h, controlColorNamed(ctx, "combo.dropdown", &fill));
  drawRectOutline(r, p->rect.x, p->rect.y, p->rect.w, p->rect.h, controlColorNamed(ctx, "combo.border", &border));
  colorPickerDraw(ctx, &p->picker, &p->layout, p->rect.x, p->rect.y);
}

// One frame of an open popup under the swatch (x, y, h, h); 1 when it changed *color.
static int popup_frame(Context *ctx, ColorPopup *p, ColorButtonState *s, Color *color, int flags, float x, float y,
                       float h) {
  const ThemeMetrics *m = controlMetrics(ctx);
  uint32_t id = contextIdFromPointer(s);
  float pad = m->padding[0], step = m->color_strip_width + m->spacing[0];
  // Only the wheel, HSL and alpha choices carry over; the square is forced on, and the popup has
  // no rows or bottom buttons.
  int pf = (flags & (PICKER_WHEEL | PICKER_HSL | PICKER_ALPHA)) | PICKER_SQUARE;
  // The bars are added on top of 176, and the layout subtracts the same amounts again, so the
  // square or wheel comes out 176 wide whatever the flags.
  float pw = 176 + ((pf & PICKER_WHEEL) ? 0 : step) + ((pf & PICKER_ALPHA) ? step : 0);
  colorPickerLayout(&p->layout, ctx, &p->picker, pf, pad, pad, pw, 0);
  float popW = pw + 2 * pad, popH = 2 * pad + p->layout.totalHeight;
  if (ctx->popupWindow) contextPopupInvalidate(ctx->popupWindow, x, y, h, h, popW, popH);
  float lw = contextLogicalWidth(ctx), lh = contextLogicalHeight(ctx);
  // Below the swatch by default, above it when the bottom edge is too close. In a window 600 high
  // with y 500, h 24 and popH 196, 526 is beyond 404, so py becomes 500 - 196 - 2 = 302.
  float px = x, py = y + h + 2;
  if (px > lw - popW) px = fmaxf(0.0f, lw - popW);
  if (py > lh - popH) py = fmaxf(0.0f, y - popH - 2);
  p->rect = Rect{px, py, popW, popH};
  ColorPickerLayout abs;
  // The pointer is in window coordinates, so input needs an absolute copy of the layout; p->layout
  // stays relative for colorPopupDraw.
  colorPickerLayout(&abs, ctx, &p->picker, pf, px + pad, py + pad, pw, 0);
  follow_caller(&p->picker, color);
  int result = 0;
  if (colorPickerInput(ctx, &p->picker, &abs, 1, id)) result = colorHsvToRgb(&p->picker, color);
  float mx = ctx->pointerX, my = ctx->pointerY;
  // A press outside closes and keeps the colour. The swatch itself is excepted: closing on the
  // press would let colorButton's release handling open the popup straight away again.
  if ((ctx->pressed & 1) && !in_rect(p->rect, mx, my) && !in_rect(Rect{x, y, h, h}, mx, my)) {
    popup_close(ctx, p, s);
  } else if (contextKeyPressed(ctx, KEY_ESCAPE)) {
    contextKeyConsume(ctx, KEY_ESCAPE);
    // Escape puts back the colour from when the popup opened and reports a change only if there is
    // something to undo.
    if (memcmp(color, &p->opening, sizeof *color) != 0) {
      *color = p->opening;
      result = 1;
    }
    popup_close(ctx, p, s);
  } else if (contextKeyPressed(ctx, KEY_ENTER)) {
    contextKeyConsume(ctx, KEY_ENTER);
    popup_close(ctx, p, s);
  } else {
    // Staying open has to be renewed each frame: the shown flag, the overlay area and the deferred
    // draw are all set here. The closing branches skip this, so a popup is not drawn on the frame
    // it closes.
    p->lastColor = *color;
    p->shown = 1;
    contextPopupOpen(ctx, s);
    contextOverlayAdd(ctx, p->rect.x, p->rect.y, p->rect.w, p->rect.h);
    addDeferredDraw(ctx, 2, colorPopupDraw, p);
  }
  return result;
}

static void draw_swatch(Context *ctx, const Color *color, float x, float y, float h, int open, int hovered) {
  Renderer *r = controlRenderer(ctx);
  if (!r) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  static int hover = -2, selected = -2, border = -2;
  // Clamped for display only; the caller's colour keeps its out-of-range values.
  Color c{unit(color->r), unit(color->g), unit(color->b), unit(color->a)};
  if (c.a < 1) {
    PickerColors pc = picker_colors(ctx);
    checker(ctx, r, pc, x, y, h, h);
  }
  drawRect(r, x, y, h, h, &c);
  const Color *edge = open      ? controlColorNamed(ctx, "palette.swatch_selected", &selected)
                      : hovered ? controlColorNamed(ctx, "palette.swatch_hover", &hover)
                                : controlColorNamed(ctx, "textbox.border", &border);
  drawRoundRectOutline(r, x, y, h, h, m->rounding * 0.5f, edge, m->border_width);
}

// Draws the swatch, opens or closes the shared popup on a click, and returns 1 when the popup or
// the hex box changed *color. Ids and popup ownership both rest on the address of *s, so it must
// stay in place while in use.
int colorButton(Context *ctx, ColorButtonState *s, Color *color, int flags, float width) {
  if (!ctx || !s || !color) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  uint32_t id = contextIdFromPointer(s);
  float h = field_height(ctx), x = ctx->cursorX, y = ctx->cursorY;
  float w = width > 0 ? width : ((flags & PICKER_HEX) ? m->textbox_width : h);
  float itemW = fmaxf(h, w);
  int result = 0, hovered = 0;
  ColorPopup *p = colorPopupFor(ctx);
  if (!ctx->measurePass) {
    hovered = controlHit(ctx, x, y, h, h, id);
    // A click is a release over the swatch that was also pressed there. A drag inside the popup
    // uses this same id, so without the drag test, letting go over the swatch would count as a
    // click and close the popup.
    if (p && hovered && ctx->activeId == id && (ctx->released & 1) && !ctx->touchMoved && !p->picker.drag) {
      if (p->owner == s) {
        popup_close(ctx, p, s);
      } else {
        p->owner = s;
        p->opening = *color;
        // Wiping the picker clears valid, so the new colour is loaded whole and no hue lingers
        // from the button that used the popup before.
        memset(&p->picker, 0, sizeof p->picker);
        colorPickerSetRgb(&p->picker, color);
      }
    }
    // During a popup drag the id is left for colorPickerInput to clear on the same release.
    if ((ctx->released & 1) && ctx->activeId == id && !(p && p->picker.drag)) ctx->activeId = 0;
  }
  // Worked out afresh from owner each frame, so a button whose popup was taken over or closed
  // elsewhere drops its open look by itself.
  s->open = p && p->owner == s;
  if (s->open) result = popup_frame(ctx, p, s, color, flags, x, y, h);
  draw_swatch(ctx, color, x, y, h, s->open, hovered);
  // The hex box appears only if more than 24 units remain beside the swatch.
  if ((flags & PICKER_HEX) && itemW > h + m->spacing[0] + 24) {
    int alpha = (flags & PICKER_ALPHA) != 0;
    if (!contextIsFocused(ctx, id)) colorFormatHex(s->hexText, sizeof s->hexText, color, alpha);
    int focused = at_cursor(ctx, x + h + m->spacing[0], y, [&] {
      return textBox(ctx, &s->hexField, s->hexText, (int)sizeof s->hexText, itemW - h - m->spacing[0]);
    });
    Color c;
    // Typed text goes straight into *color; an open popup picks it up through follow_caller on its
    // next frame.
    if (focused && colorParseHex(s->hexText, &c)) {
      if (!alpha) c.a = color->a;
      if (memcmp(&c, color, sizeof c) != 0) {
        *color = c;
        result = 1;
      }
    }
  }
  // Only the swatch and hex box take layout room; the popup floats above and moves nothing.
  contextAdvance(ctx, itemW, h, controlGap(ctx));
  return result;
}

// ---- Context seam --------------------------------------------------------------------------

static int seam_is_open(const ColorPopupState *p) { return p && p->owner; }
static int seam_take_kept(ColorPopupState *p) { return p ? controlTakeFlag(&p->shown) : 0; }
// There is no button state to reset here; clearing owner is enough, as colorButton derives open
// from it.
static void seam_close(ColorPopupState *p) {
  if (!p) return;
  p->owner = nullptr;
  p->picker.drag = 0;
}
static void seam_free(ColorPopupState *p) { free(p); }

// Fills only the empty slots, so calling it again changes nothing and hooks already set stay in
// place.
void colorPopupInstall(void) {
  if (!colorPopupApi.isOpen) colorPopupApi.isOpen = seam_is_open;
  if (!colorPopupApi.takeKept) colorPopupApi.takeKept = seam_take_kept;
  if (!colorPopupApi.close) colorPopupApi.close = seam_close;
  if (!colorPopupApi.free) colorPopupApi.free = seam_free;
}
