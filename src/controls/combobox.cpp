// Combo box: the closed box, the open list through the popup machinery, keys, wheel, type-ahead.
#include "controls/combobox.h"

#include <ctype.h>
#include <math.h>
#include <string.h>

#include "core/log.h"
#include "gpu/shapes.h"
#include "nelvo.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Runs a drop-down selector that is called anew in each frame. comboboxCore lays out the box,
// handles clicks, wheel and keys while the list is closed, and hands an open list to
// combo_open_frame for placement, navigation and choice. combo_draw_list paints the rows
// afterwards as a deferred draw, from the placement and scroll left in the ComboboxState. That
// state's address is also the control's id, so it must stay put between frames and live until the
// deferred draw has run. In a measure pass input is skipped and the layout cursor still advances.
static const char *const kSrc = "src/controls/combobox";
// One second in nanoseconds; a pause of exactly this length still continues the prefix.
static const uint64_t kTypeAheadResetNs = 1000000000ull;
// Code point of the arrow glyph; comboboxCore draws two lines instead when the font lacks it.
static const uint32_t kDropMark = 0xE136;

// Takes the focus because combo_open_frame reads list keys only while focusId is this id.
// Highlight starts on the selection, and a leftover type-ahead prefix is dropped.
static void combo_open(Context *ctx, ComboboxState *s, uint32_t id) {
  s->open = 1;
  s->pressedRow = -1;
  s->list.scroll = 0;
  s->highlight = s->selected;
  s->typeAheadLength = 0;
  s->typeAheadTime = 0;
  ctx->focusId = id;
  ctx->focusClaimed = 1;
}

// Leaves selected alone, so callers that commit a row must do so themselves. popupOwner is
// released only if this combo holds it; keepActive leaves activeId for the release handling at the
// end of comboboxCore.
static void combo_close(Context *ctx, ComboboxState *s, uint32_t id, int keepActive) {
  s->open = 0;
  s->pressedRow = -1;
  s->list.scroll = 0;
  s->typeAheadLength = 0;
  s->closeRequest = 0;
  if (ctx->popupOwner == id) ctx->popupOwner = 0;
  ctx->popupJustClosed = 1;
  if (!keepActive && ctx->activeId == id) ctx->activeId = 0;
}

// Moves the frame's typed text into the prefix and empties the context's buffer, so later readers
// in this frame do not see it. The prefix holds 15 bytes plus the terminator; further text is
// swallowed. Returns 0 when nothing was typed, even if a prefix is pending.
static int type_ahead(Context *ctx, ComboboxState *s) {
  uint64_t now = contextClockNs();
  // Expiry comes before the append: "b" typed 1.5 s after "a" gives "b", not "ab".
  if (s->typeAheadLength > 0 && now - s->typeAheadTime > kTypeAheadResetNs) s->typeAheadLength = 0;
  if (ctx->typedLength <= 0) return 0;
  for (int i = 0; i < ctx->typedLength && s->typeAheadLength < COMBO_TYPEAHEAD - 1; i++)
    s->typeAhead[s->typeAheadLength++] = ctx->typedText[i];
  s->typeAhead[s->typeAheadLength] = 0;
  s->typeAheadTime = now;
  ctx->typedLength = 0;
  ctx->typedText[0] = 0;
  return s->typeAheadLength > 0;
}

// Circular, case-insensitive prefix scan. A single letter starts one item further on, so repeating
// it moves ahead, while a longer prefix may stay on the current item. With Apple, Avocado, Banana
// and from 0, "a" gives index 1; "av" from 1 tests index 1 first and stays there.
int comboboxTypeSearch(const ComboboxState *s, int from) {
  if (!s || s->count <= 0 || s->typeAheadLength <= 0) return -1;
  int n = s->typeAheadLength, same = 1;
  for (int i = 1; i < n; i++)
    if (s->typeAhead[i] != s->typeAhead[0]) same = 0;
  // A run of one letter, such as "aaa", is searched as that single letter.
  if (same) n = 1;
  for (int i = 0; i < s->count; i++) {
    // The modulo wraps past the end; with one letter the last index tried is from itself, so a
    // sole match is still found. A negative from counts as 0.
    int c = ((from < 0 ? 0 : from) + i + (n == 1 ? 1 : 0)) % s->count;
    const char *t = s->items[c] ? s->items[c] : "";
    // tolower needs the unsigned char cast for bytes above 127, and the t[k] test stops at the end
    // of an item shorter than the prefix.
    int k = 0;
    while (k < n && t[k] && tolower((unsigned char)t[k]) == tolower((unsigned char)s->typeAhead[k])) k++;
    if (k == n) return c;
  }
  return -1;
}

