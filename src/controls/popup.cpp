// Popup list placement, scrolling and painting shared by the combo box and the menus.
#include "controls/popup.h"

#include <math.h>
#include <string.h>

#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/theme.h"

// Popup sizes are logical pixels and the slide lasts milliseconds. The sheet starts kSheetRise
// below the bottom edge and normally takes at most 0.6 of the safe height.
static const float kSheetSlideMs = 220, kSheetRise = 16, kSheetHeightShare = 0.6f;
static const float kMenuGap = 4, kMenuPreferredWidth = 220;

static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

float popupRowHeight(Context *ctx) {
  const ThemeMetrics *m = controlMetrics(ctx);
  float h = controlLineHeight(ctx) + 2 * m->textbox_pad_y;
  // Touch rows grow to the theme's finger-sized minimum; taller rows keep their height.
  if (ctx && ctx->pointerKind == POINTER_TOUCH && h < m->touch_target) h = m->touch_target;
  return h;
}

float popupListHeight(Context *ctx, int rows, float rowHeight, float pad, float extra) {
  // The theme default is applied before the one-row minimum below, so even a theme value of 0
  // leaves room for one row.
  if (rows <= 0) rows = (int)controlMetrics(ctx)->menu_max_visible;
  return extra + ((float)(rows > 1 ? rows : 1) * rowHeight + pad);
}

void popupMenuMetrics(Context *ctx, PopupMenuMetrics *o) {
  if (!o) return;
  // Cleared first so that a null context yields zeros rather than stale metrics.
  memset(o, 0, sizeof *o);
  if (!ctx) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  o->line = controlLineHeight(ctx);
  o->row = PopupRowLayout{m->textbox_pad_x, m->popup_pad_y, o->line, kMenuGap, 0};
  o->rowHeight = popupRowHeight(ctx);
  o->separatorHeight = 0.5f * o->line;
  o->preferredWidth = m->menu_min_width > 0 ? m->menu_min_width : kMenuPreferredWidth;
}

// Negative slots become null, which the painting code takes as a part to leave out.
static const Color *slot_color(Context *ctx, int slot) { return slot >= 0 ? controlColor(ctx, slot) : nullptr; }

void popupColorsFrom(Context *ctx, const PopupColorSlots *k, PopupColors *c) {
  if (!k || !c) return;
  *c = PopupColors{slot_color(ctx, k->fill),      slot_color(ctx, k->border),       slot_color(ctx, k->shadow),
                   slot_color(ctx, k->text),      slot_color(ctx, k->disabledText), slot_color(ctx, k->highlight),
                   slot_color(ctx, k->selected),  slot_color(ctx, k->shortcut),     slot_color(ctx, k->checkFill),
                   slot_color(ctx, k->checkBorder), slot_color(ctx, k->checkMark)};
}

void popupMenuColors(Context *ctx, PopupColors *c) {
  static const PopupColorSlots kMenu = {
      CC_MENU_DROPDOWN, CC_MENU_BORDER, CC_MENU_SHADOW, CC_MENU_TEXT,   CC_MENU_DISABLED_TEXT, CC_MENU_HOVER,
      -1,               CC_MENU_SHORTCUT, CC_MENU_DROPDOWN, CC_MENU_BORDER, CC_MENU_CHECK};
  popupColorsFrom(ctx, &kMenu, c);
}

int popupStep(int count, int from, int direction, int (*skip)(const void *, int), const void *rows) {
  if (count <= 0) return -1;
  // An outside start is placed one step before the first candidate: going down it becomes -1 so
  // row 0 comes first, going up it becomes count so the last row comes first.
  int i = from >= 0 && from < count ? from : (direction > 0 ? -1 : count);
  for (int k = 0; k < count; k++) {  // at most one lap
    i = direction > 0 ? (i + 1) % count : (i - 1 + count) % count;
    // The start row itself is tested last, so a list with a single usable row returns that row
    // again.
    if (!skip || !skip(rows, i)) return i;
  }
  return -1;
}

void popupDrawSeparator(Context *ctx, const PopupList *l, float top, float height) {
  Renderer *r = controlRenderer(ctx);
  if (!r || !l) return;
  float w = l->w - 10, th = controlMetrics(ctx)->border_width;
  if (w > 0 && th > 0) drawRect(r, l->x + 5, top + height / 2 - th / 2, w, th, controlColor(ctx, CC_MENU_SEPARATOR));
}

