// Pages: the status line and the launcher's shared text helpers.
#include "pages/ui.h"

#include <stdio.h>
#include <string.h>

#include "controls/control.h"
#include "ui/layout.h"
#include "core/log.h"
#include "core/string_util.h"
#include "gpu/shapes.h"
#include "nelvo.h"
#include "ui/theme.h"

// The smaller of the text's own length and maxBytes goes to utf8WholeLength, so the scan stays
// inside the text and a half character at the end is dropped even when the text is already short
// enough.
void uiCutUtf8(char *text, size_t maxBytes) {
  size_t n = strlen(text);
  text[utf8WholeLength(text, n < maxBytes ? n : maxBytes)] = 0;
}

// One pass over the format copies one piece per step: a single format byte, or the whole of arg
// for "%s". The pieces are copied as bytes and not scanned again, so a percent sign inside arg
// comes out unchanged.
int uiFormatText(char *out, size_t size, const char *format, const char *arg) {
  if (!out || size == 0) return 0;
  if (!arg) arg = "";
  size_t n = 0, argLen = strlen(arg);
  int cut = 0;
  for (const char *p = format ? format : ""; *p && !cut; p++) {
    const char *piece = p;
    size_t len = 1;
    // Looking at p[1] stays in bounds because p[0] is not the terminator here. The extra p++ in
    // both branches, added to the loop's own, steps over the two-byte sequence.
    if (p[0] == '%' && p[1] == 's') {
      piece = arg;
      len = argLen;
      p++;
    } else if (p[0] == '%' && p[1] == '%') {
      p++;
    }
    // Using >= keeps one byte for the terminator, and n never passes size - 1, so the subtraction
    // cannot wrap. With size 8, n 5 and a 4-byte piece, len becomes 2, n ends at 7 and out[7]
    // takes the 0.
    if (n + len >= size) {
      len = size - 1 - n;
      cut = 1;
    }
    memcpy(out + n, piece, len);
    n += len;
  }
  if (cut) n = utf8WholeLength(out, n);  // a last character that did not fit whole goes
  out[n] = 0;
  return (int)n;
}

void statusSet(Launcher *l, unsigned index, const char *arg) {
  // The index is unsigned, so a negative value passed by a caller wraps to a large one and is
  // refused by this same test.
  if (!l || index >= (unsigned)UI_TEXT_COUNT) return;
  char text[sizeof l->status];
  uiFormatText(text, sizeof text, uiTexts[index], arg);
  launcherStatusSet(l, text);
}

void statusWarnSet(Launcher *l, unsigned index, const char *arg) {
  // statusSet does not report a refused index, so the check is repeated here. Without it a bad
  // index would leave the old line in place and still mark it as a warning.
  if (!l || index >= (unsigned)UI_TEXT_COUNT) return;
  statusSet(l, index, arg);
  l->statusWarn = 1;
}

// ---- Faces and colours

namespace {
// Entries 0 to count - 1 are in use without gaps: uiFontsGet appends at the end and uiFontsRemove
// fills the hole with the last entry.
UiFontTable g_fonts;
// Starting values in the field order of UiColors, so drawing works before the first uiColorsLoad.
// That function also falls back on text and textDim from here when the context has no matching
// colour slot.
UiColors g_colors = {{0.48f, 0.76f, 0.31f, 1}, {0.48f, 0.76f, 0.31f, 1}, {0.84f, 0.84f, 0.86f, 1},
                     {0.54f, 0.54f, 0.59f, 1}, {0.03f, 0.03f, 0.04f, 1}, {0.94f, 0.77f, 0.19f, 1}};

// How uiFontsEnsure loads a face: a file path wins, then a non-zero themeFace, and with neither
// the default text font is loaded at the given size.
struct FaceRow {
  const char *file;  // null: a theme face
  int themeFace;     // 0 the default text font, 1 bold, 4 mono
  float size;        // times e
};
// The rows are indexed by UiFace, so their order must follow that enum. The size in the last row
// is not used, because uiFontsEnsure works out the mono size with its own formula.
const FaceRow kFaces[UI_FACE_COUNT] = {
    {"themes/velvet2/fonts/Oswald-Bold.ttf", 0, 2.79f},     {"themes/velvet2/fonts/Oswald-Medium.ttf", 0, 1.3f},
    {"themes/velvet2/fonts/Oswald-Medium.ttf", 0, 0.95f},   {"themes/velvet2/fonts/Oswald-SemiBold.ttf", 0, 1.25f},
    {nullptr, 1, 1.0f}, {nullptr, 1, 1.75f}, {nullptr, 0, 0.86f}, {nullptr, 0, 0.74f}, {nullptr, 0, 1.07f},
    {nullptr, 4, 1.07f},
};
}  // namespace