// Measurements of one frame, shared so that placement, hit testing and scrolling agree. contentH
// includes the padding above and below the rows.
struct ComboGeom {
  float rowH, pad, listW, contentH;
};

// Turns the pointer's height into a row index. With viewTop 100, scroll 30, pad 4 and rowH 20, a
// pointer at 120 gives (120 - 74) / 20 = 2.3, hence row 2.
static void list_rows(Context *ctx, ComboboxState *s, const ComboGeom &g, int *hoverRow) {
  *hoverRow = -1;
  if (!popupPointIn(&s->list, ctx->pointerX, ctx->pointerY) || !(g.rowH > 0)) return;
  float f = (ctx->pointerY - (s->list.viewTop - s->list.scroll + g.pad)) / g.rowH;
  // The sign is tested before the cast, since truncation would turn -0.4 into row 0.
  if (f >= 0 && f < (float)s->count) *hoverRow = (int)f;  // the padding rows are no rows
}

// Hands over the row's top as it lies on screen at the current scroll; an index outside the list
// is ignored.
static void keep_visible(ComboboxState *s, const ComboGeom &g, int row) {
  if (row < 0 || row >= s->count) return;
  popupKeepVisible(&s->list, s->list.viewTop - s->list.scroll + g.pad + g.rowH * (float)row, g.rowH);
}

// The drop-down list's colours: no disabled text or shortcut.
static const PopupColorSlots kComboSlots = {
    CC_COMBO_DROPDOWN, CC_COMBO_BORDER, CC_COMBO_SHADOW,   CC_COMBO_TEXT,   -1, CC_COMBO_HOVER,
    CC_COMBO_SELECTED, -1,              CC_COMBO_DROPDOWN, CC_COMBO_BORDER, CC_COMBO_TEXT};

// Runs after comboboxCore has returned, so open and count are checked again. Row tops use the same
// formula as list_rows; if they diverged, clicks would land on the wrong row.
static void combo_draw_list(Context *ctx, void *user) {
  ComboboxState *s = (ComboboxState *)user;
  if (!ctx || !s || !s->open || s->count <= 0) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  PopupColors c;
  popupColorsFrom(ctx, &kComboSlots, &c);
  popupDrawFrame(ctx, &s->list, &c);
  popupClipPush(ctx, &s->list);
  float rowH = popupRowHeight(ctx);
  PopupRowLayout lay{m->textbox_pad_x, m->popup_pad_y, 0, 0, 0};
  for (int i = 0; i < s->count; i++) {
    float top = s->list.viewTop - s->list.scroll + m->popup_pad_y + rowH * (float)i;
    if (!popupRowOverlaps(&s->list, top, rowH)) continue;
    Rect rc{s->list.x, top, s->list.w, rowH};
    // selected is the committed item, highlight the candidate under keys or pointer; they can be
    // two different rows.
    PopupRow row{s->items[i], nullptr, nullptr, 0, 0, 0, i == s->selected, i == s->highlight};
    popupDrawRow(ctx, &rc, &lay, &row, &c);
  }
  popupClipPop(ctx);
}

