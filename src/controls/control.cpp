// Interaction core, colour and metric lookups, tooltip painter, small-window button row and the
// installer of the context's control seams.
#include "controls/control.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "controls/colorpicker.h"
#include "controls/contextmenu.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/skin.h"
#include "ui/theme.h"

// ---- Lookups --------------------------------------------------------------------------------

static const char *const kColorNames[CC_COUNT] = {
    "button.bg", "button.hover_bg", "button.active_bg", "button.disabled_bg", "button.border", "button.text",
    "button.disabled_text", "textbox.cursor", "tooltip.bg", "tooltip.border", "tooltip.text", "panel.edge",
    "panel.bg", "panel.header_bg", "window.title_text", "group.border", "group.title", "label.text",
    "label.heading", "label.caption", "listbox.bg", "listbox.border", "listbox.text", "listbox.row_hover",
    "listbox.row_selected", "tab.bg", "tab.active_bg", "tab.text", "tab.hover_bg", "tab.active_text",
    "tab.hover_text", "scrollbar.track_bg", "scrollbar.thumb_bg", "scrollbar.hover_thumb",
    "scrollbar.active_thumb", "splitter.bg", "splitter.hover_bg", "splitter.drag_bg", "textbox.bg",
    "textbox.text", "textbox.selection", "textbox.border", "textbox.placeholder", "checkbox.bg",
    "checkbox.check", "checkbox.text", "checkbox.hover_bg", "checkbox.active_bg", "checkbox.border",
    "checkbox.hover_border", "progress.track_bg", "progress.fill_bg", "table.bg", "table.alt_bg",
    "table.header_bg", "table.header_text", "table.text", "table.line", "table.row_selected", "combo.bg",
    "combo.text", "combo.hover_bg", "combo.active_bg", "combo.border", "combo.dropdown", "combo.selected_bg",
    "combo.disabled_bg", "combo.disabled_text", "combo.shadow", "menubar.text", "menubar.hover_bg",
    "menubar.dropdown", "menubar.border", "menubar.check", "menubar.separator", "menubar.shortcut",
    "menubar.disabled_text", "menubar.shadow", "dialog.dim_bg",
};
// Names pair with the ControlColor enum by position. This checks only the length: a name added
// without its enum value stops the build, but two swapped names would compile and exchange their
// colours.
static_assert(sizeof kColorNames / sizeof kColorNames[0] == CC_COUNT, "one slot name per control colour");

// Returns a pointer into the bound slots rather than a copy. Name lookups run once, on the first
// call, while ctx->colorSlots is read on every call, so newly bound slots apply at once.
const Color *controlColor(Context *ctx, int which) {
  static int index[CC_COUNT];
  static int resolved;
  static const Color kNone{1, 0, 1, 1};
  if (!resolved) {
    for (int i = 0; i < CC_COUNT; i++) index[i] = themeColorSlotIndex(kColorNames[i]);
    resolved = 1;
  }
  // An out-of-range constant and a name the theme does not know both end here, as opaque magenta
  // (1, 0, 1, 1) that shows up on screen.
  if (which < 0 || which >= CC_COUNT || index[which] < 0) return &kNone;
  if (ctx && ctx->colorSlots) return &ctx->colorSlots[index[which]].color;
  const Color *d = themeColorSlotDefault(index[which]);
  return d ? d : &kNone;
}

const Color *controlColorNamed(Context *ctx, const char *name, int *cache) {
  static const Color kNone{1, 0, 1, 1};
  if (!cache) return &kNone;
  // -2 means not looked up yet and -1 is a remembered miss, so a failed name is not searched
  // again. The cache holds only an index, so each name needs its own cache variable.
  if (*cache == -2) *cache = name ? themeColorSlotIndex(name) : -1;
  if (*cache < 0) return &kNone;
  if (ctx && ctx->colorSlots) return &ctx->colorSlots[*cache].color;
  const Color *d = themeColorSlotDefault(*cache);
  return d ? d : &kNone;
}

