// The in-game overlay.
#include "runner/overlay.h"

#include <stdio.h>
#include <string.h>

#include "controls/control.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "gpu/shapes.h"
#include "launcher/launcher.h"
#include "launcher/prefs.h"
#include "launcher/ui_texts.h"
#include "runner/play_input.h"
#include "runner/play.h"
#include "ui/context.h"
#include "ui/font.h"
#include "ui/theme.h"

// Draws the in-game overlay and holds its open and closed state in the play state's overlay
// member. Each frame enters through overlayDraw, which asks for the roster again while the overlay
// is open and then draws the panel, or draws the toasts while it is closed. Opening, and closing
// from the panel's controls, go through overlaySet, which also lets go of keys and the pointer
// lock, so code that draws after a possible close must check the open flag again. Chat lines enter
// the toast list through overlayLineAdd and leave it when they expire or no longer fit.
static const char *const kSrc = "src/overlay";
static const uint64_t kToastNs = 5000000000ull;
// The text array's size already counts its terminator, so the 3 extra bytes are room for an
// ellipsis. overlayToastWrap relies on this when it copies the rest of a text into one line
// buffer.
static_assert(sizeof(OverlayToast{}.text) + 3 <= OVERLAY_TOAST_TEXT, "a toast's line holds its whole text and an ellipsis");

Color overlayThemeColor(Context *ctx, const char *name, Color fallback) {
  Theme *theme = contextTheme(ctx);
  int i = theme ? themePaletteFind(theme, name) : -1;
  return i >= 0 ? theme->palette[i].color : fallback;
}

void overlayPanelRect(float w, float h, float *x, float *y, float *pw, float *ph) {
  float width = w - 96 < 900 ? w - 96 : 900, height = h - 64 < 660 ? h - 64 : 660;
  // The minimum is applied after the maximum and wins, but it never exceeds the window. A window
  // 1280 wide gives a panel of 900 at x 190; one 400 wide gives 304, raised to 360 at x 20; one
  // 300 wide is filled from edge to edge.
  float minW = w < 360 ? w : 360, minH = h < 300 ? h : 300;
  if (width < minW) width = minW;
  if (height < minH) height = minH;
  *pw = width;
  *ph = height;
  *x = (w - width) / 2;
  *y = (h - height) / 2;
}

int overlayRoster(Launcher *l, PlayRoster *out) {
  // Cleared before the early return, so a caller sees role 0 and no entries when there is no play
  // state or no hook.
  memset(out, 0, sizeof *out);
  PlayState *p = l->play;
  if (!p || !p->hooks.rosterGet) return 0;
  return p->hooks.rosterGet(p->hooks.user, out) && out->role;
}

void overlaySet(Launcher *l, int open, const char *reason) {
  PlayState *p = l->play;
  if (!p) return;
  OverlayState *o = &p->overlay;
  if (open) {
    // The roster is fetched straight into the overlay state, and nothing else has changed yet if
    // this fails. The role it brings decides which key hook runs below.
    if (!overlayRoster(l, &o->roster)) return;
    if (o->roster.role == 1) playKeysRelease(p);
    else if (p->hooks.guestKeysClear) p->hooks.guestKeysClear(p->hooks.user);
    // The window's relative mouse mode and the pointerLocked flag are dropped together, so the two
    // agree and the pointer can reach the panel's controls.
    if (p->gameWindow) windowSetRelativeMouse(contextWindow(p->gameWindow), 0);
    p->pointerLocked = 0;
    o->open = 1;
    // The selection is an index into the roster, with -1 for none. The first entry is chosen so
    // that a conversation shows at once.
    o->selected = o->roster.count > 0 ? 0 : -1;
    o->focusReset = 1;
    o->logScroll = 0;
    o->stickBottom = o->jumpBottom = 1;
    if (o->roster.role == 1 && p->hooks.fullPicture) p->hooks.fullPicture(p->hooks.user);
    KVT_LOG(LOG_INFO, kSrc, "overlay: open host=%d peers=%d", o->roster.role == 1, o->roster.count);
  } else {
    // Closing twice does nothing the second time, so neither the log line nor the hooks are
    // repeated.
    if (!o->open) return;
    o->open = 0;
    if (p->gameWindow) contextFocusClear(p->gameWindow);
    // Opening calls this hook for role 1 whatever the roster holds; closing calls it only when the
    // roster has no entries.
    if (o->roster.role == 1 && o->roster.count == 0 && p->hooks.fullPicture) p->hooks.fullPicture(p->hooks.user);
    KVT_LOG(LOG_INFO, kSrc, "overlay: close %s", reason ? reason : "");
  }
  if (p->gameWindow) contextRequestRedraw(p->gameWindow);
}