UiFontTable *uiFontTable(void) { return &g_fonts; }

// Clearing faces[0] along with the sizes is what makes the next uiFontsEnsure build the set again.
// Font pointers taken from uiFace earlier must not be used after this.
void uiFontsFree(UiFontSet *set) {
  if (!set) return;
  for (Font *&f : set->faces) {
    fontDestroy(f);
    f = nullptr;
  }
  set->base = 0;
  set->scale = 0;
}

Font *uiFontsEnsure(Context *ctx, UiFontSet *set) {
  Font *main = contextFont(ctx);
  if (!set || !ctx) return main;
  float base = fontLineHeight(main), scale = contextScale(ctx);
  // faces[0] stands for "already built". Exact float comparison works because base and scale were
  // stored unchanged from the same two calls.
  if (set->faces[0] && base == set->base && scale == set->scale) return main;
  uiFontsFree(set);
  // e is the main font's line height in scaled pixels. With base 16 and scale 1.5 it is 24, so the
  // hero face loads at 2.79 * 24 = 66.96.
  float e = base * scale;
  for (int i = 0; i < UI_FACE_COUNT; i++) {
    const FaceRow &row = kFaces[i];
    // The mono size loses 2 logical pixels before scaling, which a plain factor of e cannot
    // express: base 16 and scale 1.5 give (17.12 - 2) * 1.5 = 22.68.
    float px = i == UI_FACE_MONO ? (1.07f * base - 2.0f) * scale : row.size * e;
    // Written as a negation so that NaN is skipped as well as zero and negative sizes. The face
    // then stays null and uiFace falls back to the main font.
    if (!(px > 0.0f)) continue;
    if (row.file) set->faces[i] = contextFontLoad(ctx, row.file, px);
    else if (row.themeFace) set->faces[i] = contextFontFace(ctx, row.themeFace, px);
    else set->faces[i] = contextFontLoad(ctx, nullptr, px);
  }
  set->base = base;
  set->scale = scale;
  return main;
}

// The faces are checked on each call, so a changed scale or main font takes effect at the next
// uiFace without a separate notification.
UiFontSet *uiFontsGet(Context *ctx) {
  if (!ctx) return nullptr;
  UiFontSet *set = nullptr;
  for (int i = 0; i < g_fonts.count && !set; i++)
    if (g_fonts.sets[i].window == ctx) set = &g_fonts.sets[i];
  if (!set) {
    if (g_fonts.count >= UI_FONT_SETS) return nullptr;
    set = &g_fonts.sets[g_fonts.count++];
    // The faces must be null before uiFontsEnsure runs, because it first passes whatever is in the
    // slot to uiFontsFree.
    memset(set, 0, sizeof *set);
    set->window = ctx;
  }
  uiFontsEnsure(ctx, set);
  return set;
}

void uiFontsRemove(Context *ctx) {
  for (int i = 0; i < g_fonts.count; i++) {
    if (g_fonts.sets[i].window != ctx) continue;
    uiFontsFree(&g_fonts.sets[i]);
    // The struct copy hands the last entry's font pointers to this slot. The old slot is then
    // zeroed and not freed, since the fonts now belong here. When the removed entry is itself the
    // last, it is copied onto itself and then cleared. A UiFontSet pointer held from before may
    // afterwards refer to another window's set or to an empty one.
    g_fonts.sets[i] = g_fonts.sets[g_fonts.count - 1];
    memset(&g_fonts.sets[g_fonts.count - 1], 0, sizeof(UiFontSet));
    g_fonts.count--;
    return;
  }
}

Font *uiFace(Context *ctx, int face) {
  UiFontSet *set = uiFontsGet(ctx);
  Font *f = set && face >= 0 && face < UI_FACE_COUNT ? set->faces[face] : nullptr;
  return f ? f : contextFont(ctx);
}

const UiColors *uiColors(void) { return &g_colors; }

