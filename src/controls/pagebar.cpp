// Page bar and app bar.
#include "controls/pagebar.h"

#include <math.h>
#include <string.h>

#include "controls/button.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

static const float kRailWidth = 80, kSlidePx = 40, kSlideMs = 200;
static const uint32_t kNavSalt = 0x4E415642u, kActionSalt = 0x41435442u;

static const Color *named(Context *ctx, const char *name, int *cache) { return controlColorNamed(ctx, name, cache); }

int pageBarItem(Context *ctx, const Rect *rect, const char *label, uint32_t icon, int selected) {
  if (!ctx || !rect) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  uint32_t id = contextMakeId(ctx, label);
  ControlState st;
  int clicked = controlInteract(ctx, id, rect, 1, selected, 0, &st);
  Renderer *r = controlRenderer(ctx);
  if (!r) return clicked;
  static int cInd = -2, cText = -2, cActive = -2;
  float pw = m->page_bar_pill_width, ph = m->page_bar_pill_height;
  float px = rect->x + (rect->w - pw) / 2, py = rect->y + 8;
  if (!controlSkin(ctx, "page_bar_item", px, py, pw, ph, st.state | (selected ? CONTROL_SELECTED : 0), selected) &&
      selected)
    drawRoundRect(r, px, py, pw, ph, ph / 2, named(ctx, "page_bar.indicator", &cInd));
  const Color *c = selected ? named(ctx, "page_bar.active_text", &cActive) : named(ctx, "page_bar.text", &cText);
  if (icon && ctx->font) fontDrawGlyph(r, ctx->font, icon, px + pw / 2, py + ph / 2, m->page_bar_icon_size, c);
  if (label && label[0] && ctx->font) {
    float k = m->page_bar_label_scale > 0 ? m->page_bar_label_scale : 1;
    float lw = fontTextWidthAt(ctx->font, label, k);
    fontDrawTextAt(r, ctx->font, label, rect->x + (rect->w - lw) / 2, py + ph + 4, k, c);
  }
  return clicked;
}

static Rect page_bar(Context *ctx, PageBarState *state, const char *const *labels, const uint32_t *icons, int count) {
  Rect none{0, 0, 0, 0};
  if (!ctx) return none;
  Rect area;
  contextSafeArea(ctx, &area);
  if (!state || !labels || count <= 0) return area;
  if (state->current >= (uint32_t)count) state->current = 0;
  if (state->previous >= (uint32_t)count) state->previous = state->current;
  const ThemeMetrics *m = controlMetrics(ctx);
  float sx = m->spacing[0];
  float ih = icons ? m->page_bar_height : fmaxf(m->touch_target, 56);
  float top = fmaxf(ctx->cursorY, area.y), bottomY = area.y + area.h;
  float cursorX = ctx->cursorX, cursorY = ctx->cursorY;
  int bottomBar = ctx->preview && contextSizeClass(ctx) == 0;
  Rect content;
  int clicked = -1;
  static int cBg = -2;
  Renderer *r = controlRenderer(ctx);
  if (bottomBar) {
    float barTop = bottomY - ih;
    if (!controlSkin(ctx, "page_bar", area.x, barTop, area.w, ih, 0, 0) && r && area.w > 0 && ih > 0)
      drawRect(r, area.x, barTop, area.w, ih, named(ctx, "page_bar.bg", &cBg));
    ctx->cursorX = area.x;
    ctx->cursorY = barTop;
    containerBeginRow(ctx);
    float iw = fmaxf(1.0f, (area.w - (float)(count - 1) * sx) / (float)count);
    for (int i = 0; i < count; i++) {
      Rect it{area.x + (float)i * (iw + sx), barTop, iw, ih};
      ctx->cursorX = it.x;
      ctx->cursorY = it.y;
      int hit = icons ? pageBarItem(ctx, &it, labels[i], icons[i], (uint32_t)i == state->current)
                      : toggleButtonEx(ctx, labels[i], 0, iw, ih, (uint32_t)i == state->current, 1, nullptr);
      if (hit) clicked = i;
    }
    content = Rect{area.x, top, area.w, barTop - top};
  } else {
    if (!controlSkin(ctx, "page_bar", area.x, top, kRailWidth, bottomY - top, 0, 0) && r && bottomY - top > 0)
      drawRect(r, area.x, top, kRailWidth, bottomY - top, named(ctx, "page_bar.bg", &cBg));
    ctx->cursorX = area.x;
    ctx->cursorY = top;
    containerBeginColumn(ctx);
    for (int i = 0; i < count; i++) {
      Rect it{area.x, top + (float)i * ih, kRailWidth, ih};
      ctx->cursorX = it.x;
      ctx->cursorY = it.y;
      int hit = icons ? pageBarItem(ctx, &it, labels[i], icons[i], (uint32_t)i == state->current)
                      : toggleButtonEx(ctx, labels[i], 0, kRailWidth, ih, (uint32_t)i == state->current, 1, nullptr);
      if (hit) clicked = i;
    }
    content = Rect{area.x + kRailWidth + sx, top, area.w - kRailWidth - sx, bottomY - top};
  }
  containerPop(ctx);
  ctx->cursorX = cursorX;
  ctx->cursorY = cursorY;
  if (clicked >= 0 && (uint32_t)clicked != state->current) {
    state->previous = state->current;
    state->current = (uint32_t)clicked;
    state->changedAt = contextClockNs();
  }
  float progress = 1;
  if (state->changedAt && ctx->pointerKind == POINTER_TOUCH) {
    uint64_t now = contextClockNs();
    double t = now > state->changedAt ? (double)(now - state->changedAt) / 1e6 : 0;
    if (t < kSlideMs) {
      ctx->redrawRequested = 1;
      progress = t > 0 ? contextEaseOut((float)(t / kSlideMs)) : 0;
    }
  }
  float shift = (1 - progress) * kSlidePx;
  if (state->current > state->previous) content.x += shift;
  else if (state->current < state->previous) content.x -= shift;
  if (content.w < 1) content.w = 1;
  if (content.h < 1) content.h = 1;
  ctx->cursorX = content.x;
  ctx->cursorY = top;
  return content;
}

