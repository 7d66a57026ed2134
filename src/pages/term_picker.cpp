// Pages: the term picker and the term chips.
#include "pages/term_picker.h"

#include <stdio.h>
#include <string.h>

#include "controls/control.h"
#include "core/string_util.h"
#include "gpu/shapes.h"
#include "pages/ui.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace {

constexpr uint32_t kClearIcon = 58614;

// Zeroing the record also drops the typed text, the hits and the remembered mouse buttons. The
// selection ends then go to -1, because the 0 left by memset is itself a text position.
void pickerReset(TermPicker *p, int mode, int32_t context) {
  memset(p, 0, sizeof *p);
  p->mode = mode;
  p->context = context;
  p->used = 1;
  p->box.anchor = p->box.selEnd = -1;
}

// Unlike pickerReset this keeps mode, context and actions. The focus id comes from the address of
// box, the same address termPickerStrip tests, so the record must stay in place between frames.
void pickerEmpty(Context *ctx, TermPicker *p) {
  p->text[0] = 0;
  p->box.caret = 0;
  p->box.anchor = p->box.selEnd = -1;
  p->open = 0;
  p->selected = 0;
  contextSetFocus(ctx, contextIdFromPointer(&p->box));
}

// 1 when choosing the hit would change nothing.
int pickerDim(const TermPicker *p, const TermHit *hit) {
  // Without a dim callback no hit is dimmed.
  return p->actions.dim ? p->actions.dim(p->actions.user, p, hit) : 0;
}

}  // namespace

const char *termPickerKindLabel(int32_t list) {
  switch (list) {
    case TERM_GENRES: return uiText(UI_WORD_GENRE);
    case TERM_THEMES: return uiText(UI_WORD_THEME);
    case TERM_TAGS: return uiText(UI_WORD_TAG);
    case TERM_LANGUAGES: return uiText(UI_WORD_LANGUAGE);
    default: return nullptr;
  }
}

int termPickerChip(Context *ctx, int face, const TermChip *chip) {
  if (!chip->visible) return 0;
  const UiColors *c = uiColors();
  float x = chip->x, y = chip->y, w = chip->width;
  // The multiplication binds before the xor and wraps at 32 bits. The factor is odd, so different
  // chip ids give different pushed values.
  contextPushId(ctx, 0xC41Bu ^ chip->id * 2246822519u);
  int hovered = 0;
  int clicked = uiClickArea(ctx, "chip", x + w - 20, y, 20, 24, &hovered);
  contextPopId(ctx);
  Renderer *r = controlRendererFor(ctx, x, y, w, 24);
  if (r) {
    const Color fill = {1, 1, 1, 0.1f};
    drawRect(r, x, y, w, 24, &fill);
    Font *f = uiFace(ctx, face);
    fontDrawText(r, f, chip->label, x + 8, fontCenterY(f, y, 24), &c->text);
    // The kind label ends 28 from the right edge: the 20 of the close area plus a gap of 8. In a
    // chip 150 wide it ends at x + 122 and the close area starts at x + 130.
    if (chip->kind) fontDrawText(r, f, chip->kind, x + w - 28 - fontTextWidth(f, chip->kind), fontCenterY(f, y, 24),
                                 &c->textDim);
    fontDrawText(r, f, "\xC3\x97", x + w - 15, fontCenterY(f, y, 24), hovered ? &c->highlight : &c->textDim);
  }
  if (hovered && chip->tooltip && strcmp(chip->label, chip->tooltip) != 0) contextTooltip(ctx, chip->tooltip);
  return clicked;
}

// The callback runs before the box is emptied, so it still sees the picker's text and selection.
void termPickerChoose(Context *ctx, TermPicker *tp, const TermHit *hit) {
  if (tp->actions.choose) tp->actions.choose(tp->actions.user, tp, hit);
  pickerEmpty(ctx, tp);
}