// The colours are shared by all windows, so the context loaded last decides them for each one.
void uiColorsLoad(Context *ctx) {
  const Color green = {0.48f, 0.76f, 0.31f, 1}, surface = {0.03f, 0.03f, 0.04f, 1}, amber = {0.94f, 0.77f, 0.19f, 1};
  Theme *theme = contextTheme(ctx);
  const ColorSlot *slots = contextColorSlots(ctx);
  int textSlot = themeColorSlotIndex("label.text"), captionSlot = themeColorSlotIndex("label.caption");
  // Without a label slot the present value is kept, so a colour from an earlier theme can carry
  // over. Both fallbacks are copied into locals before the loop below overwrites g_colors.
  Color text = slots && textSlot >= 0 ? slots[textSlot].color : g_colors.text;
  Color dim = slots && captionSlot >= 0 ? slots[captionSlot].color : g_colors.textDim;
  struct Named {
    const char *name;
    Color *out;
    Color fallback;
  } rows[] = {{"accent", &g_colors.accent, green},
              {"highlight", &g_colors.highlight, green},
              {"text", &g_colors.text, text},
              {"text_dim", &g_colors.textDim, dim},
              {"surface", &g_colors.surface, surface},
              {"warn", &g_colors.warning, amber}};
  for (const Named &n : rows) {
    // A null theme gives -1 for each name, which puts the fallback in all six colours.
    int i = theme ? themePaletteFind(theme, n.name) : -1;
    *n.out = i >= 0 ? theme->palette[i].color : n.fallback;
  }
}