void overlayReset(Launcher *l) {
  if (!l->play) return;
  // Unlike overlaySet this logs nothing, calls no hooks and asks for no redraw. Toasts and the
  // stored roster stay as they are.
  OverlayState *o = &l->play->overlay;
  o->open = 0;
  o->selected = -1;
  o->compose[0] = 0;
}

void overlayLineAdd(Launcher *l, const char *name, const char *text, uint64_t nowNs) {
  if (!l->play) return;
  OverlayState *o = &l->play->overlay;
  if (o->toastCount == OVERLAY_TOASTS) {
    // Toasts are kept oldest first, so a full list drops entry 0 and moves the others down one
    // place, which frees the last slot. The ranges overlap, hence memmove.
    memmove(o->toasts, o->toasts + 1, sizeof o->toasts[0] * (OVERLAY_TOASTS - 1));
    o->toastCount--;
  }
  OverlayToast *t = &o->toasts[o->toastCount++];
  t->expiryNs = nowNs + kToastNs;
  strCopy(t->name, name ? name : "", sizeof t->name);
  strCopy(t->text, text ? text : "", sizeof t->text);
  if (l->play->gameWindow) contextRequestRedraw(l->play->gameWindow);
}

// With heights 60, 80 and 100 in a window 800 high the limit is 200: the total of 240 is too much,
// dropping 60 leaves 180, and the result is 1. A lone toast is kept even when it is taller than
// the limit, and a count of 0 gives 0.
int overlayToastsFirst(const float *heights, int count, float windowHeight) {
  float total = 0;
  for (int i = 0; i < count; i++) total += heights[i];
  int first = 0;
  while (count - first > 1 && total > windowHeight / 4) total -= heights[first++];
  return first;
}

// ---- Drawing

struct OverlayColors {
  Color accent, highlight, text, dim;
};

static OverlayColors overlay_colors(Context *ctx) {
  OverlayColors c;
  c.accent = overlayThemeColor(ctx, "accent", Color{0.48f, 0.76f, 0.31f, 1});
  c.highlight = overlayThemeColor(ctx, "highlight", Color{0.98f, 0.78f, 0.30f, 1});
  c.text = overlayThemeColor(ctx, "text", Color{0.92f, 0.92f, 0.95f, 1});
  c.dim = overlayThemeColor(ctx, "text_dim", Color{0.62f, 0.64f, 0.66f, 1});
  return c;
}

static int overlay_inside(Context *ctx, float x, float y, float w, float h) {
  float mx = contextMouseX(ctx), my = contextMouseY(ctx);
  // The left and top edges belong to the rectangle, the right and bottom edges do not, so
  // rectangles that touch never both contain the pointer.
  return mx >= x && my >= y && mx < x + w && my < y + h;
}

// Text in a line of `height` from (x, y), cut with an ellipsis to maxWidth (0: no cut).
static void overlay_text(Renderer *r, Font *f, const char *text, float x, float y, float height, float maxWidth,
                         const Color *c) {
  if (!f) return;
  char cut[300];
  const char *shown = text;
  if (maxWidth > 0 && fontTextWidth(f, text) > maxWidth) {
    fontFitEllipsis(f, text, 1, maxWidth, cut, (int)sizeof cut);
    shown = cut;
  }
  fontDrawText(r, f, shown, x, fontCenterY(f, y, height), c);
}