const ThemeMetrics *controlMetrics(Context *ctx) {
  if (ctx && ctx->metrics) return ctx->metrics;
  static ThemeMetrics defaults;
  static int made;
  // The metrics are copied out by value so the temporary theme can be freed straight away. made is
  // set even when themeNew returns null, so creation is tried once only.
  if (!made) {
    Theme *t = themeNew();
    if (t) {
      defaults = t->metrics;
      themeFree(t);
    }
    made = 1;
  }
  return &defaults;
}

int controlSkin(Context *ctx, const char *name, float x, float y, float w, float h, int state, float value) {
  if (!ctx || ctx->measurePass) return 0;
  SkinDraw d;
  // Zeroing first means that skin fields not assigned below reach the drawing code as 0.
  memset(&d, 0, sizeof d);
  d.rect = SkinRect{x, y, w, h};
  d.state = (uint8_t)state;
  d.value = value;
  return contextDrawSkin(ctx, name, &d);
}

float controlLineHeight(Context *ctx) { return ctx && ctx->font ? fontLineHeight(ctx->font) : 0.0f; }

float controlTextWidth(Context *ctx, const char *text) {
  return ctx && ctx->font && text && text[0] ? fontTextWidth(ctx->font, text) : 0.0f;
}

void controlText(Context *ctx, const char *text, float x, float y, const Color *color) {
  if (!ctx || !ctx->font || !ctx->renderer || !text || !text[0] || ctx->measurePass) return;
  fontDrawText(ctx->renderer, ctx->font, text, x, y, color);
}

float controlTextTop(Context *ctx, float y, float h) { return ctx && ctx->font ? fontCenterY(ctx->font, y, h) : y; }

void controlFit(Context *ctx, const char *text, float maxWidth, char *out, int outSize) {
  if (!out || outSize <= 0) return;
  // The buffer is terminated before the other checks, so a null context, font or text leaves an
  // empty string.
  out[0] = 0;
  if (!ctx || !ctx->font || !text) return;
  fontFitEllipsis(ctx->font, text, 1.0f, maxWidth, out, outSize);
}

float controlGap(Context *ctx) { return controlMetrics(ctx)->spacing[1]; }

Renderer *controlRenderer(Context *ctx) { return ctx && !ctx->measurePass ? ctx->renderer : nullptr; }

Renderer *controlRendererFor(Context *ctx, float x, float y, float w, float h) {
  Renderer *r = controlRenderer(ctx);
  // Only the innermost clip is tested, and with no clip the renderer is returned as it is.
  if (!r || r->clipDepth <= 0) return r;
  const RenderRect &c = r->clipStack[r->clipDepth - 1];
  // Touching edges count as outside: with a clip from x 0 to 100, a rectangle starting at x 100
  // gives null and one starting at 99 can pass.
  if (x >= c.x + c.w || y >= c.y + c.h || x + w <= c.x || y + h <= c.y) return nullptr;
  return r;
}

// ---- Interaction core -----------------------------------------------------------------------

static const uint64_t kTapHighlightNs = 149999999ull;  // the 150 ms touch highlight
static const int kKeySpace = ' ';