// Only a to z are changed, independent of the locale: "anna" gives 'A' and "7up" gives '7'. A
// first byte of 0x80 or more belongs to a multi-byte character and gives 0.
char uiInitial(const char *name) {
  if (!name || !name[0] || (unsigned char)name[0] >= 0x80) return 0;
  char c = name[0];
  return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

void uiInitialsTile(Context *ctx, const char *name, const Rect *rect) {
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  if (!r) return;
  const Color tile = {1, 1, 1, 0.08f};
  drawRect(r, rect->x, rect->y, rect->w, rect->h, &tile);
  char letter[2] = {uiInitial(name), 0};
  // With no usable initial the plain tile remains as the placeholder.
  if (!letter[0]) return;
  Font *f = uiFace(ctx, UI_FACE_INITIAL);
  float w = fontTextWidth(f, letter), h = fontLineHeight(f);
  fontDrawText(r, f, letter, rect->x + (rect->w - w) / 2, rect->y + (rect->h - h) / 2, &g_colors.highlight);
}

// Too many names for UI_SKIN_COUNT fail to compile, but too few leave null entries at the end, so
// the count must change together with the list.
const char *const uiSkinNames[UI_SKIN_COUNT] = {
    "vq_backdrop",      "vq_topbar",          "vq_nav",           "vq_avatar",          "vq_avatar_hidden",
    "vq_avatar_away",   "vq_avatar_busy",     "vq_avatar_dot",    "vq_avatar_dot_hidden", "vq_avatar_dot_away",
    "vq_avatar_dot_busy", "vq_button",        "vq_play",          "vq_row",             "vq_glass",
    "vq_hero",          "vq_toast",
};

// ---- Widgets

Color uiDim(const Color *c, float factor) { return Color{c->r, c->g, c->b, c->a * factor}; }

// Shared by the button widgets. It runs the click logic and returns the state for controlSkin: the
// disabled value alone, or just the hovered and active bits, with other state bits masked out.
static int uiButtonState(Context *ctx, const char *label, const Rect *rect, int enabled, int *clicked) {
  ControlState st = {};
  uint32_t id = contextMakeId(ctx, label);
  *clicked = controlClick(ctx, id, rect, enabled, 0, &st) && enabled;
  if (!enabled) return CONTROL_DISABLED;
  return st.state & (CONTROL_HOVERED | CONTROL_ACTIVE);
}

int uiSkinButton(Context *ctx, const char *skin, const char *label, const Rect *rect, const Color *textColor,
                 int enabled, int caption) {
  int clicked = 0;
  char upper[256];
  if (caption) {
    utf8Upper(label, upper, sizeof upper);
    contextSetHitLabel(ctx, upper);  // a caption shows in capitals
  }
  int state = uiButtonState(ctx, label, rect, enabled, &clicked);
  controlSkin(ctx, skin, rect->x, rect->y, rect->w, rect->h, state, 0);
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  // The click was settled before any drawing, so it is still returned when there is no renderer
  // for this area.
  if (!r) return clicked;
  Color dim = uiDim(&g_colors.textDim, 0.5f);
  const Color *color = enabled ? textColor : &dim;
  // Leaves 8 pixels on each side of the text; a button 180 wide has room for 164.
  float room = rect->w - 16;
  if (caption) {
    Font *f = uiFace(ctx, UI_FACE_INITIAL);
    float w = fontTextWidthTracked(f, upper, 1.0f, 1.6f);
    // Capitals that are too wide are not shortened. Control falls through to the bold face below,
    // which shows the label in its own case and cuts it there if needed.
    if (w <= room) {
      fontDrawTracked(r, f, upper, rect->x + (rect->w - w) / 2, fontCenterY(f, rect->y, rect->h), 1.0f, 1.6f, color);
      return clicked;
    }
  }
  Font *f = uiFace(ctx, UI_FACE_BOLD);
  char fit[256];
  float w = fontFitEllipsis(f, label, 1.0f, room, fit, sizeof fit);
  fontDrawText(r, f, fit, rect->x + (rect->w - w) / 2, fontCenterY(f, rect->y, rect->h), color);
  // The fitted text differs from the label when it was cut, so the tooltip appears just where part
  // of the label is hidden.
  if ((state & CONTROL_HOVERED) && strcmp(fit, label) != 0) contextTooltip(ctx, label);
  return clicked;
}

// The column begun here is still open on return, so the caller has to end it. popupClosed is
// written without a check and must not be null, while body may be. A body 400 wide gives a column
// of 368.
float uiDialogColumnBegin(Context *ctx, int *popupClosed, Rect *body) {
  *popupClosed = contextPopupJustClosed(ctx);
  if (contextPopupActive(ctx)) contextPopupDismiss(ctx);
  Rect r = dialogBodyRect(ctx);
  const float pad = 16;
  float width = r.w - 2 * pad;
  contextSetCursorX(ctx, r.x + pad);
  contextSetCursorY(ctx, r.y + pad);
  containerBeginColumn(ctx);
  containerSetWidth(ctx, width);
  if (body) *body = r;
  return width;
}

void uiProgressButton(Context *ctx, const Rect *rect, float fraction, const char *label) {
  controlSkin(ctx, "vq_button", rect->x, rect->y, rect->w, rect->h, 0, 0);
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  if (!r) return;
  // The negated test also turns NaN into 0, which a plain "less than 0" would let through.
  if (!(fraction >= 0.0f)) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  Color fill = g_colors.accent;
  fill.a = 0.4f;
  if (fraction > 0.0f) drawRect(r, rect->x, rect->y, fraction * rect->w, rect->h, &fill);
  char left[160] = "";
  // The label is split at its first tab: "Setup\t42%" gives "Setup" on the left and "42%" on the
  // right. Without a tab the whole label is the left part.
  const char *tab = strchr(label ? label : "", '\t');
  const char *right = tab ? tab + 1 : "";
  size_t n = tab ? (size_t)(tab - label) : strlen(label ? label : "");
  if (n > sizeof left - 1) n = sizeof left - 1;
  if (label) memcpy(left, label, n);
  left[n] = 0;
  // The byte limit above may have split a character, and this removes the broken rest.
  uiCutUtf8(left, n);
  Font *f = uiFace(ctx, UI_FACE_SMALL);
  float rw = right[0] ? fontTextWidth(f, right) : 0.0f;
  float blank = left[0] && right[0] ? fontTextWidth(f, " ") : 0.0f;
  char fit[160];
  // Only the left part is shortened; the right part and the blank get their room first, with 6
  // pixels kept at each side. For a width of 300, a right part of 40 and a blank of 4, the left
  // part may take 244.
  float lw = fontFitEllipsis(f, left, 1.0f, rect->w - 12 - rw - blank, fit, sizeof fit);
  // Left part, blank and right part are centred together as one line.
  float x = rect->x + (rect->w - lw - blank - rw) / 2, y = fontCenterY(f, rect->y, rect->h);
  fontDrawText(r, f, fit, x, y, &g_colors.text);
  if (right[0]) fontDrawText(r, f, right, x + lw + blank, y, &g_colors.text);
}

int uiSmallButton(Context *ctx, const char *label, const Rect *rect, int direction, int enabled) {
  int clicked = 0;
  int state = uiButtonState(ctx, label, rect, enabled, &clicked);
  controlSkin(ctx, "vq_button", rect->x, rect->y, rect->w, rect->h, state, 0);
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  if (!r) return clicked;
  Color dim = uiDim(&g_colors.textDim, 0.5f);
  const Color *c = enabled ? &g_colors.text : &dim;
  float cx = rect->x + rect->w / 2, cy = rect->y + rect->h / 2, s = rect->h * 0.16f;
  // The sign of t decides which way the tip points. At height 25, s is 4 and t is 2, so direction
  // 1 runs from (cx - 2, cy - 4) to the tip at (cx + 2, cy) and back to (cx - 2, cy + 4).
  float t = direction > 0 ? s / 2 : -s / 2;
  if (direction == 2 || direction == -2) {
    t = direction == 2 ? s / 2 : -s / 2;
    // The vertical chevrons swap the roles of the axes: with s 4 and t 2, direction 2 starts at
    // (cx - 4, cy - 2) and has its tip at (cx, cy + 2), below the centre since y grows downwards.
    drawLine(r, cx - s, cy - t, cx, cy + t, 2, c);
    drawLine(r, cx, cy + t, cx + s, cy - t, 2, c);
  } else {
    drawLine(r, cx - t, cy - s, cx + t, cy, 2, c);
    drawLine(r, cx + t, cy, cx - t, cy + s, 2, c);
  }
  return clicked;
}

void uiHeading(Context *ctx, float x, float y, float width, const char *text) {
  Renderer *r = controlRendererFor(ctx, x, y, width, 20);
  if (!r) return;
  const Color band = {0.06f, 0.06f, 0.08f, 0.96f}, line = {1, 1, 1, 0.09f};
  drawRect(r, x, y, width, 20, &band);
  // A line of thickness 1 centred on y + 19.5 covers exactly the last pixel row of the 20-high
  // band.
  drawLine(r, x, y + 19.5f, x + width, y + 19.5f, 1, &line);
  float pad = controlMetrics(ctx)->padding[0];
  Font *f = uiFace(ctx, UI_FACE_SMALL);
  char fit[256];
  // The 3.2 paddings are the left and right insets of 1.6 each. With a padding of 10 and a width
  // of 200, the text starts 16 in and may be 168 wide.
  fontFitEllipsis(f, text, 1.0f, width - 3.2f * pad, fit, sizeof fit);
  fontDrawText(r, f, fit, x + 1.6f * pad, fontCenterY(f, y, 20), &g_colors.textDim);
}

void uiLabel(Context *ctx, const char *text, float x, float y, float maxWidth) {
  Renderer *r = controlRendererFor(ctx, x, y, maxWidth, 48);
  if (!r) return;
  Font *f = uiFace(ctx, UI_FACE_TAB);
  char fit[320], upper[256];
  fontFitEllipsis(f, text, 1.0f, maxWidth, fit, sizeof fit);
  utf8Upper(fit, upper, sizeof upper);
  fontDrawTracked(r, f, upper, x, fontCenterY(f, y, 48), 1.0f, 1.4f, &g_colors.text);
}

int uiArrowButton(Context *ctx, const char *label, const Rect *rect, int direction, int enabled) {
  int clicked = 0;
  int state = uiButtonState(ctx, label, rect, enabled, &clicked);
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  if (!r) return clicked;
  Color c = g_colors.text;
  if (enabled && (state & CONTROL_HOVERED)) {
    const Color box = {1, 1, 1, 0.06f};
    drawRoundRect(r, rect->x, rect->y, rect->w, rect->h, 6, &box);
    c = g_colors.highlight;
  } else if (!enabled) {
    c = uiDim(&g_colors.text, 0.18f);
  }
  float cx = rect->x + rect->w / 2, cy = rect->y + rect->h / 2, f = rect->h * 0.22f;
  // Half the chevron's depth, signed by direction: a height of 50 gives f = 11 and g = 3.025
  // either way. Direction 0 points right here, while uiSmallButton draws it pointing left.
  float g = (direction < 0 ? -1.0f : 1.0f) * 0.55f * f / 2;
  drawLine(r, cx - g, cy - f, cx + g, cy, 3, &c);
  drawLine(r, cx + g, cy, cx - g, cy + f, 3, &c);
  return clicked;
}

// uv holds left, top, right, bottom. It is set to the full texture first, so sizes that cannot be
// divided, NaN included, leave a usable result.
void uiCropUv(float tw, float th, float w, float h, float uv[4]) {
  uv[0] = 0, uv[1] = 0, uv[2] = 1, uv[3] = 1;
  if (!(tw >= 1) || !(th >= 1) || !(w > 0) || !(h > 0)) return;
  float ta = tw / th, ra = w / h;
  if (ta > ra) {
    // The texture is wider than the target, so equal strips go from its left and right: 200 x 100
    // into a square gives ra / ta = 0.5 and a range of 0.25 to 0.75.
    uv[0] = (1 - ra / ta) / 2;
    uv[2] = uv[0] + ra / ta;
  } else {
    // The texture is taller than the target, so top and bottom are cut: 100 x 200 into a square
    // keeps 0.25 to 0.75 of the height.
    uv[1] = (1 - ta / ra) / 2;
    uv[3] = uv[1] + ta / ra;
  }
}

void uiImageFit(Context *ctx, Launcher *l, const char *address, const char *name, const Rect *rect) {
  Texture *t = address && address[0] ? imageGetAt(&l->images, address, IMAGE_AVATAR, 0) : nullptr;
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  if (t && r) {
    // A texture without a size draws nothing at all, not even the initials tile.
    if (t->width < 1 || t->height < 1) return;
    float uv[4];
    uiCropUv((float)t->width, (float)t->height, rect->w, rect->h, uv);
    const Color white = {1, 1, 1, 1};
    drawTexture(r, rect->x, rect->y, rect->w, rect->h, t, &white, uv[0], uv[1], uv[2], uv[3]);
    return;
  }
  uiInitialsTile(ctx, name, rect);
}

void uiCoverFit(Renderer *r, const Texture *t, const Rect *rect) {
  if (!r || !t || t->width < 1 || t->height < 1 || !(rect->w > 0) || !(rect->h > 0)) return;
  float tw = (float)t->width, th = (float)t->height;
  // Compares the two aspects; 1 means the same shape. A 600 x 900 cover in a 100 x 140 area gives
  // 0.667 / 0.714 = 0.93 and is cropped, while a 460 x 215 one in 100 x 150 gives about 3.2 and is
  // shown whole.
  float ratio = (tw / th) / (rect->w / rect->h);
  const Color white = {1, 1, 1, 1};
  if (ratio > 0.8f && ratio < 1.25f) {
    float uv[4];
    uiCropUv(tw, th, rect->w, rect->h, uv);
    drawTexture(r, rect->x, rect->y, rect->w, rect->h, t, &white, uv[0], uv[1], uv[2], uv[3]);
    return;
  }
  // The smaller factor makes both sides fit. For 460 x 215 in 100 x 150 it is 100 / 460 = 0.217,
  // so the picture is 100 x 46.7 with equal free bands above and below.
  float k = rect->w / tw < rect->h / th ? rect->w / tw : rect->h / th;
  float w = tw * k, h = th * k;
  drawTexture(r, rect->x + (rect->w - w) / 2, rect->y + (rect->h - h) / 2, w, h, t, &white, 0, 0, 1, 1);
}

void uiCapitalize(const char *text, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!text || !text[0]) return;
  snprintf(out, size, "%s", text);
  if (strlen(text) >= size) {  // cut at a character start
    // snprintf cuts by bytes and may split a character, so the end moves back to a character
    // start. If not even the first character fits, the result is empty and the function stops
    // before reading a lead byte.
    out[utf8Boundary(text, size - 1)] = 0;
    if (!out[0]) return;
  }
  unsigned char lead = (unsigned char)out[0];
  // The lead byte tells how many bytes the first character has: 0xC3, for example, lies below 0xE0
  // and gives 2. The clamp below keeps a malformed, too short text from being read past its end.
  size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4, len = strlen(out);
  if (n > len) n = len;
  char first[8] = {0}, upper[16];
  memcpy(first, out, n);
  int m = utf8Upper(first, upper, sizeof upper);
  // The capital is written over the original in place, so it must have the same byte length.
  // Otherwise the rest of the text would have to move, and the character stays as it was.
  if (m == (int)n) memcpy(out, upper, n);
}