// The open list for one frame; sets *changed. openedNow: the list opened in this frame.
static void combo_open_frame(Context *ctx, ComboboxState *s, uint32_t id, const Rect &box, int openedNow,
                             int *changed) {
  // Order matters: the list is placed first because keys and pointer need its view, and every
  // branch that closes it returns at once, so the ownership claims at the end are not renewed for
  // a closed list.
  const ThemeMetrics *m = controlMetrics(ctx);
  ComboGeom g;
  g.rowH = popupRowHeight(ctx);
  g.pad = m->popup_pad_y;
  float widest = 0;
  // The list is as wide as its longest item plus padding on both sides, but not narrower than the
  // box.
  for (int i = 0; i < s->count; i++) widest = fmaxf(widest, 2 * m->textbox_pad_x + controlTextWidth(ctx, s->items[i]));
  g.listW = fmaxf(box.w, widest);
  g.contentH = (float)s->count * g.rowH + 2 * g.pad;
  if (ctx->popupWindow) {
    float listH = fminf(g.contentH, popupListHeight(ctx, 0, g.rowH, 2 * g.pad, 0));
    contextPopupInvalidate(ctx->popupWindow, box.x, box.y, box.w, box.h, g.listW, listH);
  }
  PopupRequest q;
  memset(&q, 0, sizeof q);
  q.anchorX = box.x;
  q.anchorY = box.y;
  q.anchorW = box.w;
  q.anchorH = box.h;
  q.minWidth = g.listW;
  q.contentHeight = g.contentH;
  q.preferredWidth = box.w;
  q.rowHeight = g.rowH;
  q.topPad = q.bottomPad = g.pad;
  popupPlace(ctx, &q, &s->list);
  // A request that arrived while the list was closed would otherwise shut it one frame after
  // opening.
  s->closeRequest = 0;
  // The Enter or Space that opened the list still reads as pressed in this frame and would choose
  // a row immediately.
  if (!openedNow && ctx->focusId == id) {
    int h = s->highlight, moved = 0;
    // A page is the number of whole rows in view: 130 high with rows of 24 gives 5, and at least
    // 1.
    int page = g.rowH > 0 ? (int)(s->list.viewHeight / g.rowH) : 1;
    if (page < 1) page = 1;
    if (contextKeyPressed(ctx, KEY_HOME)) h = 0, moved = 1;
    if (contextKeyPressed(ctx, KEY_END)) h = s->count - 1, moved = 1;
    if (contextKeyPressed(ctx, KEY_DOWN)) h++, moved = 1;
    if (contextKeyPressed(ctx, KEY_UP)) h--, moved = 1;
    if (contextKeyPressed(ctx, KEY_PAGE_DOWN)) h += page, moved = 1;
    if (contextKeyPressed(ctx, KEY_PAGE_UP)) h -= page, moved = 1;
    // Moves stop at the ends instead of wrapping: with 10 items, Page Down by 5 from row 8 gives
    // 13, then 9.
    if (h < 0) h = 0;
    if (h > s->count - 1) h = s->count - 1;
    s->highlight = h;
    // Tab commits a differing highlight, closes, and moves the focus itself, backwards with Shift;
    // consuming the key keeps it from acting twice.
    if (contextKeyPressed(ctx, KEY_TAB)) {
      if (s->highlight >= 0 && s->highlight < s->count && s->highlight != s->selected) {
        s->selected = s->highlight;
        *changed = 1;
      }
      combo_close(ctx, s, id, 0);
      ctx->tabStep = 0;
      contextFocusMove(ctx, (ctx->modifiers & MOD_SHIFT) ? -1 : 1);
      contextKeyConsume(ctx, KEY_TAB);
      return;
    }
    if (contextKeyPressed(ctx, KEY_ENTER) || contextKeyPressed(ctx, ' ')) {
      if (s->highlight >= 0 && s->highlight < s->count) {
        s->selected = s->highlight;
        *changed = 1;
      }
      combo_close(ctx, s, id, 0);
      return;
    }
    // The highlight is dropped without being committed, so the selection from before opening
    // stands.
    if (contextKeyPressed(ctx, KEY_ESCAPE)) {
      contextKeyConsume(ctx, KEY_ESCAPE);
      combo_close(ctx, s, id, 0);
      return;
    }
    // Typing moves the highlight without selecting. Space was handled above as a choice, so it
    // does not reach the prefix here.
    int found = type_ahead(ctx, s) ? comboboxTypeSearch(s, s->highlight) : -1;
    if (found >= 0) {
      s->highlight = found;
      keep_visible(s, g, found);
    } else if (moved) {
      keep_visible(s, g, s->highlight);
    }
  }
  if (!openedNow) {
    int dragMoved = popupTouchDrag(ctx, &s->list);
    int row;
    list_rows(ctx, s, g, &row);
    // Only a moving pointer takes the highlight; a resting one would undo arrow-key moves in every
    // frame.
    if (row >= 0 && (ctx->pointerDx != 0 || ctx->pointerDy != 0) && row != s->highlight) {
      s->highlight = row;
      keep_visible(s, g, row);
    }
    int dragging = dragMoved || (ctx->pointerKind == POINTER_TOUCH && ctx->touchMoved);
    // A finger that scrolls the list forfeits its press, so lifting it chooses nothing.
    if (dragging) s->pressedRow = -1;
    else if (row >= 0 && (ctx->buttons & 1)) s->pressedRow = s->highlight = row;
    // pressedRow follows the held pointer, so one can slide to another row before letting go.
    // Releasing away from the last pressed row closes the list without a choice.
    if ((ctx->released & 1) && s->pressedRow >= 0) {
      if (row == s->pressedRow) {
        s->selected = row;
        *changed = 1;
      }
      combo_close(ctx, s, id, 0);
      return;
    }
  }
  int inList = popupPointIn(&s->list, ctx->pointerX, ctx->pointerY);
  int inBox = ctx->pointerX >= box.x && ctx->pointerX < box.x + box.w && ctx->pointerY >= box.y &&
              ctx->pointerY < box.y + box.h;
  // A press on the box is exempt: closing here would let the release that follows reopen the list
  // in comboboxCore.
  if (inList || inBox || !(ctx->pressed & 1)) {
    // Opening reset the scroll to 0, so the selected row is brought into view once the list has
    // been placed.
    if (openedNow) keep_visible(s, g, s->highlight);
    ctx->focusId = id;
    ctx->focusClaimed = 1;
    // A press already held by another control is not taken over.
    ctx->activeId = ctx->activeId == 0 || ctx->activeId == id ? id : ctx->activeId;
    ctx->popupOwner = id;
    ctx->popupKept = 1;
  } else {
    combo_close(ctx, s, id, 0);
  }
}