int controlInteract(Context *ctx, uint32_t id, const Rect *rect, int enabled, int selected, int mode, ControlState *out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  out->value = selected ? 1.0f : 0.0f;
  if (!ctx || !rect) return 0;
  // A measure pass leaves before focus registration, key handling and active id changes, so
  // measuring a control cannot activate it.
  if (ctx->measurePass) {
    ctx->nextHitLabel[0] = 0;
    out->state = (uint8_t)((selected ? CONTROL_ACTIVE | CONTROL_SELECTED : 0) | (enabled ? 0 : CONTROL_DISABLED));
    return 0;
  }
  // A disabled control still registers for hover but takes no focus, keys or press. hit, hovered
  // and active stay 0 from the memset.
  if (!enabled) {
    controlHover(ctx, rect->x, rect->y, rect->w, rect->h, id);
    out->state = (uint8_t)(CONTROL_DISABLED | (selected ? CONTROL_ACTIVE | CONTROL_SELECTED : 0));
    return 0;
  }
  // Focus registration and the key check come before the clip test, so a control scrolled out of
  // view can still be focused and activated by keys.
  contextFocusRegister(ctx, id);
  controlFocusVisible(ctx, id, rect);
  int activated = 0;
  // Both keys are consumed whichever was pressed, so a control handled later in the frame does not
  // act on the same press.
  if (ctx->focusId == id && (contextKeyPressed(ctx, kKeySpace) || contextKeyPressed(ctx, KEY_ENTER))) {
    contextKeyConsume(ctx, kKeySpace);
    contextKeyConsume(ctx, KEY_ENTER);
    activated = 1;
  }
  // A control clipped away entirely is not registered: its record could never be hit.
  int clipped = ctx->renderer && !controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  if (clipped) ctx->nextHitLabel[0] = 0;  // the label was this control's, not the next one's
  int hit = clipped ? 0 : controlHit(ctx, rect->x, rect->y, rect->w, rect->h, id);
  // Read after controlHit, so an active id set during that call counts in this frame, and before
  // the release below clears it, so the release frame still draws as active.
  int wasActive = ctx->activeId == id;
  int touch = ctx->pointerKind == POINTER_TOUCH;
  if (mode == 0) {
    // The release gives up the active id even when the pointer has left, so dragging off and
    // letting go cancels the click.
    if (wasActive && (ctx->released & 1)) {
      ctx->activeId = 0;
      if (hit && !(touch && ctx->touchMoved)) activated = 1;
    }
  } else if (wasActive) {
    // Press mode acts at once for a non-touch pointer, but a touch waits for its release, because
    // only then is it known whether the finger moved.
    if (!touch) {
      if (ctx->released & 1) ctx->activeId = 0;
      if ((ctx->pressed & 1) && hit) activated = 1;
    } else if (ctx->released & 1) {
      ctx->activeId = 0;
      if (hit && !ctx->touchMoved) activated = 1;
    }
  }
  int tap = 0;
  if (touch) {
    if (activated) {
      ctx->tapId = id;
      ctx->tapTime = contextClockNs();
    }
    // This also runs in the activating frame, so the highlight starts there. Each highlighted
    // frame requests another, which guarantees a later frame that draws the control without it.
    if (ctx->tapId == id && contextClockNs() - ctx->tapTime <= kTapHighlightNs) {
      tap = 1;
      ctx->redrawRequested = 1;
    }
  }
  int hovered = ctx->hoveredId == id;
  int active = wasActive || tap;
  // The skin's CONTROL_ACTIVE bit covers selected controls too, while out->active does not, so
  // callers can tell a held control from a selected one.
  out->state = (uint8_t)((hovered ? CONTROL_HOVERED : 0) | (active || selected ? CONTROL_ACTIVE : 0) |
                         (selected ? CONTROL_SELECTED : 0));
  out->hit = (uint8_t)hit;
  out->hovered = (uint8_t)hovered;
  out->active = (uint8_t)active;
  return activated;
}

int controlClick(Context *ctx, uint32_t id, const Rect *rect, int enabled, int selected, ControlState *out) {
  return controlInteract(ctx, id, rect, enabled, selected, 0, out);
}

int controlPress(Context *ctx, uint32_t id, const Rect *rect, int enabled, int selected, ControlState *out) {
  return controlInteract(ctx, id, rect, enabled, selected, 1, out);
}

float contextControlHeight(Context *ctx) {
  if (!ctx) return 0;
  return controlLineHeight(ctx) + 2 * controlMetrics(ctx)->textbox_pad_y;
}

void controlFocusVisible(Context *ctx, uint32_t id, const Rect *rect) {
  // Nothing is recorded outside a scroll area, where scrollAreaId is 0.
  if (!ctx || !rect || !id || ctx->measurePass || ctx->navFocusId != id || !ctx->scrollAreaId) return;
  ctx->navFocusArea = ctx->scrollAreaId;
  ctx->navFocusRect = *rect;
}

int controlHovered(Context *ctx, const char *label) {
  if (!ctx || !label || !label[0] || ctx->measurePass) return 0;
  return ctx->hoveredId == contextMakeId(ctx, label);
}