void libraryRetryPanel(Context *ctx, Launcher *l, const Rect *rect, const char *message, const char *detail) {
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  const ThemeMetrics *m = controlMetrics(ctx);
  // y1 lies below a 20-high strip, the height uiHeading draws, plus three vertical spacings.
  float px = m->padding[0], y1 = rect->y + 20 + 3 * m->spacing[1], x = rect->x + 1.6f * px;
  if (r) {
    Font *f = uiFace(ctx, UI_FACE_BOLD);
    fontDrawText(r, f, message, x, fontCenterY(f, y1, 24), &g_colors.text);
  }
  // Stays 0 without a detail text, so the retry button moves up: it starts 42 below y1, or 82
  // below with a detail 40 high.
  float hd = 0;
  if (detail && detail[0] && r) {
    Font *f = uiFace(ctx, UI_FACE_SMALL);
    float wd = 0, ww = rect->w - 3.2f * px;
    fontWrapSize(f, detail, ww, &wd, &hd);
    fontDrawWrapped(r, f, detail, x, y1 + 30, ww, hd, 0, 0, &g_colors.textDim);
  }
  if (l->catalog.loadState != CATALOG_CHECK_FAILED) return;
  Rect retry = {x, y1 + 42 + hd, 180, 42};
  if (uiSkinButton(ctx, "vq_button", uiText(UI_GAMES_RETRY), &retry, &g_colors.text, 1, 0)) {
    // The state is tested again right before the write, so a loaded catalogue is not set back. The
    // sync request below is made either way.
    if (l->catalog.loadState != CATALOG_LOADED) l->catalog.loadState = 1;
    l->catalog.syncDue = 1;
  }
}

