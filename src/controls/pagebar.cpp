// Page bar and app bar.
#include "controls/pagebar.h"

#include <math.h>
#include <string.h>

#include "controls/button.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Draws the page switcher and the app bar and tells the caller what was clicked and where content
// may go. The page bar is a strip at the bottom or a rail at the left; it keeps the current page
// in PageBarState and returns the remaining rectangle, shifted for a moment after a switch by
// touch. Both app bars share one path: app_bar_begin opens the strip and a row container,
// app_bar_button adds icon buttons, and app_bar_end closes the container and draws the title in
// the space left. Calling an app bar first moves the cursor down, and the page bar starts below
// it.
static const float kRailWidth = 80, kSlidePx = 40, kSlideMs = 200;
static const uint32_t kNavSalt = 0x4E415642u, kActionSalt = 0x41435442u, kMenuSalt = 0x4D454E55u;
static const uint32_t kBackIcon = 0xE058, kMenuIcon = 0xE1FE;

static const Color *named(Context *ctx, const char *name, int *cache) { return controlColorNamed(ctx, name, cache); }

int pageBarItem(Context *ctx, const Rect *rect, const char *label, uint32_t icon, int selected) {
  if (!ctx || !rect) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  uint32_t id = contextMakeId(ctx, label);
  ControlState st;
  // Interaction comes before the renderer check, so clicks are still reported when nothing can be
  // drawn.
  int clicked = controlInteract(ctx, id, rect, 1, selected, 0, &st);
  Renderer *r = controlRenderer(ctx);
  if (!r) return clicked;
  static int cInd = -2, cText = -2, cActive = -2;
  float pw = m->page_bar_pill_width, ph = m->page_bar_pill_height;
  // The pill is centred across the item, 8 below its top: 56 wide in an item of 80, it starts 12
  // from the left.
  float px = rect->x + (rect->w - pw) / 2, py = rect->y + 8;
  // The skin is tried for each item, selected or not; the plain indicator is a fallback for the
  // selected one only.
  if (!controlSkin(ctx, "page_bar_item", px, py, pw, ph, st.state | (selected ? CONTROL_SELECTED : 0), selected) &&
      selected)
    drawRoundRect(r, px, py, pw, ph, ph / 2, named(ctx, "page_bar.indicator", &cInd));
  const Color *c = selected ? named(ctx, "page_bar.active_text", &cActive) : named(ctx, "page_bar.text", &cText);
  if (icon && ctx->font) fontDrawGlyph(r, ctx->font, icon, px + pw / 2, py + ph / 2, m->page_bar_icon_size, c);
  if (label && label[0] && ctx->font) {
    // A missing or zero scale in the theme would make the label vanish, so it counts as 1.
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
  // The page count may have shrunk since the last frame. Setting previous to current leaves no
  // direction to slide in.
  if (state->current >= (uint32_t)count) state->current = 0;
  if (state->previous >= (uint32_t)count) state->previous = state->current;
  const ThemeMetrics *m = controlMetrics(ctx);
  float sx = m->spacing[0];
  float ih = icons ? m->page_bar_height : fmaxf(m->touch_target, 56);
  // Starts at the cursor, so an app bar drawn before stays clear, but never above the safe area.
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
    // For a width of 360, four items and a spacing of 8, each item is (360 - 24) / 4 = 84 wide.
    // The floor of 1 holds when the gaps use up the width.
    float iw = fmaxf(1.0f, (area.w - (float)(count - 1) * sx) / (float)count);
    for (int i = 0; i < count; i++) {
      Rect it{area.x + (float)i * (iw + sx), barTop, iw, ih};
      ctx->cursorX = it.x;
      ctx->cursorY = it.y;
      // pageBarItem gets its rectangle, while toggleButtonEx gets only a size, so the cursor is
      // set before each item.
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
    // With an area 800 wide at x 0 and a spacing of 8, the content starts at 88 and is 712 wide.
    content = Rect{area.x + kRailWidth + sx, top, area.w - kRailWidth - sx, bottomY - top};
  }
  containerPop(ctx);
  ctx->cursorX = cursorX;
  ctx->cursorY = cursorY;
  // Clicking the current page changes nothing and does not restart the slide. The items are
  // already drawn, so they show the new selection from the next frame, while the returned
  // rectangle starts sliding now.
  if (clicked >= 0 && (uint32_t)clicked != state->current) {
    state->previous = state->current;
    state->current = (uint32_t)clicked;
    state->changedAt = contextClockNs();
  }
  float progress = 1;
  // changedAt stays 0 until the first switch, so the page shown at the start does not slide in;
  // without touch, the switch is immediate.
  if (state->changedAt && ctx->pointerKind == POINTER_TOUCH) {
    uint64_t now = contextClockNs();
    // The comparison guards the unsigned subtraction, which would wrap to a huge time if the clock
    // read earlier than changedAt.
    double t = now > state->changedAt ? (double)(now - state->changedAt) / 1e6 : 0;
    if (t < kSlideMs) {
      // Keeps frames coming until the slide is over, even without input.
      ctx->redrawRequested = 1;
      progress = t > 0 ? contextEaseOut((float)(t / kSlideMs)) : 0;
    }
  }
  // The offset runs from 40 down to 0; at a progress of 0.25 it is 30. A page with a higher index
  // comes in from the right, one with a lower index from the left.
  float shift = (1 - progress) * kSlidePx;
  if (state->current > state->previous) content.x += shift;
  else if (state->current < state->previous) content.x -= shift;
  // A window too small for the bar would give a zero or negative size, so the caller gets at least
  // 1 x 1.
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

struct AppBarFrame {
  float left, top, width, px, bh, b;
};

// The app bar's strip and its row container (closed by the caller).
static AppBarFrame app_bar_begin(Context *ctx) {
  const ThemeMetrics *m = controlMetrics(ctx);
  Rect area;
  contextSafeArea(ctx, &area);
  AppBarFrame f{area.x, area.y, area.w, m->padding[0], fmaxf(m->touch_target, 56), 0};
  // Leaves 4 above and below a button: a bar 56 high has buttons of 48.
  f.b = f.bh - 8;
  Renderer *r = controlRenderer(ctx);
  static int cBg = -2, cBorder = -2;
  // A skin replaces both the fill and the bottom line.
  if (!controlSkin(ctx, "app_bar", f.left, f.top, f.width, f.bh, 0, 0) && r && f.width > 0) {
    drawRect(r, f.left, f.top, f.width, f.bh, named(ctx, "app_bar.bg", &cBg));
    drawRect(r, f.left, f.top + f.bh - 1, f.width, 1, named(ctx, "app_bar.border", &cBorder));
  }
  ctx->cursorX = f.left;
  ctx->cursorY = f.top;
  containerBeginRow(ctx);
  return f;
}

// A b x b icon button at (x, top + 4) with its own fixed id; 1 clicked.
static int app_bar_button(Context *ctx, const AppBarFrame &f, float x, uint32_t salt, uint32_t icon) {
  // The buttons have no label to tell them apart, so the pushed salt gives each its own id; a new
  // button in the bar needs a salt not yet used.
  contextPushId(ctx, salt);
  ctx->cursorX = x;
  ctx->cursorY = f.top + 4;
  int hit = buttonEx(ctx, "", icon, f.b, f.b, 1, nullptr);
  contextPopId(ctx);
  return hit;
}

// Closes the container, draws the title clipped to start..end and moves the cursor below the bar.
static void app_bar_end(Context *ctx, const AppBarFrame &f, const char *title, float start, float end) {
  containerPop(ctx);
  Renderer *r = controlRenderer(ctx);
  const ThemeMetrics *m = controlMetrics(ctx);
  static int cText = -2;
  // Without room between the buttons the title is left out.
  if (r && title && title[0] && end - start > 1 && ctx->font) {
    float tw = controlTextWidth(ctx, title);
    // Centred on the whole bar, not on the free space, but never left of start: in a bar of 360 at
    // x 0 with start 60, a title of 100 sits at 130, while one of 280 would begin at 40 and moves
    // to 60. The clip cuts what passes end.
    float x = m->app_bar_center_title > 0 ? fmaxf(start, f.left + (f.width - tw) / 2) : start;
    rendererClipPush(r, start, f.top, end - start, f.bh);
    controlText(ctx, title, x, controlTextTop(ctx, f.top, f.bh), named(ctx, "app_bar.text", &cText));
    rendererClipPop(r);
  }
  ctx->cursorX = f.left;
  ctx->cursorY = f.top + f.bh + m->spacing[1];
}

int appBar(Context *ctx, int show, const char *title, uint32_t navIcon, const uint32_t *actions, int count) {
  // A hidden bar leaves the cursor alone, so the content moves up into its place.
  if (!ctx || !show) return -1;
  AppBarFrame f = app_bar_begin(ctx);
  // Stays -1 without a click; 0 is the navigation button and i + 1 is action i.
  int result = -1;
  float start = f.left + f.px, end = f.left + f.width - f.px;
  if (navIcon) {
    if (app_bar_button(ctx, f, f.left + 4, kNavSalt, navIcon)) result = 0;
    start = f.left + 4 + f.b + f.px;
  }
  if (actions && count > 0) {
    for (int i = 0; i < count; i++) {
      // Filled so that the last button ends 4 from the right edge: with a width of 360, buttons of
      // 48 and two actions, they start at 256 and 308.
      float x = f.left + f.width - 4 - (f.b + 4) * (float)(count - i) + 4;
      if (app_bar_button(ctx, f, x, kActionSalt ^ (uint32_t)i, actions[i])) result = i + 1;
    }
    // The left edge of the first action less the padding, so the title stops before it.
    end = f.left + f.width - 4 - (f.b + 4) * (float)count + 4 - f.px;
  }
  app_bar_end(ctx, f, title, start, end);
  return result;
}

int appBarMenu(Context *ctx, MenuState *menu, const char *title, int back, int menuButton) {
  if (!ctx || !menu) return 0;
  if (!menu->id) menuPopupItems(ctx, menu);  // first use: the record is set up closed
  AppBarFrame f = app_bar_begin(ctx);
  // Reports the back button only; clicks in the menu are left in the MenuState for
  // menuTakeClicked.
  int result = 0;
  float start = f.left + f.px, end = f.left + f.width - f.px;
  if (back) {
    result = app_bar_button(ctx, f, f.left + 4, kNavSalt, kBackIcon);
    start = f.left + 4 + f.b + f.px;
  }
  if (menuButton) {
    float x = f.left + f.width - f.b - 4;
    // While the menu is open it holds the pointer; its own button still reacts, to close it.
    int open = menu->open >= 0;
    if (open) contextOverlayBegin(ctx);
    int hit = app_bar_button(ctx, f, x, kMenuSalt, kMenuIcon);
    if (open) contextOverlayEnd(ctx);
    // The anchor is exactly the button's rectangle, so menuDropdownDraw does not treat a press on
    // the button as one outside, and this call can close the open menu.
    if (hit) menuPopupBegin(menu, x, f.top + 4, f.b, f.b);
    end -= f.b + 4;
  }
  app_bar_end(ctx, f, title, start, end);
  return result;
}