int popupPointIn(const PopupList *l, float x, float y) {
  return l && x >= l->x && x < l->x + l->w && y >= l->y && y < l->y + l->h;
}

void popupClampScroll(PopupList *l) {
  if (!l) return;
  // The upper limit is 0 when the content is shorter than the view, so a short list cannot scroll
  // at all.
  l->scroll = clampf(l->scroll, 0, fmaxf(0.0f, l->contentHeight - l->viewHeight));
}

// top is a screen position that already includes the scroll. With a view from 100 to 300, a row
// from 290 to 314 adds 14 to the scroll, just enough to show its lower edge.
void popupKeepVisible(PopupList *l, float top, float height) {
  if (!l) return;
  if (top < l->viewTop) l->scroll -= l->viewTop - top;
  else if (top + height > l->viewTop + l->viewHeight) l->scroll += top + height - (l->viewTop + l->viewHeight);
  popupClampScroll(l);
}

void popupWheel(PopupList *l, float wheel, float rowHeight) {
  if (!l) return;
  l->scroll += wheel * rowHeight * -3;
  popupClampScroll(l);
}

// Needs the rectangle from an earlier popupPlace. The drag must start inside the list but may
// continue outside it. moved stays set after the finger lifts, so the release frame still returns
// 1 and callers can tell a scroll from a tap.
int popupTouchDrag(Context *ctx, PopupList *l) {
  if (!ctx || !l || ctx->pointerKind != POINTER_TOUCH) return 0;
  if ((ctx->pressed & 1) && popupPointIn(l, ctx->pointerX, ctx->pointerY)) {
    l->dragging = 1;
    l->moved = 0;
    l->pressY = ctx->pointerY;
    l->scrollAtPress = l->scroll;
  }
  if (l->dragging && (ctx->buttons & 1)) {
    float dy = ctx->pointerY - l->pressY;
    if (!l->moved) {
      if (fabsf(dy) <= controlMetrics(ctx)->touch_slop) return 0;
      l->moved = 1;
    }
    // Measured from the scroll at the press, not added up per frame, so the rows stay tied to the
    // finger after a clamp at either end.
    l->scroll = l->scrollAtPress - dy;
    popupClampScroll(l);
  } else if (l->dragging) {
    l->dragging = 0;
  }
  return l->moved;
}