void uiTextDraw(Context *ctx, int face, const char *text, float x, float y, float height, const Color *color) {
  Font *f = uiFace(ctx, face);
  // The text is measured first because the renderer is requested for exactly the box it will
  // cover.
  Renderer *r = controlRendererFor(ctx, x, y, fontTextWidth(f, text), height);
  if (r) fontDrawText(r, f, text, x, fontCenterY(f, y, height), color);
}

void uiBadgeDraw(Context *ctx, int count, const Rect *rect) {
  if (count < 1) return;
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  if (!r) return;
  char text[16];
  if (count >= 100) snprintf(text, sizeof text, "99+");
  else snprintf(text, sizeof text, "%d", count);
  Font *f = uiFace(ctx, UI_FACE_SMALL);
  float tw = fontTextWidth(f, text);
  // The pill is the text plus 6 pixels on each side, but no wider than rect.
  float pw = rect->w < tw + 12 ? rect->w : tw + 12;
  // The pill is centred in height but sits against the right edge of rect: a text 20 wide in a
  // rect 40 wide gives a pill of 32 that starts 8 in.
  float x = rect->x + rect->w - pw, y = rect->y + (rect->h - 20) / 2;
  drawRoundRect(r, x, y, pw, 20, 10, &g_colors.accent);
  fontDrawText(r, f, text, x + (pw - tw) / 2, fontCenterY(f, y, 20), &g_colors.surface);
}