// Simple word wrap centred in a box; returns the height used.
static float overlay_wrapped(Renderer *r, Font *f, const char *text, float x, float y, float w, float h, const Color *c) {
  if (!f) return 0;
  char lines[4][200];
  int n = 0;
  const char *s = text;
  // Each pass takes the longest run of whole words that fits and then skips the spaces after it.
  // At most 4 lines are made, and text beyond them is not drawn.
  while (*s && n < 4) {
    int best = 0, i = 0;
    for (;;) {
      while (s[i] && s[i] != ' ') i++;
      char probe[200];
      // The probe holds 199 bytes and a terminator. A longer run is cut at a whole UTF-8 character
      // so that no partial one is measured or drawn.
      int len = i < 199 ? i : (int)utf8WholeLength(s, 199);
      memcpy(probe, s, (size_t)len);
      probe[len] = 0;
      // The test on best lets the first word through even when it is wider than the box. Without
      // it such a word would give an empty line and s would not advance.
      if (best && fontTextWidth(f, probe) > w) break;
      best = len;
      if (!s[i]) break;
      i++;
    }
    memcpy(lines[n], s, (size_t)best);
    lines[n++][best] = 0;
    s += best;
    while (*s == ' ') s++;
  }
  float line = fontLineHeight(f), top = y + (h - line * n) / 2;
  for (int i = 0; i < n; i++) fontDrawText(r, f, lines[i], x + (w - fontTextWidth(f, lines[i])) / 2, top + line * i, c);
  return line * n;
}

static void overlay_header(Launcher *l, Context *ctx, Renderer *r, float px, float py, float pw, uint64_t nowNs,
                           const OverlayColors *c) {
  Font *f = contextFont(ctx);
  OverlayState *o = &l->play->overlay;
  overlay_text(r, f, uiText(UI_SESSION), px + 20, py + 18, 28, 0, &c->text);
  float bx = px + pw - 52, by = py + 16;
  Rect close = {bx, by, 32, 32};
  ControlState st = {};
  int closed = controlClick(ctx, contextMakeId(ctx, "overlayclose"), &close, 1, 0, &st);
  int hot = st.hovered || st.active;
  if (hot) controlSkin(ctx, "vq_button", bx, by, 32, 32, st.state, 0);
  const Color *cross = hot ? &c->highlight : &c->dim;
  float cx = bx + 16, cy = by + 16;
  drawLine(r, cx - 5, cy - 5, cx + 5, cy + 5, 1.5f, cross);
  drawLine(r, cx - 5, cy + 5, cx + 5, cy - 5, 1.5f, cross);
  if (st.hovered) contextTooltip(ctx, uiText(UI_SESSION_CLOSE));
  // The overlay may be closed from here on, though the rest of the header is still drawn.
  // overlay_panel checks the open flag right after this function returns.
  if (closed) overlaySet(l, 0, "button");
  char key[64] = "";
  prefsKeyName(l->prefs.values.overlayBinding, key, sizeof key);
  // The header is laid out from right to left: the close button, the key box as wide as its text
  // plus 16, then the clock. A longer key name therefore pushes the clock to the left.
  float kw = (f ? fontTextWidth(f, key) : 0) + 16, kx = bx - 12 - kw;
  static const Color keyBox = {1, 1, 1, 0.08f};
  drawRoundRect(r, kx, py + 23, kw, 18, 4, &keyBox);
  overlay_text(r, f, key, kx + 8, py + 23, 18, 0, &c->dim);
  float point = kx - 96;
  const char *timeWord = uiText(UI_SESSION_TIME);
  if (f) fontDrawText(r, f, timeWord, point - 8 - fontTextWidth(f, timeWord), fontCenterY(f, py + 22, 20), &c->dim);
  // A start of 0 means no start time, and a start later than now also counts as 0, since the
  // unsigned subtraction would wrap. 3,725 seconds show as 1:02:05.
  uint64_t s = o->roster.startNs && nowNs > o->roster.startNs ? (nowNs - o->roster.startNs) / 1000000000ull : 0;
  char time[48];
  snprintf(time, sizeof time, "%llu:%02llu:%02llu", (unsigned long long)(s / 3600), (unsigned long long)(s / 60 % 60),
           (unsigned long long)(s % 60));
  if (f) fontDrawText(r, f, time, point + 72 - fontTextWidth(f, time), fontCenterY(f, py + 22, 20), &c->text);
  static const Color rule = {1, 1, 1, 0.08f};
  drawRect(r, px + 20, py + 63, pw - 40, 1, &rule);
}