void termPickerStrip(Context *ctx, Launcher *l, TermPicker *tp, int mode, int32_t context,
                     const TermPickerActions *actions, float x, float y, float width) {
  // The used flag matters on a zeroed record, where mode 0 and context 0 would otherwise pass for
  // a picker already set up.
  if (!tp->used || tp->mode != mode || tp->context != context) pickerReset(tp, mode, context);
  tp->l = l;
  // The callbacks are copied because termPickerList calls dim later, when the caller's struct may
  // be gone. What user points to must last until then.
  tp->actions = actions ? *actions : TermPickerActions{};
  int focused = contextFocusTest(ctx, &tp->box);
  // The arrow keys work on the hits found in the previous frame, since the search comes further
  // down. They are consumed before the text box runs.
  if (focused && tp->open && tp->hitCount > 0) {
    if (contextKeyPressed(ctx, KEY_DOWN)) {
      tp->selected = (tp->selected + 1) % tp->hitCount;
      contextKeyConsume(ctx, KEY_DOWN);
    } else if (contextKeyPressed(ctx, KEY_UP)) {
      // Adding hitCount - 1 steps back without going negative: with 5 hits, row 0 goes to (0 + 4)
      // % 5 = 4.
      tp->selected = (tp->selected + tp->hitCount - 1) % tp->hitCount;
      contextKeyConsume(ctx, KEY_UP);
    }
  }
  if (focused && contextKeyPressed(ctx, KEY_TAB)) tp->open = 0;
  // The copy is taken before the text box edits the text, so the comparison below catches typing
  // as well as an emptying by pickerEmpty.
  char before[sizeof tp->text];
  memcpy(before, tp->text, sizeof before);
  tp->box.icon = tp->text[0] ? kClearIcon : 0;
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, y);
  textBoxHint(ctx, &tp->box, tp->text, (int)sizeof tp->text, width,
              uiText(mode == 1 ? UI_HIDE_CATEGORY : UI_ADD_CATEGORY));
  float boxH = contextControlHeight(ctx);
  tp->boxRect = Rect{x, y, width, boxH};
  if (tp->box.iconClicked || tp->box.cancelled) pickerEmpty(ctx, tp);
  int submitted = tp->box.submitted;
  // The flags are cleared once read, so one key press or click is handled once; submitted is saved
  // first for use after the search.
  tp->box.iconClicked = tp->box.cancelled = tp->box.submitted = tp->box.changed = 0;
  tp->hitCount = selaaTermSearch(&l->catalog, tp->text, tp->hits);
  if (strcmp(before, tp->text) != 0) {
    tp->selected = 0;
    tp->open = tp->text[0] != 0;
  }
  // A shorter result pulls the selection back: row 4 with 3 hits becomes row 2, and with no hits
  // it becomes 0.
  if (tp->selected >= tp->hitCount) tp->selected = tp->hitCount > 0 ? tp->hitCount - 1 : 0;
  if (submitted && tp->open && tp->hitCount > 0) {
    TermHit hit = tp->hits[tp->selected];
    termPickerChoose(ctx, tp, &hit);
    tp->hitCount = 0;
  }
  // The list under the box, above it near the window's bottom, inside the window's right edge.
  float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
  // One row is kept for the "no results" text. With 5 hits the list is 160 high: for y 500, a box
  // 30 high and a window of 600, 534 + 160 passes the bottom, so the list goes up to 500 - 4 - 160
  // = 336. If it fits neither way it stays below.
  float listH = 32.0f * (float)(tp->hitCount > 0 ? tp->hitCount : 1), ly = y + boxH + 4, lx = x;
  if (ly + listH > H && y - 4 - listH >= 0) ly = y - 4 - listH;
  if (lx + width > W) lx = W - width;
  tp->listRect = Rect{lx, ly, width, listH};
  // A press counts in the frame where the left button goes down. The buttons are stored before the
  // early return, so the comparison stays right while the list is closed.
  int buttons = contextMouseButtons(ctx), down = (buttons & 1) && !(tp->lastButtons & 1);
  tp->lastButtons = buttons;
  float mx = contextMouseX(ctx), my = contextMouseY(ctx);
  auto inside = [&](const Rect &r) { return mx >= r.x && mx < r.x + r.w && my >= r.y && my < r.y + r.h; };
  if (!tp->open) return;
  if (down && !inside(tp->boxRect) && !inside(tp->listRect)) {
    tp->open = 0;
    return;
  }
  contextOverlayAdd(ctx, lx, ly, width, listH);
  if (tp->hitCount > 0 && inside(tp->listRect)) {
    contextOverlayBegin(ctx);
    int row = (int)((my - ly) / 32);
    if (row >= 0 && row < tp->hitCount) tp->selected = row;
    int pressed = (contextMousePressed(ctx) & 1) != 0;
    contextOverlayEnd(ctx);
    if (pressed && row >= 0 && row < tp->hitCount) {
      // The hit is copied and the function returns without queueing a draw, as choosing has just
      // closed the list.
      TermHit hit = tp->hits[row];
      termPickerChoose(ctx, tp, &hit);
      return;
    }
  }
  // The draw runs later with this pointer, so the picker and its launcher must still exist then.
  addDeferredDraw(ctx, 2, termPickerList, tp);
}