// ---- Icons

void uiVectorIcon(Renderer *r, int kind, float x, float y, float s, const Color *color) {
  // A null colour stops all kinds, including the alert icon, which does not use it.
  if (!r || !(s > 0) || !color) return;
  float h = s / 2;
  static const Color kWhite = {1, 1, 1, 1}, kAlertRed = {0.86f, 0.27f, 0.23f, 1};
  if (kind == UI_ICON_FLAG) {
    drawLine(r, x - 0.6f * h, y - h, x - 0.6f * h, y + h, 0.12f * s, color);
    // A triangle with its upright edge on the upper part of the pole and its tip to the right. For
    // s = 20 the pole is 6 left of the centre and the tip 8 right of it.
    const float flag[6] = {x - 0.6f * h, y - h, x + 0.8f * h, y - 0.55f * h, x - 0.6f * h, y - 0.1f * h};
    drawPolygon(r, flag, 3, color);
  } else if (kind == UI_ICON_CHECK) {
    // Both strokes share the elbow at (x - 0.15 h, y + 0.55 h); move it in both calls or the tick
    // breaks apart.
    drawLine(r, x - 0.7f * h, y, x - 0.15f * h, y + 0.55f * h, 0.13f * s, color);
    drawLine(r, x - 0.15f * h, y + 0.55f * h, x + 0.75f * h, y - 0.5f * h, 0.13f * s, color);
  } else if (kind == UI_ICON_ALERT) {
    drawCircle(r, x, y, h, &kAlertRed);
    drawLine(r, x, y - 0.55f * h, x, y + 0.1f * h, 0.14f * s, &kWhite);
    drawCircle(r, x, y + 0.45f * h, 0.08f * s, &kWhite);
  } else {
    // mid is the radius at the middle of the ring's thickness, where the arrow head is placed. For
    // s = 20 the ring is 2.6 thick, mid is 8.7 and t is 6.
    float ring = 0.13f * s, mid = h - ring / 2, t = 0.3f * s;
    drawArc(r, x, y, h - ring, h, 0.35f, 5.2f, color);
    // The arrow head at the arc's end (angle 0.35 + 5.2): its tip along the turn, its base across the ring.
    const float c = 0.7430462f, sn = -0.66924006f;
    // c and sn are the cosine and sine of 5.55 written out, so a change to the arc's angles needs
    // new values here. (tx, ty) is that radius direction turned by a quarter, pointing the way the
    // angle grows.
    float px = x + c * mid, py = y + sn * mid, tx = -sn, ty = c;
    // For s = 20 the tip lies 4.5 past the arc's end and the base reaches 4.8 to each side of the
    // ring's middle, wider than the ring itself.
    const float head[6] = {px + tx * 0.75f * t, py + ty * 0.75f * t, px + c * t / 2 * 1.6f, py + sn * t / 2 * 1.6f,
                           px - c * t / 2 * 1.6f, py - sn * t / 2 * 1.6f};
    drawPolygon(r, head, 3, color);
  }
}