// The window's launcher face for an overlay text, else its font.
static Font *overlay_face(Launcher *l, Context *ctx, int32_t face) {
  PlayState *p = l->play;
  Font *f = p->hooks.overlayFace ? p->hooks.overlayFace(p->hooks.user, ctx, face) : nullptr;
  return f ? f : contextFont(ctx);
}

// One user row: the initials tile, the name and the role, the badge of the user's unread chat lines
// (userId 0: none) and, for the host's guest rows, "Poista"; 1 when it was clicked. `remove` (may be
// null) is set when "Poista" was clicked.
static int overlay_user_row(Launcher *l, Context *ctx, Renderer *r, int index, float x, float y, int32_t userId,
                            const char *name, const char *role, int selected, int removable, int *remove,
                            const OverlayColors *c) {
  Font *f = contextFont(ctx);
  const ThemeMetrics *m = contextMetrics(ctx);
  PlayState *p = l->play;
  // A removable row gives up width so that its clickable part ends before the button: with a
  // spacing of 8 it is 192 wide, and the button starts at 204.
  float sx = m ? m->spacing[0] : 8, area = removable ? 272 - 2 * sx - 64 : 272;
  int released = (contextMouseReleased(ctx) & 1) != 0;
  // Every row uses the same "person" name, so the row's index is pushed to keep their control ids
  // apart. It must be popped before returning.
  contextPushId(ctx, (uint32_t)index + 1);
  Rect person = {x, y, area, 52};
  ControlState st = {};
  int clicked = controlClick(ctx, contextMakeId(ctx, "person"), &person, 1, selected, &st);
  int hot = st.hovered;
  if (selected || hot) controlSkin(ctx, "vq_row", x, y, area, 52, st.state, 0);
  Rect tile = {x + 10, y + 10, 32, 32}, badge = {x + area - 38, y + 13, 28, 26};
  // The hook gets the rectangles for the tile and the badge and returns the unread count. A count
  // above 0 narrows the texts by 34 to keep them clear of the badge.
  int unread = p->hooks.overlayRowMarks ? p->hooks.overlayRowMarks(p->hooks.user, ctx, userId, name, &tile, &badge) : 0;
  float nameW = area - 52 - 8 - (unread > 0 ? 34 : 0);
  if (nameW < 20) nameW = 20;
  Font *nameFace = overlay_face(l, ctx, OVERLAY_FACE_ROW_NAME), *infoFace = overlay_face(l, ctx, OVERLAY_FACE_ROW_INFO);
  overlay_text(r, nameFace, name, x + 52, y + 7, 20, nameW, &c->text);
  overlay_text(r, infoFace, role, x + 52, y + 28, 18, nameW, &c->dim);
  if (hot && !removable && nameFace && fontTextWidth(nameFace, name) > nameW) contextTooltip(ctx, name);
  if (removable) {
    float bx = x + 272 - 4 - 64, by = y + 11;
    int over = overlay_inside(ctx, bx, by, 64, 30);
    controlSkin(ctx, "vq_button", bx, by, 64, 30, over ? (contextMouseHeld(ctx) ? 4 : 2) : 0, 0);
    const char *removeWord = uiText(UI_SESSION_REMOVE);
    if (f) fontDrawText(r, f, removeWord, bx + (64 - fontTextWidth(f, removeWord)) / 2, fontCenterY(f, by, 30), &c->text);
    // remove is written only inside this branch, so a null pointer is allowed only with removable
    // at 0, as for the player's own row.
    if (over && released) *remove = 1;
  }
  contextPopId(ctx);
  return clicked;
}