void termPickerList(Context *ctx, void *user) {
  TermPicker *tp = (TermPicker *)user;
  Launcher *l = tp ? tp->l : nullptr;
  if (!l) return;
  Renderer *r = controlRenderer(ctx);
  if (!tp->open || !r) return;
  const UiColors *c = uiColors();
  const Rect &lr = tp->listRect;
  const Color fill = {0.05f, 0.06f, 0.07f, 0.98f}, edge = {1, 1, 1, 0.22f};
  drawRect(r, lr.x, lr.y, lr.w, lr.h, &fill);
  drawRectOutline(r, lr.x, lr.y, lr.w, lr.h, &edge);
  Font *f = uiFace(ctx, UI_FACE_SMALL);
  int gameMissing = 0;
  if (tp->mode == 0) {
    // The flag starts at 1 and one record with the context's id turns it to 0. An empty catalogue
    // leaves it at 1, and the list then shows the "no results" row even if there are hits.
    gameMissing = 1;
    for (int32_t i = 0; i < l->catalog.live.count; i++) gameMissing &= l->catalog.live.records[i].id != tp->context;
  }
  if (tp->hitCount == 0 || gameMissing) {
    fontDrawText(r, f, uiText(UI_NO_SEARCH_RESULTS), lr.x + 12, fontCenterY(f, lr.y, 32), &c->textDim);
    return;
  }
  rendererClipPush(r, lr.x, lr.y, lr.w, lr.h);
  for (int i = 0; i < tp->hitCount; i++) {
    const TermHit *hit = &tp->hits[i];
    float y = lr.y + 32.0f * (float)i;
    if (i == tp->selected) {
      Color sel = uiDim(&c->accent, 0.2f);
      drawRect(r, lr.x, y, lr.w, 32, &sel);
    }
    const char *kind = termPickerKindLabel(hit->list);
    float kw = kind ? fontTextWidth(f, kind) : 0;
    char name[160], fit[320];
    uiCapitalize(l->catalog.live.terms[hit->list].items[hit->term].name, name, sizeof name);
    // The 24 is 8 at the left, 8 at the right and 8 between name and kind. In a list 300 wide with
    // a kind of 50, the name may reach 234 and the kind starts at 242.
    fontFitEllipsis(f, name, 1.0f, lr.w - kw - 24, fit, sizeof fit);
    fontDrawText(r, f, fit, lr.x + 8, fontCenterY(f, y, 32), pickerDim(tp, hit) ? &c->textDim : &c->text);
    if (kind) fontDrawText(r, f, kind, lr.x + lr.w - 8 - kw, fontCenterY(f, y, 32), &c->textDim);
  }
  rendererClipPop(r);
}