int gamePageIconButton(Context *ctx, const char *label, const Rect *rect, int icon, const char *tooltip, int enabled) {
  int clicked = 0;
  int state = uiButtonState(ctx, label, rect, enabled, &clicked);
  controlSkin(ctx, "vq_button", rect->x, rect->y, rect->w, rect->h, state, 0);
  // The tooltip does not depend on enabled, so a disabled button can still explain itself while
  // hovered.
  if (tooltip && controlHovered(ctx, label)) contextTooltip(ctx, tooltip);
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  if (r)
    uiVectorIcon(r, icon, rect->x + rect->w / 2, rect->y + rect->h / 2, 0.46f * rect->h,
                 enabled ? &g_colors.text : &g_colors.textDim);
  return clicked;
}

void uiCaptionValue(Context *ctx, const char *caption, const char *value, float x, float y, float h) {
  Renderer *r = controlRendererFor(ctx, x, y, 160, h);
  if (!r) return;
  char upper[256];
  utf8Upper(caption ? caption : "", upper, sizeof upper);
  Font *f = uiFace(ctx, UI_FACE_SMALL), *main = contextFont(ctx);
  // Each text is centred in its own half: with h = 48 the caption uses y to y + 24 and the value y
  // + 24 to y + 48. A null value leaves the caption alone.
  fontDrawTracked(r, f, upper, x, fontCenterY(f, y, h / 2), 1.0f, 1.4f, &g_colors.textDim);
  if (value) fontDrawText(r, main, value, x, fontCenterY(main, y + h / 2, h / 2), &g_colors.text);
}

int uiClickArea(Context *ctx, const char *name, float x, float y, float w, float h, int *hovered) {
  ControlState st = {};
  Rect rect = {x, y, w, h};
  int clicked = controlClick(ctx, contextMakeId(ctx, name), &rect, 1, 0, &st);
  // Reduces the state bit to 0 or 1, so callers need not know the flag's value.
  if (hovered) *hovered = (st.state & CONTROL_HOVERED) != 0;
  return clicked;
}

int uiPointerIn(Context *ctx, float x, float y, float w, float h) {
  float mx = contextMouseX(ctx), my = contextMouseY(ctx);
  // The right and bottom edges do not count, so a pointer on the border of two adjoining areas is
  // in just one of them. This is a plain position test without a control id, so overlapping areas
  // can both report 1.
  return mx >= x && mx < x + w && my >= y && my < y + h && contextPointVisible(ctx, mx, my);
}

void uiCardCover(Renderer *r, Launcher *l, const GameRecord *game, const Rect *cover, int hovered) {
  if (!r) return;
  const Color back = {0, 0, 0, 0.4f};
  drawRect(r, cover->x, cover->y, cover->w, cover->h, &back);
  Texture *t = game->coverImage ? imageGetAt(&l->images, game->coverImage, IMAGE_PREVIEW, 0) : nullptr;
  // uiCoverFit draws nothing for a null texture, so the dark fill stays as the placeholder until
  // the image is there. The outline comes last so that the cover does not hide it.
  uiCoverFit(r, t, cover);
  if (hovered) drawRectOutline(r, cover->x, cover->y, cover->w, cover->h, &g_colors.accent);
}