// ---- Nesting --------------------------------------------------------------------------------

int controlNestRefuse(ControlNest *nest, int cap) {
  // The caller adds the entry itself, since count is not changed here. With cap 2 and two entries
  // open, a third begin returns 1 and a fourth nested in it returns 2.
  if (nest->count < cap) return 0;
  return ++nest->overflow;
}

// The slot an end pops; -1 for a refused begin's end or an empty stack.
static int nest_pop(ControlNest *nest) {
  // Refused begins are the innermost, so their ends arrive first. With cap 2 and three begins, the
  // ends return -1, then slot 1, then slot 0.
  if (nest->overflow > 0) {
    nest->overflow--;
    return -1;
  }
  return nest->count > 0 ? --nest->count : -1;
}

int controlNestEnd(Context *ctx, ControlNest *nest, float *innerBottom) {
  // A null context leaves the nest's counts untouched.
  int at = ctx ? nest_pop(nest) : -1;
  if (at < 0) return -1;
  if (innerBottom) *innerBottom = ctx->extentY;
  containerPop(ctx);
  contextPopId(ctx);
  return at;
}

int controlTakeFlag(int32_t *flag) {
  if (!flag || !*flag) return 0;
  *flag = 0;
  return 1;
}

// ---- Tooltip --------------------------------------------------------------------------------

void controlTooltipPaint(Context *ctx, void *) {
  if (!ctx || !ctx->tooltipText[0] || !ctx->renderer) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float w = controlTextWidth(ctx, ctx->tooltipText) + 2 * m->padding[0];
  // The height includes padding[1] once, and the text is drawn half of it down, which leaves equal
  // space above and below.
  float h = controlLineHeight(ctx) + m->padding[1];
  float x = ctx->pointerX + 14, y = ctx->pointerY + 20;
  float lw = contextLogicalWidth(ctx), lh = contextLogicalHeight(ctx);
  // A tooltip that would cross the edge flips to the pointer's other side. With the pointer at
  // 780, width 100 and window width 800, 794 + 100 is too far, so x becomes 674.
  if (x + w > lw) x = ctx->pointerX - w - 6;
  if (y + h > lh) y = ctx->pointerY - h - 6;
  // Clamping comes after the flip, so a tooltip too large for the window keeps its start visible
  // and overflows right or down.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  Renderer *r = ctx->renderer;
  drawRoundRect(r, x, y, w, h, m->rounding, controlColor(ctx, CC_TOOLTIP_BG));
  drawRoundRectOutline(r, x, y, w, h, m->rounding, controlColor(ctx, CC_TOOLTIP_BORDER),
                       m->border_width > 0 ? m->border_width : 1);
  controlText(ctx, ctx->tooltipText, x + m->padding[0], y + m->padding[1] / 2, controlColor(ctx, CC_TOOLTIP_TEXT));
}

// ---- Small windows --------------------------------------------------------------------------

Rect dialogBodyRectEx(Context *ctx, int withButtonRow) {
  Rect r{0, 0, 0, 0};
  if (!ctx) return r;
  r.w = contextLogicalWidth(ctx);
  r.h = contextLogicalHeight(ctx);
  // The row takes one control height plus padding above and below. In a window shorter than that,
  // the body height ends at 0 instead of going negative.
  if (withButtonRow) r.h -= contextControlHeight(ctx) + 2 * controlMetrics(ctx)->padding[1];
  if (r.h < 0) r.h = 0;
  return r;
}

Rect dialogBodyRect(Context *ctx) { return dialogBodyRectEx(ctx, 1); }

float dialogButtonWidth(Context *ctx, const char *label) {
  if (!ctx || !label) return 0;
  return controlTextWidth(ctx, label) + 2 * controlMetrics(ctx)->padding[0];
}

// ---- Install --------------------------------------------------------------------------------

void controlsInstall(void) {
  // A painter set earlier is kept, whereas the two installers below run on every call.
  if (!contextTooltipPainter) contextTooltipPainter = controlTooltipPaint;
  contextMenuInstall();
  colorPopupInstall();
}