Rect pageBar(Context *ctx, PageBarState *state, const char *const *labels, const uint32_t *icons, int count) {
  return page_bar(ctx, state, labels, icons, count);
}

Rect pageBarText(Context *ctx, PageBarState *state, const char *const *labels, int count) {
  return page_bar(ctx, state, labels, nullptr, count);
}

int appBar(Context *ctx, int show, const char *title, uint32_t navIcon, const uint32_t *actions, int count) {
  if (!ctx || !show) return -1;
  const ThemeMetrics *m = controlMetrics(ctx);
  Rect area;
  contextSafeArea(ctx, &area);
  float left = area.x, top = area.y, width = area.w, px = m->padding[0];
  float bh = fmaxf(m->touch_target, 56), b = bh - 8;
  Renderer *r = controlRenderer(ctx);
  static int cBg = -2, cBorder = -2, cText = -2;
  if (!controlSkin(ctx, "app_bar", left, top, width, bh, 0, 0) && r && width > 0) {
    drawRect(r, left, top, width, bh, named(ctx, "app_bar.bg", &cBg));
    drawRect(r, left, top + bh - 1, width, 1, named(ctx, "app_bar.border", &cBorder));
  }
  ctx->cursorX = left;
  ctx->cursorY = top;
  containerBeginRow(ctx);
  int result = -1;
  float start = left + px, end = left + width - px;
  if (navIcon) {
    contextPushId(ctx, kNavSalt);
    ctx->cursorX = left + 4;
    ctx->cursorY = top + 4;
    if (buttonEx(ctx, "", navIcon, b, b, 1, nullptr)) result = 0;
    contextPopId(ctx);
    start = left + 4 + b + px;
  }
  if (actions && count > 0) {
    for (int i = 0; i < count; i++) {
      contextPushId(ctx, kActionSalt ^ (uint32_t)i);
      ctx->cursorX = left + width - 4 - (b + 4) * (float)(count - i) + 4;
      ctx->cursorY = top + 4;
      if (buttonEx(ctx, "", actions[i], b, b, 1, nullptr)) result = i + 1;
      contextPopId(ctx);
    }
    end = left + width - 4 - (b + 4) * (float)count + 4 - px;
  }
  containerPop(ctx);
  if (r && title && title[0] && end - start > 1 && ctx->font) {
    float tw = controlTextWidth(ctx, title);
    float x = m->app_bar_center_title > 0 ? fmaxf(start, left + (width - tw) / 2) : start;
    rendererClipPush(r, start, top, end - start, bh);
    controlText(ctx, title, x, controlTextTop(ctx, top, bh), named(ctx, "app_bar.text", &cText));
    rendererClipPop(r);
  }
  ctx->cursorX = left;
  ctx->cursorY = top + bh + m->spacing[1];
  return result;
}