// Chooses a sheet or a floating box, stores the rectangle and view in l, then clamps the scroll
// and applies the wheel. Drawing and hit tests read that stored result, so it must run before them
// in the frame.
void popupPlace(Context *ctx, const PopupRequest *q, PopupList *l) {
  if (!ctx || !q || !l) return;
  // Window pixels are divided by the scale because the anchor and all sizes are logical.
  float S = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
  float W = (float)ctx->width / S, H = (float)ctx->height / S;
  float minRows = q->rowHeight + q->topPad + q->bottomPad;
  if (!q->beside && contextSizeClass(ctx) == 0 && ctx->sizeClassComputed && ctx->pointerKind == POINTER_TOUCH) {
    Rect safe;
    contextSafeArea(ctx, &safe);
    // Content height, limited to 0.6 of the safe area, but never below one row with its padding
    // unless the safe area is smaller. With 800 pixels safe, content of 1000 gives 480 and content
    // of 200 stays 200.
    float r = fminf(safe.h, fmaxf(minRows, fminf(q->contentHeight, kSheetHeightShare * safe.h)));
    int64_t frames = ctx->framesPresented;
    // A gap of more than one presented frame means the popup was not placed meanwhile, so it
    // counts as newly opened and slides again. A second call in the same frame does not restart
    // it.
    if (frames != l->lastFrame && frames != l->lastFrame + 1) l->openTime = contextClockNs();
    l->lastFrame = frames;
    float u = 1;
    if (l->openTime) {
      uint64_t now = contextClockNs();
      double t = now > l->openTime ? (double)(now - l->openTime) / 1e6 : 0;
      if (t < kSheetSlideMs) {
        // The slide needs further frames even when no input arrives.
        ctx->redrawRequested = 1;
        float k = 1 - (float)(t / kSheetSlideMs);
        u = t <= 0 ? 0 : 1 - k * k * k;
      }
    }
    l->sheet = 1;
    l->x = safe.x;
    l->w = safe.w;
    l->h = r;
    // At u = 0 the top lies 16 pixels below the safe area's bottom; at u = 1 the sheet rests on
    // that bottom. Halfway in time u is 0.875, so a 480-pixel sheet is still 62 pixels low.
    l->y = safe.y + safe.h - r + (r + kSheetRise) * (1 - u);
    l->viewTop = l->y;
    l->viewHeight = r;
    l->contentHeight = q->contentHeight;
  } else {
    l->sheet = 0;
    // The preferred width can only widen the minimum, while maxWidth and the window cap the
    // result. Minimum 120, preferred 220 and maximum 200 give 200.
    float c = q->preferredWidth > q->minWidth && q->preferredWidth > 0 ? q->preferredWidth : q->minWidth;
    float d = q->maxWidth > 0 && q->maxWidth < c ? q->maxWidth : c;
    float w = fmaxf(1.0f, fminf(W, d));
    float v = fminf(q->contentHeight, popupListHeight(ctx, q->visibleRows, q->rowHeight, q->topPad + q->bottomPad, 0));
    float h = fminf(H, v);
    float x, y;
    if (q->beside) {
      x = q->anchorX + q->anchorW;
      // A submenu without room on the right flips to the anchor's left side.
      if (W < x + w) x = q->anchorX - w;
      y = q->anchorY;
      if (H < q->anchorY + h) y = H - h;
    } else {
      float below = q->anchorY + q->anchorH, room = H - below;
      // Below is preferred, then above, each only if the whole list fits. Otherwise the list
      // shrinks to the larger side and scrolls: in a 600-pixel window with an anchor from 250 to
      // 280 and a list of 400, it gets 320 below.
      if (v <= room) {
        y = below;
      } else if (q->anchorY >= v) {
        y = q->anchorY - h;
      } else {
        v = fminf(v, fmaxf(minRows, fmaxf(q->anchorY, room)));
        h = fminf(H, v);
        y = q->anchorY > room ? q->anchorY - h : below;
      }
      x = q->anchorX;
      if (x + w > W) x = W - w;
      // The one-row minimum can exceed the room on both sides, so the box is pushed back into the
      // window, if necessary over the anchor.
      if (y + h > H) y = H - h;
    }
    l->x = fmaxf(0.0f, x);
    l->y = fmaxf(0.0f, y);
    l->w = w;
    l->h = h;
    l->viewTop = l->y;
    l->viewHeight = h;
    l->contentHeight = q->contentHeight;
  }
  // Content or view may have changed since the last frame, which can leave the old scroll out of
  // range.
  popupClampScroll(l);
  if (ctx->wheelY != 0 && popupPointIn(l, ctx->pointerX, ctx->pointerY)) {
    popupWheel(l, ctx->wheelY, q->rowHeight);
    // Taken by the popup so that controls under it do not scroll as well.
    ctx->wheelY = 0;
  }
}

void popupDrawFrame(Context *ctx, const PopupList *l, const PopupColors *c) {
  Renderer *r = controlRenderer(ctx);
  if (!r || !l || !c) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  // The dimming goes first so the sheet is drawn over it.
  if (l->sheet) {
    float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
    if (W > 0 && H > 0) drawRect(r, 0, 0, W, H, controlColor(ctx, CC_DIALOG_DIM));
  }
  // A skin replaces shadow, fill and border together.
  if (controlSkin(ctx, "popup", l->x, l->y, l->w, l->h, 0, 0)) return;
  if (c->shadow && m->menu_drop_shadow > 0.5f) {
    ShapeDesc d;
    memset(&d, 0, sizeof d);
    d.kind = SHAPE_BOX;
    d.softness = 8;
    d.origin[1] = 2;
    // The shape takes its centre and half extents, not a corner and a size.
    const float g[6] = {l->x + l->w / 2, l->y + l->h / 2, l->w / 2, l->h / 2, m->rounding, 0};
    memcpy(d.g, g, sizeof g);
    d.color = c->shadow;
    drawShape(r, &d);
  }
  if (c->fill) drawRoundRect(r, l->x, l->y, l->w, l->h, m->rounding, c->fill);
  if (c->border)
    drawRoundRectOutline(r, l->x, l->y, l->w, l->h, m->rounding, c->border, m->border_width > 0 ? m->border_width : 1);
}