// Above the chat log: the user's name (cut to leave room for the dot and the link), the role, the
// unread dot and, for a hub user, the "Profiili" link that asks for the profile window.
static void overlay_chat_heading(Launcher *l, Context *ctx, Renderer *r, const PlayRosterEntry *e, int host, float cx,
                                 float cw, float py, int unread, const OverlayColors *c) {
  Font *f = contextFont(ctx);
  float room = cw - 24, linkW = 0, linkX = cx + cw;
  if (e->userId > 0 && f) {
    linkW = fontTextWidth(f, uiText(UI_PROFILE)) + 12;
    linkX = cx + cw - linkW;
    // The name gives way to the link and a gap of 12. With cw 572 and a link 60 wide, room is 572
    // - 24 - 72 = 476.
    room -= linkW + 12;
    Rect link = {linkX, py + 106, linkW, 18};
    ControlState st = {};
    PlayState *p = l->play;
    uint32_t linkId = contextMakeId(ctx, "overlayprofile");
    contextSetHitLabel(ctx, uiText(UI_PROFILE));
    if (controlClick(ctx, linkId, &link, 1, 0, &st) && p->hooks.profileOpen) {
      KVT_LOG(LOG_INFO, kSrc, "overlay: profile of user %d", e->userId);
      p->hooks.profileOpen(p->hooks.user, e->userId);
    }
    overlay_text(r, f, uiText(UI_PROFILE), linkX + 6, py + 106, 18, 0, st.hovered ? &c->accent : &c->dim);
  }
  // overlay_text takes a width of 0 or less as no cut, so when no room is left 1 is passed to keep
  // the name from running over its neighbours.
  overlay_text(r, f, e->name, cx, py + 80, 24, room > 0 ? room : 1, &c->text);
  const char *role = uiText(host ? UI_SESSION_GUEST : UI_SESSION_HOST);
  overlay_text(r, f, role, cx, py + 106, 16, linkW > 0 ? linkX - 12 - cx : 0, &c->dim);
  if (unread) drawCircle(r, cx + cw - 6, py + 92, 4, &c->accent);
}

static void overlay_panel(Launcher *l, Context *ctx, Renderer *r, float w, float h, uint64_t nowNs) {
  PlayState *p = l->play;
  OverlayState *o = &p->overlay;
  OverlayColors c = overlay_colors(ctx);
  static const Color dimming = {0, 0, 0, 0.58f}, fill = {0.045f, 0.05f, 0.045f, 0.97f}, outline = {1, 1, 1, 0.14f};
  drawRect(r, 0, 0, w, h, &dimming);
  float px, py, pw, ph;
  overlayPanelRect(w, h, &px, &py, &pw, &ph);
  // A press outside the panel closes it before any control is handled, so the same press cannot
  // also act on the panel.
  if ((contextMousePressed(ctx) & 1) && !overlay_inside(ctx, px, py, pw, ph)) {
    overlaySet(l, 0, "dim");
    return;
  }
  drawRoundRect(r, px, py, pw, ph, 10, &fill);
  drawRoundRectOutline(r, px, py, pw, ph, 10, &outline, 1);
  overlay_header(l, ctx, r, px, py, pw, nowNs, &c);
  if (!o->open) return;
  // Users column.
  const ThemeMetrics *m = contextMetrics(ctx);
  float sx = m ? m->spacing[0] : 8;
  Font *f = contextFont(ctx);
  overlay_text(r, f, uiText(UI_CHAT_USERS), px + 20, py + 80, 20, 0, &c.dim);
  char own[96];
  strCopy(own, l->account.signedIn && l->account.displayName[0] ? l->account.displayName : uiText(UI_CHAT_YOU),
          sizeof own);
  int host = o->roster.role == 1;
  const char *ownRole = uiText(host ? UI_SESSION_HOST : UI_SESSION_GUEST);
  const char *otherRole = uiText(host ? UI_SESSION_GUEST : UI_SESSION_HOST);
  // The own row has index 0, user id 0 and no remove button. Its click result is ignored, because
  // only roster entries can be selected.
  overlay_user_row(l, ctx, r, 0, px + 20, py + 108, 0, own, ownRole, 0, 0, NULL, &c);
  for (int i = 0; i < o->roster.count; i++) {
    int remove = 0;
    const PlayRosterEntry *e = &o->roster.entries[i];
    // Rows are 52 high and 56 apart, and roster entry i uses row i + 1 because the own row comes
    // first.
    if (overlay_user_row(l, ctx, r, i + 1, px + 20, py + 108 + 56 * (i + 1), e->userId, e->name, otherRole,
                         o->selected == i, host, &remove, &c)) {
      o->selected = i;
      // A newly selected conversation starts at its newest line instead of keeping the scroll
      // position of the previous one.
      o->logScroll = 0;
      o->stickBottom = o->jumpBottom = 1;
    }
    if (remove && p->hooks.guestRemove) {
      KVT_LOG(LOG_INFO, kSrc, "overlay: the host removes %s", e->name);
      p->hooks.guestRemove(p->hooks.user, e->key);
    }
  }
  static const Color column = {1, 1, 1, 0.06f};
  drawRect(r, px + 20 + 272 + sx, py + 80, 1, ph - 100, &column);
  // Chat column: the conversation with the selected user, or the box that says why there is none.
  float cx = px + 20 + 272 + 2 * sx, cw = px + pw - 20 - cx;
  float logTop = py + 128, logBottom = py + ph - 96 - (m ? m->spacing[1] : 4);
  // In a very low window the space between the heading and the compose area could shrink to
  // nothing or turn negative, so the log keeps at least 40.
  if (logBottom < logTop + 40) logBottom = logTop + 40;
  // The roster is fetched anew each frame and may have shrunk, so a stored selection can lie past
  // its end. It then falls through to the message box.
  if (o->selected >= 0 && o->selected < o->roster.count && p->hooks.overlayChat) {
    const PlayRosterEntry *e = &o->roster.entries[o->selected];
    // The hook works on the overlay's own compose text, scroll position and flags through these
    // pointers, so they last between frames. The final 0 is the unread value, read back after the
    // call.
    OverlayChatArea area = {e->userId, e->name, cx, cw, logTop, logBottom, py + ph - 96, o->compose,
                            (int32_t)sizeof o->compose, &l->prefs.values.overlayKeepOpen, &o->logScroll,
                            &o->stickBottom, &o->jumpBottom, 0};
    int chat = p->hooks.overlayChat(p->hooks.user, ctx, &area);
    // A negative result means there is no conversation to show, and the message box below is drawn
    // instead.
    if (chat >= 0) {
      overlay_chat_heading(l, ctx, r, e, host, cx, cw, py, area.unread > 0, &c);
      // A result of 1 closes the overlay unless the player chose to keep it open. Escape closes it
      // only when no control has the focus.
      if (chat == 1 && !l->prefs.values.overlayKeepOpen) overlaySet(l, 0, "enter");
      else if (contextKeyPressed(ctx, KEY_ESCAPE) && !contextHasFocus(ctx)) overlaySet(l, 0, "escape");
      return;
    }
  }
  static const Color box = {1, 1, 1, 0.05f};
  float by = logTop + (logBottom - logTop - 72) / 2;
  drawRoundRect(r, cx, by, cw, 72, 8, &box);
  const char *why = uiText(o->roster.count ? UI_CHAT_UNAVAILABLE : UI_CHAT_NO_USERS);
  overlay_wrapped(r, f, why, cx + 16, by, cw - 32, 72, &c.dim);
  if (contextKeyPressed(ctx, KEY_ESCAPE) && !contextHasFocus(ctx)) overlaySet(l, 0, "escape");
}

