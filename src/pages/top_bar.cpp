// Pages: the main window's top bar: back and forward, the page tabs, the avatar and presence menus,
// the community link, the chat button and the downloads pop-over; the account actions of its menus.
#include "pages/top_bar.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "controls/contextmenu.h"
#include "controls/control.h"
#include "controls/image_texture.h"
#include "core/string_util.h"
#include "gpu/shapes.h"
#include "gpu/texture.h"
#include "launcher/endpoints.h"
#include "launcher/sync.h"
#include "net/chat.h"
#include "pages/chat_window.h"
#include "pages/downloads.h"
#include "pages/history.h"
#include "pages/pages.h"
#include "pages/prefs_window.h"
#include "runner/play.h"
#include "runner/play_hooks.h"
#include "ui/theme.h"

namespace {
// Indexed by page number, so the order must follow the page constants.
const UiTextId kTabTexts[PAGE_COUNT] = {UI_HOME, UI_BROWSE, UI_LIBRARY, UI_DISCUSSION, UI_PROFILE};
}  // namespace

const char *topBarTabText(int page) { return page >= 0 && page < PAGE_COUNT ? uiText(kTabTexts[page]) : ""; }

// ---- Account actions of the top bar

// As at exit: the net session and the chat window close first, then the hub is told the user left
// while the token is still held, so others no longer see the user online.
void topBarSignOut(Launcher *l) {
  if (l->play && l->play->gameWindow) playNetStop(l);
  chatWindowClose(l);
  // This needs the account as it is before accountSignOut, so the two calls must keep this order.
  syncBye(&l->account);
  accountSignOut(&l->account);
  PageState *p = l->pages;
  // The account is signed out even when there are no pages. With pages, the form is cleared so
  // that the last user's name, address, password and ticked boxes do not show at the next sign-in.
  if (!p) return;
  SignInForm *f = &p->signIn;
  signInPasswordClear(f);
  f->name[0] = 0;
  f->email[0] = 0;
  f->ageOk = f->privacyOk = 0;
  f->mode = 0;
  f->focusArmed = 0;
}

void topBarPresenceSet(Launcher *l, int status) {
  Account *a = &l->account;
  // A status that is out of range or already set returns before the save and leaves
  // presenceChanged alone.
  if (status < 0 || status > 3 || status == a->presenceStatus) return;
  a->presenceStatus = status;
  // hidden repeats status 1 as a flag of its own, so both must be set together before the account
  // is saved.
  a->hidden = status == 1;
  accountSave(a);
  a->presenceChanged = 1;
}

// ---- Top bar

static const Color kAway = {0.95f, 0.75f, 0.25f, 1}, kBusy = {0.92f, 0.36f, 0.32f, 1};
// Indexed by presence status: 0 online, 1 hidden, 2 away, 3 busy. kPresenceText in topBarDraw
// follows the same order, the menu rows do not.
static const char *const kPresenceSuffix[4] = {"", "_hidden", "_away", "_busy"};

static float topBarTabs(Context *ctx, Launcher *l, float x) {
  const ThemeMetrics *m = controlMetrics(ctx);
  float P = m->padding[0];
  Font *f = uiFace(ctx, UI_FACE_TAB);
  const UiColors *c = uiColors();
  Renderer *r = contextRenderer(ctx);
  for (int i = 0; i < PAGE_COUNT; i++) {
    char label[64];
    utf8Upper(topBarTabText(i), label, sizeof label);
    // The text has 1.3 P at both sides. With P 10 and a text of 60 the tab is 86 wide, and its
    // skin, set in by 6.5 at both sides, is 73. The click area covers the whole tab.
    float w = fontTextWidthTracked(f, label, 1.0f, 1.4f) + 2 * 1.3f * P;
    Rect tab = {x, 0, w, TOPBAR_HEIGHT};
    contextPushId(ctx, (uint32_t)(i + 1));
    uint32_t id = contextMakeId(ctx, "page");
    // The pushed number is needed just for making the id, which already holds it when controlPress
    // uses it.
    contextPopId(ctx);
    ControlState st = {};
    int selected = l->page.currentPage == i;
    contextSetHitLabel(ctx, label);
    if (controlPress(ctx, id, &tab, 1, selected, &st) && !selected) pagesPageShow(l, i);
    // Read again because pagesPageShow may have changed the page; the clicked tab then looks
    // selected in this same frame.
    selected = l->page.currentPage == i;
    int state = (selected ? 0x20 : 0) | (st.active ? 4 : 0) | (st.hovered ? 2 : 0);
    controlSkin(ctx, "vq_nav", x + 0.65f * P, 0.65f * P, w - 1.3f * P, TOPBAR_HEIGHT - 1.3f * P, state, 0);
    const Color *tc = selected ? &c->highlight : st.hovered ? &c->text : &c->textDim;
    fontDrawTracked(r, f, label, x + 1.3f * P, fontCenterY(f, 0, TOPBAR_HEIGHT), 1.0f, 1.4f, tc);
    x += w;
  }
  // The right end of the last tab, from which topBarDraw works out the room for the name and the
  // "Beta test" text.
  return x;
}