// Items are copied and indices clamped before any input, so later code can index items with
// selected and highlight once it knows count is above 0.
int comboboxCore(Context *ctx, ComboboxState *s, const char *const *items, int count, float width, int enabled) {
  if (!ctx || !s) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  uint32_t id = contextIdFromPointer(s);
  float w = width > 0 ? width : m->textbox_width;
  float x = ctx->cursorX;
  // An explicit width inside a container aligns the box right: origin 10, extent 310 and width 120
  // give x 190. A box wider than the container starts at the origin.
  if (width > 0 && ctx->containerDepth > 0 && ctx->extentX - ctx->originX > 0)
    x = fmaxf(ctx->originX, ctx->extentX - width);
  float y = ctx->cursorY, h = controlLineHeight(ctx) + 2 * m->textbox_pad_y;
  Rect box{x, y, w, h};
  if (count < 0 || !items) count = 0;
  if (count > COMBO_ITEMS_MAX) {
    if (!s->warned) KVT_LOG(LOG_WARN, kSrc, "combobox: %d items truncated to %d", count, COMBO_ITEMS_MAX);
    s->warned = 1;
    count = COMBO_ITEMS_MAX;
  }
  for (int i = 0; i < count; i++) s->items[i] = items[i] ? items[i] : "";
  s->count = count;
  // An empty combo is drawn but takes neither focus nor input.
  int live = enabled && count > 0;
  if (live && !ctx->measurePass) {
    contextFocusRegister(ctx, id);
    controlFocusVisible(ctx, id, &box);
  }
  if (!enabled && s->open) combo_close(ctx, s, id, 0);
  // Repairs a caller's index without reporting a change: negative becomes 0, too large becomes the
  // last item, and an empty list gives -1.
  if (s->selected < 0) s->selected = count > 0 ? 0 : -1;
  if (s->selected >= count) s->selected = count - 1;
  if (s->highlight < 0 || s->highlight >= count) s->highlight = s->selected;
  if (live && s->selected >= 0) contextSetHitLabel(ctx, s->items[s->selected]);  // the shown item names the box
  int hovered = live ? controlHit(ctx, x, y, w, h, id) : 0;
  int changed = 0;
  // Taken before the toggles below, to recognise a list opened in this frame and to keep the
  // closed-box keys from running in the frame it closes.
  int wasOpen = s->open;
  if (!ctx->measurePass) {
    contextPopupHost(ctx);
    if (live) {
      if (s->open && s->closeRequest) combo_close(ctx, s, id, 0);
      // The press must have begun on this box, and a touch that moved does not count, so scrolling
      // a page across it opens nothing.
      if (hovered && ctx->activeId == id && (ctx->released & 1) && !ctx->touchMoved) {
        if (s->open) combo_close(ctx, s, id, 1);
        else combo_open(ctx, s, id);
      }
      if (!s->open && hovered && ctx->wheelY != 0 && ctx->focusId == id) {
        int n = s->selected + (ctx->wheelY > 0 ? -1 : 1);
        // The wheel is used up even at the first or last item, so the surroundings do not start
        // scrolling there.
        ctx->wheelY = 0;
        if (n >= 0 && n < count) {
          s->selected = s->highlight = n;
          changed = 1;
        }
      }
      if (!wasOpen && !s->open && ctx->focusId == id) {
        if (contextKeyPressed(ctx, ' ') || contextKeyPressed(ctx, KEY_ENTER)) {
          combo_open(ctx, s, id);
        } else if (contextKeyPressed(ctx, KEY_ESCAPE)) {
          ctx->focusId = 0;
          contextKeyConsume(ctx, KEY_ESCAPE);
        } else if (!(ctx->modifiers & MOD_ALT)) {
          // These keys select directly without opening the list. A step past either end is
          // discarded: Down on the last of 5 gives 5 and fails the range test.
          int n = s->selected;
          if (contextKeyPressed(ctx, KEY_DOWN)) n = s->selected + 1;
          else if (contextKeyPressed(ctx, KEY_UP)) n = s->selected - 1;
          else if (contextKeyPressed(ctx, KEY_HOME)) n = 0;
          else if (contextKeyPressed(ctx, KEY_END)) n = count - 1;
          else if (type_ahead(ctx, s)) {
            int f = comboboxTypeSearch(s, s->selected);
            if (f >= 0) n = f;
          }
          if (n >= 0 && n < count && n != s->selected) {
            s->selected = s->highlight = n;
            changed = 1;
          }
        }
      }
      if (s->open) combo_open_frame(ctx, s, id, box, !wasOpen, &changed);
    }
    // Cleared last, because the click test above needs activeId during the release frame.
    if ((ctx->released & 1) && ctx->activeId == id) ctx->activeId = 0;
  }
  Renderer *r = controlRenderer(ctx);
  int focused = !ctx->measurePass && count > 0 && ctx->focusId == id;
  int active = hovered && ctx->activeId == id;
  int state = (!enabled ? CONTROL_DISABLED : 0) | (hovered ? CONTROL_HOVERED : 0) | (active ? CONTROL_ACTIVE : 0) |
              (focused ? CONTROL_FOCUSED : 0);
  if (r) {
    if (!controlSkin(ctx, "combobox", x, y, w, h, state, 0)) {
      int fill = !enabled ? CC_COMBO_DISABLED : active ? CC_COMBO_ACTIVE : hovered ? CC_COMBO_HOVER : CC_COMBO_BG;
      drawRoundRect(r, x, y, w, h, m->rounding, controlColor(ctx, fill));
      drawRoundRectOutline(r, x, y, w, h, m->rounding, controlColor(ctx, focused ? CC_TEXTBOX_CURSOR : CC_COMBO_BORDER),
                           m->border_width > 0 ? m->border_width : 1);
    }
    const Color *tc = controlColor(ctx, enabled ? CC_COMBO_TEXT : CC_COMBO_DISABLED_TEXT);
    const char *sel = s->selected >= 0 && s->selected < count ? s->items[s->selected] : "";
    // Stays 0 without a font, leaving the text the mark's room as well.
    float markW = 0;
    if (ctx->font) {
      markW = ctx->font && fontGlyph(ctx->font, kDropMark) ? controlLineHeight(ctx) * 0.6f : 8;
      float mx = x + w - m->padding[0] - markW, my = y + h / 2;
      if (fontGlyph(ctx->font, kDropMark)) {
        fontDrawGlyph(r, ctx->font, kDropMark, mx + markW / 2, my, markW, tc);
      } else {  // a drawn chevron where the icon font lacks the glyph
        drawLine(r, mx, my - 2, mx + markW / 2, my + 2, 1.5f, tc);
        drawLine(r, mx + markW / 2, my + 2, mx + markW, my - 2, 1.5f, tc);
      }
    }
    // Clips long text 2 units short of the mark; fmaxf prevents a negative width in a very narrow
    // box.
    rendererClipPush(r, x, y, fmaxf(0.0f, w - m->padding[0] - markW - 2), h);
    controlText(ctx, sel, x + m->padding[0], y + m->textbox_pad_y, tc);
    rendererClipPop(r);
    if (s->open && count > 0) {
      contextOverlayAdd(ctx, s->list.x, s->list.y, s->list.w, s->list.h);
      // The owner test leaves a popup window belonging to another control alone.
      if (ctx->popupWindow && ctx->popupWindow->ownerKey == (const void *)s) contextPopupClose(ctx->popupWindow);
      addDeferredDraw(ctx, 2, combo_draw_list, s);
    }
  }
  contextAdvance(ctx, w, h, controlGap(ctx));
  return changed;
}

// Width 0 takes the theme's width and also skips the right alignment in containers.
int combobox(Context *ctx, ComboboxState *s, const char *const *items, int count) {
  return comboboxCore(ctx, s, items, count, 0, 1);
}
int comboboxWidth(Context *ctx, ComboboxState *s, const char *const *items, int count, float width) {
  return comboboxCore(ctx, s, items, count, width, 1);
}
int comboboxEx(Context *ctx, ComboboxState *s, const char *const *items, int count, float width, int enabled) {
  return comboboxCore(ctx, s, items, count, width, enabled);
}