void overlayToastWrap(Font *f, const char *text, float width, int maxLines, OverlayToastText *out) {
  // The result is emptied before the early return, so a missing font or text gives 0 lines.
  out->count = 0;
  out->width = 0;
  if (!f || !text || !text[0]) return;
  if (maxLines < 1) maxLines = 1;
  if (maxLines > OVERLAY_TOAST_LINES) maxLines = OVERLAY_TOAST_LINES;
  WrapLine lines[FONT_WRAP_LINES];
  int n = fontWrapLinesEx(f, text, width, lines, 1);
  for (int i = 0; i < n && i < maxLines; i++) {
    char *line = out->lines[out->count++];
    if (i == maxLines - 1 && n > maxLines) {
      // The rest of the text from this line on, its line breaks as spaces, cut to the width.
      char rest[OVERLAY_TOAST_TEXT];
      strCopy(rest, lines[i].start, sizeof rest);
      for (char *c = rest; *c; c++)
        if (*c == '\n' || *c == '\t') *c = ' ';
      float w = fontFitEllipsis(f, rest, 1, width, line, OVERLAY_TOAST_TEXT);
      if (w > out->width) out->width = w;
      break;
    }
    // A wrapped line is a start and a length inside the source text, not a terminated string, so
    // it is copied by length, limited to the buffer, and terminated here.
    int length = lines[i].length < OVERLAY_TOAST_TEXT - 1 ? lines[i].length : OVERLAY_TOAST_TEXT - 1;
    memcpy(line, lines[i].start, (size_t)length);
    line[length] = 0;
    if (lines[i].width > out->width) out->width = lines[i].width;
  }
}