static void topBarMenus(Context *ctx, Launcher *l, float avatarX, float nameX) {
  PageState *p = l->pages;
  float mw = controlMetrics(ctx)->menu_min_width;
  if (!(mw > 0)) mw = 220;
  (void)avatarX;
  int chosen = -1;
  if (contextMenuBegin(ctx, &p->avatarMenuOwner)) {
    contextMenuItem(ctx, 1, uiText(UI_SETTINGS), "Ctrl+,", MENU_ENABLED);
    contextMenuItem(ctx, 4, uiText(UI_USER_MANUAL), "F1", MENU_ENABLED);
    int unread = chatUnreadTotal(&l->chat);
    char messages[64];
    if (unread > 0) snprintf(messages, sizeof messages, "%s (%d)", uiText(UI_MESSAGES), unread);
    else snprintf(messages, sizeof messages, "%s", uiText(UI_MESSAGES));
    contextMenuItem(ctx, 3, messages, nullptr, MENU_ENABLED);
    contextMenuSeparator(ctx);
    contextMenuItem(ctx, 2, uiText(UI_SIGN_OUT), nullptr, MENU_ENABLED);
    // The items' numbers are their identities, not their positions, so rows can be moved without
    // touching this dispatch.
    if (contextMenuEnd(ctx, &p->avatarMenuOwner, &chosen)) {
      if (chosen == 1) prefsOpen(l);
      else if (chosen == 4) launcherManualOpen(l, l->app, l->main);
      else if (chosen == 3) chatWindowOpen(l, 0);
      else if (chosen == 2) topBarSignOut(l);
    }
  }
  if (contextMenuBegin(ctx, &p->presenceMenuOwner)) {
    // A row's number is its status plus 10: choosing 12 sets status 2, away. The rows can
    // therefore stand in another order than the status values.
    static const int rows[4][2] = {
        {10, UI_PRESENCE_ONLINE}, {12, UI_PRESENCE_AWAY}, {13, UI_PRESENCE_BUSY}, {11, UI_PRESENCE_HIDDEN}};
    for (const auto &row : rows)
      contextMenuItem(ctx, row[0], uiText(row[1]), nullptr,
                      MENU_ENABLED | (l->account.presenceStatus == row[0] - 10 ? MENU_CHECKED : 0));
    if (contextMenuEnd(ctx, &p->presenceMenuOwner, &chosen)) topBarPresenceSet(l, chosen - 10);
  }
  (void)nameX;
  (void)mw;
}