// Each push needs one matching popupClipPop, and the pop belongs only after a push that had a
// list.
void popupClipPush(Context *ctx, const PopupList *l) {
  if (ctx && ctx->renderer && l) rendererClipPush(ctx->renderer, l->x, l->y, l->w, l->h);
}
void popupClipPop(Context *ctx) {
  if (ctx && ctx->renderer) rendererClipPop(ctx->renderer);
}

// Both comparisons are strict, so a row that merely touches the view's edge is skipped.
int popupRowOverlaps(const PopupList *l, float top, float height) {
  return l && l->viewTop < top + height && top < l->viewTop + l->viewHeight;
}

void popupDrawRow(Context *ctx, const Rect *rc, const PopupRowLayout *lay, const PopupRow *row, const PopupColors *c) {
  Renderer *r = controlRenderer(ctx);
  if (!r || !rc || !lay || !row || !c) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  int state = (row->selected ? 0x20 : 0) | (row->highlighted ? 2 : 0);
  // A skin replaces only the row's background; text and check box are still drawn. Without one,
  // the highlight covers the selection colour.
  if (!controlSkin(ctx, "popup_row", rc->x, rc->y, rc->w, rc->h, state, 0) && rc->w > 0 && rc->h > 0) {
    if (row->selected && c->selected) drawRect(r, rc->x, rc->y, rc->w, rc->h, c->selected);
    if (row->highlighted && c->highlight) drawRect(r, rc->x, rc->y, rc->w, rc->h, c->highlight);
  }
  Font *f = ctx->font;
  if (!f) return;
  float lh = fontLineHeight(f);
  // Text taller than the row starts at the row's top instead of above it.
  float top = fmaxf(rc->y, fontCenterY(f, rc->y, rc->h));
  float lx = rc->x + lay->padX;
  if (lay->checkWidth > 0) {
    if (row->checkBox) {
      float B = 1.04f * lh;
      // The box is centred between the row's edge and the label. With padX 8, checkWidth 20, gap 4
      // and line height 20, it is 20.8 wide and starts 5.6 in, and the label starts at 32.
      float bx = rc->x + (lay->padX + lay->checkWidth + lay->gap - B) / 2, by = rc->y + (rc->h - B) / 2;
      if (c->checkFill) drawRoundRect(r, bx, by, B, B, m->rounding / 2, c->checkFill);
      if (c->checkBorder)
        drawRoundRectOutline(r, bx, by, B, B, m->rounding / 2, c->checkBorder, m->border_width > 0 ? m->border_width : 1);
      if (row->checked && c->checkMark) {
        if (fontGlyph(f, 0xE182)) {
          fontDrawGlyph(r, f, 0xE182, bx + B / 2, by + B / 2, 0.7f * B, c->checkMark);
        } else {  // a drawn tick where the icon font lacks the glyph
          drawLine(r, bx + 0.22f * B, by + 0.52f * B, bx + 0.42f * B, by + 0.72f * B, 2, c->checkMark);
          drawLine(r, bx + 0.42f * B, by + 0.72f * B, bx + 0.78f * B, by + 0.3f * B, 2, c->checkMark);
        }
      }
    }
    // Rows without a box are indented too, which keeps all labels in one column.
    lx = rc->x + lay->padX + lay->checkWidth + lay->gap;
  }
  float right = rc->x + rc->w - lay->padX;
  // Shortcut and trailing text end at the same right edge, so a row should carry only one of them.
  if (row->shortcut && row->shortcut[0] && c->shortcut)
    fontDrawText(r, f, row->shortcut, right - fontTextWidth(f, row->shortcut), top, c->shortcut);
  if (row->trailing && row->trailing[0] && c->text)
    fontDrawText(r, f, row->trailing, right - fontTextWidth(f, row->trailing), top, c->text);
  const Color *tc = row->disabled && c->disabledText ? c->disabledText : c->text;
  if (tc && row->label) fontDrawText(r, f, row->label, lx, top, tc);
}