static void overlay_toasts(Launcher *l, Context *ctx, Renderer *r, float w, float h, uint64_t nowNs) {
  OverlayState *o = &l->play->overlay;
  int kept = 0;
  // Expired toasts are removed in place. kept never passes i, so no unread entry is overwritten
  // and the order stays oldest first.
  for (int i = 0; i < o->toastCount; i++)
    if (o->toasts[i].expiryNs > nowNs) o->toasts[kept++] = o->toasts[i];
  o->toastCount = kept;
  if (!kept) return;
  Font *f = contextFont(ctx);
  if (!f) return;
  const ThemeMetrics *m = contextMetrics(ctx);
  float padX = m ? m->padding[0] : 8, sy = m ? m->spacing[1] : 4;
  // L is the band's width and T the width left for text. A window 1000 wide with a padding of 8
  // gives 600 and 584; from 1200 up L stays at 720.
  float L = 0.6f * w < 720 ? 0.6f * w : 720, T = L - 2 * padX, line = fontLineHeight(f), pitch = fontLinePitch(f);
  // A toast's text takes the lines that fit the band with its name line; the rest is cut.
  int maxLines = pitch > 0 ? (int)((h / 4 - 12 - line) / pitch) : 1;
  // Each entry takes over 4,000 bytes, so the array is static rather than on the stack. It is
  // refilled on each call, which relies on one thread drawing.
  static OverlayToastText texts[OVERLAY_TOASTS];
  float heights[OVERLAY_TOASTS];
  for (int i = 0; i < kept; i++) {
    overlayToastWrap(f, o->toasts[i].text, T, maxLines, &texts[i]);
    heights[i] = 2 + line + texts[i].count * pitch + sy;
  }
  int first = overlayToastsFirst(heights, kept, h);
  // Toasts that do not fit are removed for good, not just hidden for this frame, so they do not
  // return when later ones expire.
  if (first) {
    memmove(o->toasts, o->toasts + first, sizeof o->toasts[0] * (size_t)(kept - first));
    o->toastCount = kept -= first;
  }
  OverlayColors c = overlay_colors(ctx);
  static const Color box = {0.02f, 0.025f, 0.02f, 0.62f};
  // A single toast taller than the band is still kept, so drawing is clipped to the quarter of the
  // window below its middle. The clip must be popped after the loop.
  drawClipPush(r, 2 * padX - 5, h / 2, L + 10, h / 4);
  float y = h / 2;
  for (int i = 0; i < kept; i++) {
    const OverlayToast *t = &o->toasts[i];
    // The toasts were moved down by first, but texts and heights were not, so these two are read
    // at first + i.
    const OverlayToastText *text = &texts[first + i];
    float height = heights[first + i], nw = fontTextWidth(f, t->name);
    // The box fits the wider of the text and the name, with the name limited to T as it is when
    // drawn. A text of 300 and a name of 700 with T at 584 give 584.
    float bw = text->width > (nw < T ? nw : T) ? text->width : (nw < T ? nw : T);
    drawRoundRect(r, 2 * padX - 5, y, bw + 10, height - sy + 10, 4, &box);
    overlay_text(r, f, t->name, 2 * padX, y + 5, line, T, &c.accent);
    for (int k = 0; k < text->count; k++)
      fontDrawText(r, f, text->lines[k], 2 * padX, y + 5 + line + 2 + k * pitch + (pitch - line) / 2, &c.text);
    y += height;
  }
  rendererClipPop(r);
}

void overlayDraw(Launcher *l, Context *ctx, Renderer *r, float w, float h, uint64_t nowNs) {
  PlayState *p = l->play;
  if (!p) return;
  if (p->overlay.open) {
    // The roster is refreshed before the panel reads it. When the session has ended, the overlay
    // closes here and the toasts can show from the next frame.
    if (!overlayRoster(l, &p->overlay.roster)) {
      overlaySet(l, 0, "session");
      return;
    }
    overlay_panel(l, ctx, r, w, h, nowNs);
  } else {
    overlay_toasts(l, ctx, r, w, h, nowNs);
  }
}