void topBarDraw(Context *ctx, Launcher *l) {
  PageState *p = l->pages;
  Renderer *r = contextRenderer(ctx);
  const ThemeMetrics *m = controlMetrics(ctx);
  const UiColors *c = uiColors();
  float P = m->padding[0], S = m->spacing[0], W = contextLogicalWidth(ctx);
  controlSkin(ctx, "vq_topbar", 0, 0, W, TOPBAR_HEIGHT, 0, 0);
  Rect back = {1.6f * P, 15, 34, 34}, fwd = {1.6f * P + 40, 15, 34, 34};
  // Back needs an entry before the current one, forward one after it. With 3 entries and index 2,
  // back is enabled and forward is not.
  if (uiSmallButton(ctx, "back", &back, 0, p->historyIndex >= 1)) navStep(l, -1);
  if (uiSmallButton(ctx, "forward", &fwd, 1, p->historyIndex + 1 < p->historyCount)) navStep(l, 1);
  float tabsEnd = topBarTabs(ctx, l, 1.6f * P + 40 + 2.4f * P + 34);

  // Avatar with the presence ring and dot.
  const Account *a = &l->account;
  // A status outside 0 to 3 counts as online, which keeps it inside the suffix and text tables
  // below.
  int presence = a->presenceStatus >= 0 && a->presenceStatus <= 3 ? a->presenceStatus : 0;
  float A = W - 2 * P - 40;
  char skin[40];
  snprintf(skin, sizeof skin, "vq_avatar%s", kPresenceSuffix[presence]);
  controlSkin(ctx, skin, A, 12, 40, 40, 0, 0);
  const char *name = a->displayName[0] ? a->displayName : uiText(UI_PLAYER);
  Texture *avatar = a->avatarUrl[0] ? imageGetAt(&l->images, a->avatarUrl, IMAGE_AVATAR, 0) : nullptr;
  if (avatar && r) {
    const Color white = {1, 1, 1, 1};
    float tw = (float)avatar->width, th = (float)avatar->height;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    // The longer side is cropped evenly to a square. A picture of 200 by 100 gives u0 = (1 - 0.5)
    // / 2 = 0.25 and u1 = 0.75, so its middle half is shown.
    if (tw > th) u0 = (1 - th / tw) / 2, u1 = 1 - u0;
    else if (th > tw) v0 = (1 - tw / th) / 2, v1 = 1 - v0;
    drawTexture(r, A + 2, 14, 36, 36, avatar, &white, u0, v0, u1, v1);
  } else if (r) {
    char letter[2] = {uiInitial(name), 0};
    Font *f = uiFace(ctx, UI_FACE_INITIAL);
    if (letter[0])
      fontDrawText(r, f, letter, A + (40 - fontTextWidth(f, letter)) / 2, fontCenterY(f, 12, 40), &c->highlight);
  }
  // The dot comes after the picture so that it lies on top of it.
  snprintf(skin, sizeof skin, "vq_avatar_dot%s", kPresenceSuffix[presence]);
  controlSkin(ctx, skin, A, 12, 40, 40, 0, 0);
  float mw = m->menu_min_width > 0 ? m->menu_min_width : 220;
  ControlState st = {};
  Rect avatarRect = {A, 12, 40, 40};
  if (controlClick(ctx, contextMakeId(ctx, "avatar"), &avatarRect, 1, 0, &st))
    contextMenuOpenAt(ctx, &p->avatarMenuOwner, A + 40 - mw, 52);

  // The community icon's picture at the tab face's size (drawn below).
  Font *tab = uiFace(ctx, UI_FACE_TAB);
  float scale = contextScale(ctx);
  // The height is rounded in device pixels and then divided by the scale, so the icon covers whole
  // pixels. A height of 15 at scale 1.5 is 22.5, rounded to 23, and px below comes back to 23.
  float h = floorf(fontAscent(tab) * 0.6789606f * 1.3119557f * 1.2f * scale + 0.5f) / scale;
  if (h >= 1 && r) {
    int px = (int)(h * scale + 0.5f);
    // The picture is loaded again when its pixel size changes, such as after a change of scale.
    // The size is stored even if loading gives null, so a failed load is not repeated at every
    // frame.
    if (px != p->discordPx) {
      textureDestroy(p->discordIcon);
      char path[1200];
      snprintf(path, sizeof path, "%s/../res/icons/discord.svg", p->programFolder);
      p->discordIcon = textureLoadSvg(r, path, px);
      p->discordPx = px;
    }
  }
  int icon = h >= 1 && r && p->discordIcon;
  int downloads = downloadsTopBarShown(l, &p->downloadsPanel);

  // Name and presence, right-aligned to N. The name is cut to the room that the icon, the chat
  // button and the downloads button leave after the tabs.
  float N = A - 1.5f * S;
  Font *nameFace = uiFace(ctx, UI_FACE_BOLD), *small = uiFace(ctx, UI_FACE_SMALL);
  static const UiTextId kPresenceText[4] = {UI_PRESENCE_ONLINE, UI_PRESENCE_HIDDEN, UI_PRESENCE_AWAY, UI_PRESENCE_BUSY};
  const char *ptext = uiText(kPresenceText[presence]);
  const Color *pc = presence == 0 ? &c->accent : presence == 1 ? &c->textDim : presence == 2 ? &kAway : &kBusy;
  // The width of what stands left of the name, with the same gaps as the positions of ix, B and D
  // below; they must change together. With S 10 and h 20 it is 40 + 20 + 10 + 34 = 104, and 284
  // with the downloads button.
  float buttons = (icon ? 40 + h + S + 34 : 3 * S + 34) + (downloads ? S + 170 : 0);
  float room = N - buttons - (tabsEnd + S), pw = fontTextWidth(small, ptext) + 14;
  // The room does not fall below the presence line's width, so in a narrow window the name is cut
  // but the block keeps space for the presence text.
  if (room < pw) room = pw;
  char shown[sizeof a->displayName + 4];
  float nw = fontFitEllipsis(nameFace, name, 1, room, shown, (int)sizeof shown);
  // The block is as wide as the wider of its two lines, and the items to its left are placed from
  // bx.
  float bw = nw > pw ? nw : pw, bx = N - bw;
  if (r) {
    fontDrawText(r, nameFace, shown, N - nw, fontCenterY(nameFace, 12, 20), &c->text);
    // The 14 in pw is for the small arrow. The text ends at N - 9 and the arrow, centred on N,
    // starts at N - 4, which leaves a gap of 5.
    float px = N - 9 - (pw - 14);
    fontDrawText(r, small, ptext, px, fontCenterY(small, 33, 18), pc);
    float cx = N - 9 + 5 + 4;
    drawLine(r, cx - 4, 40, cx, 44, 1.5f, &c->textDim);
    drawLine(r, cx, 44, cx + 4, 40, 1.5f, &c->textDim);
  }
  Rect status = {bx, 32, bw, 24};
  if (controlClick(ctx, contextMakeId(ctx, "status"), &status, 1, 0, &st))
    contextMenuOpenAt(ctx, &p->presenceMenuOwner, N - mw, 58);

  // Community icon.
  float B = bx - 3 * S - 34;
  if (icon) {
    float iw = h, ih = 0.76222086f * h, ix = bx - 40 - iw, iy = (TOPBAR_HEIGHT - ih) / 2;
    Rect iconRect = {ix, iy, iw, ih};
    ControlState is = {};
    int clicked = controlClick(ctx, contextMakeId(ctx, "discord"), &iconRect, 1, 0, &is);
    Color tint = is.hovered ? c->highlight : c->textDim;
    if (is.active) tint.a *= 0.7f;
    drawTexture(r, ix, iy, iw, ih, p->discordIcon, &tint, 0, 0, 1, 1);
    if (is.hovered) contextTooltip(ctx, "Discord");
    if (clicked) navOpenAddress(endpointsGet()->communityInvite);
    B = ix - S - 34;
  }

  // Chat button.
  Rect chat = {B, 15, 34, 34};
  ControlState cs = {};
  int chatClicked = controlClick(ctx, contextMakeId(ctx, "chatbutton"), &chat, 1, 0, &cs);
  if (r) {
    const Color fill = {1, 1, 1, cs.hovered ? 0.14f : 0.07f}, line = {1, 1, 1, 0.16f};
    drawRoundRect(r, B, 15, 34, 34, 6, &fill);
    drawRoundRectOutline(r, B, 15, 34, 34, 6, &line, 1);
    drawRoundRect(r, B + 9, 26, 16, 12, 4, &fill);
    drawRoundRectOutline(r, B + 9, 26, 16, 12, 4, &line, 1);
    const Color *dots = cs.hovered ? &c->text : &c->textDim;
    for (float dx : {13.0f, 17.0f, 21.0f}) drawCircle(r, B + dx, 32, 1.2f, dots);
    int unread = chatUnreadTotal(&l->chat);
    Rect badge = {B + 10, 13, 24, 20};
    // The badge is drawn after the button and overlaps its upper right corner.
    if (unread > 0) uiBadgeDraw(ctx, unread, &badge);
  }
  if (cs.hovered) contextTooltip(ctx, uiText(UI_MESSAGES));
  if (chatClicked) chatWindowOpen(l, 0);

  // 170 is the width reserved in buttons above. The call is made in each frame, whether or not the
  // button is shown.
  float D = B - S - 170;
  downloadsTopBar(ctx, l, &p->downloadsPanel, D, A + 40);

  // "Beta test" after the tabs when it fits.
  float lx = tabsEnd + S;
  char beta[32];
  utf8Upper("Beta test", beta, sizeof beta);
  float betaEnd = lx + S + fontTextWidthTracked(tab, beta, 1.0f, 1.8f);
  // The text must end before the nearest item on its right: the downloads button's place if there
  // are downloads, otherwise one gap before the chat button.
  if (betaEnd < (l->downloads && l->downloads->count > 0 ? D : B - S) && r) {
    drawLine(r, lx, 18, lx, 46, 1, &c->textDim);
    fontDrawTracked(r, tab, beta, lx + S, fontCenterY(tab, 0, TOPBAR_HEIGHT), 1.0f, 1.8f, &c->accent);
  }
  // The menus come last because a choice can sign the user out, and by now the bar has finished
  // reading the account.
  topBarMenus(ctx, l, A, N);
}
