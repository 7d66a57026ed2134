// Pages: hub profiles drawn (see profile_page.h).
#include "pages/profile_page.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "app/window_mgr.h"
#include "controls/control.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "gpu/shapes.h"
#include "launcher/account.h"
#include "launcher/sync.h"
#include "nelvo.h"
#include "pages/forum_ui.h"
#include "pages/nav.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace {

struct ProfileWindow {
  Context *window;  // null while closed
  ProfileState state;
  ScrollArea scroll;
  char title[192];
  int32_t userToOpen;
};
ProfileWindow g_window;

const Color kAmber = {0.95f, 0.75f, 0.25f, 1}, kRed = {0.92f, 0.36f, 0.32f, 1};

Color profile_white(float a) { return Color{1, 1, 1, a}; }

void profile_box(Renderer *r, float x, float y, float w, float h, float alpha) {
  Color c = profile_white(alpha);
  if (r) drawRoundRect(r, x, y, w, h, 6, &c);
}

// The presence line: the own account's status on the page, the presence list's in the window.
void profile_presence(const Launcher *l, const ProfileState *s, int own, const char **text, const Color **color) {
  const UiColors *c = uiColors();
  int status = -1;
  if (own) status = (int)l->account.presenceStatus;
  else
    for (int i = 0; i < l->account.userCount; i++)
      if (l->account.users[i].userId == s->userId) status = l->account.users[i].status;
  switch (status) {
    case 0: *text = uiText(UI_PRESENCE_ONLINE), *color = &c->accent; break;
    case 1: *text = uiText(UI_PRESENCE_HIDDEN), *color = &c->textDim; break;
    case 2: *text = uiText(UI_PRESENCE_AWAY), *color = &kAmber; break;
    case 3: *text = uiText(UI_PRESENCE_BUSY), *color = &kRed; break;
    default: *text = uiText(UI_NOT_ONLINE), *color = &c->textDim; break;
  }
}

// Word-wrapped text of a hub profile in face 8; its height (at least one line).
float profile_text(Context *ctx, const char *text, float x, float y, float w, int draw) {
  return fmaxf(forumMessageText(draw ? ctx : nullptr, uiFace(ctx, UI_FACE_BODY), text, x, y, w, draw),
               fontLinePitch(uiFace(ctx, UI_FACE_BODY)));
}

// The side column from y; its end.
float profile_side(Context *ctx, Launcher *l, ProfileState *s, int own, float x, float y, float w) {
  const Profile *p = &s->profile;
  const UiColors *c = uiColors();
  Renderer *r = controlRendererFor(ctx, x, y, w, 224);
  if (p->level > 0) {
    uiTextDraw(ctx, UI_FACE_TAB, uiText(UI_LEVEL), x, y, 44, &c->text);
    float cx = x + w - 24, cy = y + 22;
    char level[16];
    snprintf(level, sizeof level, "%d", p->level);
    if (r) {
      drawCircleOutline(r, cx, cy, 20, 2, &c->accent);
      Font *bold = uiFace(ctx, UI_FACE_BOLD);
      fontDrawText(r, bold, level, cx - fontTextWidth(bold, level) / 2, cy - fontLineHeight(bold) / 2, &c->text);
    }
  }
  float by = y + 56;
  profile_box(r, x, by, w, 80, 0.05f);
  char cls[64], fit[96], xp[48];
  forumCleanText(p->level > 0 ? p->topClass : uiText(UI_NO_CLASS), cls, sizeof cls, 0);
  fontFitEllipsis(uiFace(ctx, UI_FACE_BOLD), cls, 1.0f, w - 24, fit, sizeof fit);
  uiTextDraw(ctx, UI_FACE_BOLD, fit, x + 12, by + 8, 24, p->level > 0 ? &c->accent : &c->textDim);
  profileXpText(p->xp, p->xpNext, xp, sizeof xp);
  uiTextDraw(ctx, UI_FACE_SMALL, xp, x + 12, by + 34, 22, &c->textDim);
  if (r) {
    Color track = profile_white(0.1f);
    drawRoundRect(r, x + 12, by + 62, w - 24, 6, 3, &track);
    float fill = profileXpFill(p->level, p->xp, p->xpNext) * (w - 24);
    if (fill > 0) drawRoundRect(r, x + 12, by + 62, fill, 6, 3, &c->accent);
  }
  if (own && navHubLink(p->editUrl)) {
    Rect edit = {x, by + 88, 140, 34};
    if (profileButton(ctx, "edit", uiText(UI_EDIT), &edit)) profileEditOpen(l, p->editUrl);
  }
  // Presence and counts.
  float py = y + 224;
  Renderer *pr = controlRendererFor(ctx, x, py, w, 248);
  profile_box(pr, x, py, w, 248, 0.05f);
  const char *status;
  const Color *statusColor;
  profile_presence(l, s, own, &status, &statusColor);
  uiTextDraw(ctx, UI_FACE_TAB, status, x + 16, py + 12, 44, statusColor);
  const char *labels[4] = {uiText(UI_PROJECTS), uiText(UI_COMMENTS), uiText(UI_TOPICS), uiText(UI_REPLIES)};
  const int counts[4] = {p->projectCount, p->commentCount, p->topics, p->replies};
  for (int i = 0; i < 4; i++) {
    float ry = py + 68 + 44.0f * i;
    char n[16];
    snprintf(n, sizeof n, "%d", counts[i]);
    uiTextDraw(ctx, UI_FACE_BODY, labels[i], x + 16, ry, 44, &c->text);
    uiTextDraw(ctx, UI_FACE_BODY, n, x + w - 16 - fontTextWidth(uiFace(ctx, UI_FACE_BODY), n), ry, 44, &c->textDim);
  }
  // Projects.
  float sy = py + 248 + 16;
  float body = p->projectCount > 0 ? 34.0f * p->projectCount : 34;
  float at = profileSection(ctx, uiText(UI_PROJECTS), x, sy, w, body);
  if (p->projectCount == 0) uiTextDraw(ctx, UI_FACE_BODY, uiText(UI_NO_PROJECTS), x + 16, at, 30, &c->textDim);
  for (int i = 0; i < p->projectCount; i++) {
    const ProfileProject *pj = &p->projects[i];
    char title[160], text[200], pfit[200];
    forumCleanText(pj->title, title, sizeof title, 0);
    if (pj->year > 0) snprintf(text, sizeof text, "%s (%d)", title, pj->year);
    else strCopy(text, title, sizeof text);
    fontFitEllipsis(uiFace(ctx, UI_FACE_BODY), text, 1.0f, w - 32, pfit, sizeof pfit);
    contextPushId(ctx, (uint32_t)pj->id);
    Rect row = {x + 16, at + 34.0f * i, w - 32, 30};
    ControlState st = {};
    if (controlClick(ctx, contextMakeId(ctx, "project"), &row, 1, 0, &st) && navHubLink(pj->url)) navOpenAddress(pj->url);
    contextPopId(ctx);
    uiTextDraw(ctx, UI_FACE_BODY, pfit, row.x, row.y, row.h, st.hovered ? &c->accent : &c->text);
  }
  return at + body + 32;
}

// The comments section from y in the left column; its end.
float profile_comments(Context *ctx, Launcher *l, ProfileState *s, int own, float x, float y, float w) {
  Profile *p = &s->profile;
  const UiColors *c = uiColors();
  float g = w - 32;
  if (s->measuredWidth != g - 56) {
    for (int i = 0; i < p->commentCount; i++)
      p->comments[i].height = fmaxf(profile_text(ctx, p->comments[i].text, 0, 0, g - 56, 0) + 34 + 18, 64);
    s->measuredWidth = g - 56;
  }
  float body = 0;
  for (int i = 0; i < p->commentCount; i++) body += p->comments[i].height;
  if (s->removalError[0]) body += 30;
  if (p->commentCount == 0) body += 34;
  float cy = profileSection(ctx, uiText(UI_COMMENTS), x, y, w, body);
  float cx = x + 16;
  if (s->removalError[0]) {
    char error[160];
    uiTextDraw(ctx, UI_FACE_SMALL, forumClean(s->removalError, error, sizeof error), cx, cy, 24, &c->warning);
    cy += 30;
  }
  if (p->commentCount == 0) uiTextDraw(ctx, UI_FACE_BODY, uiText(UI_NO_COMMENTS), cx, cy, 30, &c->textDim);
  int mine = own && l->account.signedIn && s->userId == l->account.userId;
  for (int i = 0; i < p->commentCount; i++) {
    const ProfileComment *cm = &p->comments[i];
    contextPushId(ctx, (uint32_t)cm->id);
    Rect face = {cx, cy, 44, 44};
    char author[64], fit[96];
    forumCleanText(cm->author, author, sizeof author, 0);
    profileAvatar(ctx, l, cm->avatarUrl, cm->url, cm->userId, own, &face);
    float aw = fontFitEllipsis(uiFace(ctx, UI_FACE_BOLD), author, 1.0f, g / 2, fit, sizeof fit);
    Rect name = {cx + 56, cy, aw, 24};
    ControlState st = {};
    if (controlClick(ctx, contextMakeId(ctx, "author"), &name, 1, 0, &st)) {
      if (own && cm->userId > 0) navOpenProfile(l, cm->userId);
      else if (navHubLink(cm->url)) navOpenAddress(cm->url);
    }
    uiTextDraw(ctx, UI_FACE_BOLD, fit, name.x, name.y, 24, st.hovered ? &c->accent : &c->text);
    uiTextDraw(ctx, UI_FACE_SMALL, cm->dateText, name.x + aw + 12, cy, 24, &c->textDim);
    // Removal is offered only where the hub says the comment can go, on the user's own page.
    if (mine && cm->canRemove) {
      Rect remove = {x + w - 16 - 90, cy, 90, 30};
      if (profileButton(ctx, "remove", uiText(UI_DRAFT_REMOVE), &remove) && !s->removal) {
        s->removalError[0] = 0;
        profileCommentRemove(s, cm->id);
      }
    }
    profile_text(ctx, cm->text, cx + 56, cy + 34, g - 56, 1);
    Renderer *r = controlRendererFor(ctx, cx, cy + cm->height - 8, g, 1);
    Color line = profile_white(0.08f);
    if (r) drawRect(r, cx, cy + cm->height - 8, g, 1, &line);
    contextPopId(ctx);
    cy += cm->height;
  }
  return cy + 32;
}

void profile_placeholder(Context *ctx, float u, float top, float leftW, float sideX, float sideW) {
  Renderer *r = contextRenderer(ctx);
  profile_box(r, u, top, 160, 160, 0.06f);
  profile_box(r, u + 184, top + 20, leftW * 0.5f, 30, 0.06f);
  profile_box(r, sideX, top + 224, sideW, 248, 0.06f);
  for (int i = 0; i < 2; i++) profile_box(r, u, top + 224 + 90.0f * i, leftW, 70, 0.06f);
}

}  // namespace

float profileXpFill(int level, int xp, int next) {
  if (next <= 0) return level > 0 && xp > 0 ? 1 : 0;
  float f = (float)xp / (float)next;
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

void profileXpText(int xp, int next, char *out, size_t size) {
  if (next > 0) snprintf(out, size, "%d / %d XP", xp, next);
  else snprintf(out, size, "%d XP", xp);
}

float profileSection(Context *ctx, const char *title, float x, float y, float width, float bodyHeight) {
  const UiColors *c = uiColors();
  Renderer *r = controlRendererFor(ctx, x, y, width, 44 + bodyHeight + 32);
  if (r) {
    Color band = uiDim(&c->accent, 0.16f);
    drawRect(r, x, y, width, 44, &band);
    Color bodyFill = profile_white(0.03f);
    drawRect(r, x, y + 44, width, bodyHeight + 32, &bodyFill);
  }
  uiTextDraw(ctx, UI_FACE_BODY, title, x + 16, y, 44, &c->text);
  return y + 44 + 16;
}

void profileAvatar(Context *ctx, Launcher *l, const char *picture, const char *link, int userId, int own,
                   const Rect *rect) {
  uiImageFit(ctx, l, picture, "", rect);
  ControlState st = {};
  if (controlClick(ctx, contextMakeId(ctx, "face"), rect, 1, 0, &st)) {
    if (own && userId > 0) navOpenProfile(l, userId);
    else if (navHubLink(link)) navOpenAddress(link);
  }
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  if (r && st.hovered) drawRectOutline(r, rect->x, rect->y, rect->w, rect->h, &uiColors()->accent);
}

void profileEditOpen(Launcher *l, const char *address) {
  if (navOpenAddress(address)) {
    KVT_LOG(LOG_INFO, "src/ui", "profile: the edit page %s was opened in the browser", address);
    statusSet(l, UI_EDIT_PAGE_OPENED, nullptr);
  } else {
    KVT_LOG(LOG_WARN, "src/ui", "profile: the browser did not open the edit page %s", address);
    statusSet(l, UI_BROWSER_FAILED, nullptr);
  }
}

int profileButton(Context *ctx, const char *id, const char *text, const Rect *rect) {
  ControlState st = {};
  int clicked = controlClick(ctx, contextMakeId(ctx, id), rect, 1, 0, &st);
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  if (r) {
    Color fill = profile_white(st.hovered ? 0.18f : 0.10f);
    drawRoundRect(r, rect->x, rect->y, rect->w, rect->h, 4, &fill);
    Font *f = uiFace(ctx, UI_FACE_SMALL);
    fontDrawText(r, f, text, rect->x + (rect->w - fontTextWidth(f, text)) / 2, fontCenterY(f, rect->y, rect->h),
                 &uiColors()->text);
  }
  return clicked;
}

// The own page's "Beta test" and the build box under it; a click copies "KVT Morvi <build>" and the
// tooltip says so while the pointer stays. Left out when the room beside the avatar is too narrow.
static int g_buildCopied;  // the last click on the build box copied it; cleared when the pointer leaves

static void profile_build_box(Context *ctx, float x, float y, float room) {
  const UiColors *c = uiColors();
  const char *build = KVT_VERSION_TEXT;
  Font *face = uiFace(ctx, UI_FACE_SMALL);
  // Fitted once and the box made around it (the text cut only when the room is too narrow).
  char fit[96];
  float w = fontFitEllipsis(face, build, 1.0f, room - 24, fit, sizeof fit) + 24;
  if (room < 120 || w < 60) return;
  uiTextDraw(ctx, UI_FACE_SMALL, "Beta test", x, y, 22, &c->accent);
  Rect box = {x, y + 24, w, 34};
  ControlState st = {};
  if (controlClick(ctx, contextMakeId(ctx, "version"), &box, 1, 0, &st)) {
    char text[96];
    snprintf(text, sizeof text, "KVT Morvi %s", build);
    clipCopy(text, (int)strlen(text));
    g_buildCopied = 1;
  }
  if (!st.hovered) g_buildCopied = 0;
  else if (g_buildCopied) contextTooltip(ctx, uiText(UI_COPIED));
  profile_box(contextRenderer(ctx), box.x, box.y, box.w, box.h, st.hovered ? 0.10f : 0.05f);
  uiTextDraw(ctx, UI_FACE_SMALL, fit, x + 12, box.y, 34, &c->text);
}

void profileDraw(Context *ctx, Launcher *l, ProfileState *s, ScrollArea *scroll, int own, float top,
                 const Rect *rect) {
  const ThemeMetrics *m = controlMetrics(ctx);
  const UiColors *c = uiColors();
  Renderer *r = contextRenderer(ctx);
  if (r) rendererClipPush(r, rect->x, rect->y, rect->w, rect->h);
  contextSetCursorX(ctx, rect->x);
  contextSetCursorY(ctx, rect->y);
  ScrollAreaFrame frame;
  float grab = fmaxf(m->splitter_width, m->dock_splitter_grab) / 2;
  beginScrollArea(&frame, ctx, "profile", scroll, rect->w - grab, rect->h);
  float start = contextCursorY(ctx);
  float mw = fminf(frame.viewWidth - 4 * m->padding[0], 1220);
  float left = frame.x + (frame.viewWidth - mw) / 2;
  float u = left + 24;
  float v = fminf(fmaxf(0.32f * mw, 240), 340);
  float sideX = left + mw - 24 - v;
  float leftW = sideX - 16 - u;
  float y0 = start + top;
  float end = y0;
  const Profile *p = &s->profile;
  if (s->state != PROFILE_READY && !p->name[0]) {
    if (s->state == PROFILE_FAILED) {
      char text[400];
      char error[160];
      snprintf(text, sizeof text, "%s: %s", uiText(UI_PROFILE_FAILED), forumClean(s->error, error, sizeof error));
      uiTextDraw(ctx, UI_FACE_BODY, text, u, y0, 28, &c->textDim);
    } else {
      profile_placeholder(ctx, u, y0, leftW, sideX, v);
    }
    end = y0 + 480;
  } else {
    // Header.
    Rect avatar = {u, y0, 160, 160};
    profileAvatar(ctx, l, p->avatarUrl, p->url, 0, own, &avatar);
    Renderer *hr = controlRendererFor(ctx, u - 2, y0 - 2, 164, 164);
    if (hr) drawRectOutline(hr, u - 2, y0 - 2, 164, 164, &c->textDim);
    float nx = u + 184;
    char name[96], fit[128], line[200], town[104];
    forumCleanText(p->name, name, sizeof name, 0);
    float nw = fontFitEllipsis(uiFace(ctx, UI_FACE_TAB), name, 1.0f, fmaxf(sideX - 16 - nx, 0), fit, sizeof fit);
    Rect nameRect = {nx, y0, nw, 44};
    ControlState st = {};
    if (controlClick(ctx, contextMakeId(ctx, "name"), &nameRect, 1, 0, &st) && navHubLink(p->url)) navOpenAddress(p->url);
    uiTextDraw(ctx, UI_FACE_TAB, fit, nx, y0, 44, st.hovered ? &c->accent : &c->text);
    char login[64];
    forumCleanText(p->login, login, sizeof login, 0);
    snprintf(line, sizeof line, "@%s", login);
    uiTextDraw(ctx, UI_FACE_SMALL, line, nx, y0 + 46, 22, &c->textDim);
    forumCleanText(p->town, town, sizeof town, 0);
    char joined[48] = "";
    if (p->joined > 0) snprintf(joined, sizeof joined, uiText(UI_JOINED), p->joined);
    if (town[0] && joined[0]) snprintf(line, sizeof line, "%s  \xC2\xB7  %s", town, joined);
    else snprintf(line, sizeof line, "%s", town[0] ? town : joined);
    uiTextDraw(ctx, UI_FACE_SMALL, line, nx, y0 + 72, 22, &c->textDim);
    if (own) profile_build_box(ctx, nx, y0 + 104, sideX - 16 - nx);
    float sideEnd = profile_side(ctx, l, s, own, sideX, y0, v);
    // Left column.
    float ly = y0 + 224, g = leftW - 32;
    if (p->story[0]) {
      float h = profile_text(ctx, p->story, 0, 0, g, 0);
      float at = profileSection(ctx, uiText(UI_BACKSTORY), u, ly, leftW, h);
      profile_text(ctx, p->story, u + 16, at, g, 1);
      ly = at + h + 32 + 16;
    }
    if (p->traits[0]) {
      float h = profile_text(ctx, p->traits, 0, 0, g, 0);
      float at = profileSection(ctx, uiText(UI_TRAITS), u, ly, leftW, h);
      profile_text(ctx, p->traits, u + 16, at, g, 1);
      ly = at + h + 32 + 16;
    }
    ly = profile_comments(ctx, l, s, own, u, ly, leftW);
    end = fmaxf(ly, sideEnd);
  }
  contextSetCursorX(ctx, frame.x);
  contextSetCursorY(ctx, start);
  contextAdvance(ctx, 1, end - start + 40, 0);
  endScrollArea(ctx, scroll, &frame);
  if (r) rendererClipPop(r);
}

// ---- The profile window

void profileWindowAsk(int userId) {
  if (userId > 0) g_window.userToOpen = userId;
}

Context *profileWindowContext(void) { return g_window.window; }
ProfileState *profileWindowState(void) { return &g_window.state; }

void profileWindowClose(Launcher *l) {
  g_window.userToOpen = 0;
  httpClose(g_window.state.fetch);
  httpClose(g_window.state.removal);
  g_window.state.fetch = g_window.state.removal = nullptr;
  g_window.state.state = PROFILE_NONE;
  if (!g_window.window) return;
  uiFontsRemove(g_window.window);
  appWindowClose(l->app, g_window.window);
  g_window.window = nullptr;
  g_window.title[0] = 0;
  if (l->main) {
    windowNoteChildChange(contextWindow(l->main));
    contextRequestRedraw(l->main);
  }
}

int profileWindowPoll(Launcher *l) {
  if (!g_window.window) return 0;
  int done = profilePoll(&g_window.state);
  if (done) contextRequestRedraw(g_window.window);
  (void)l;
  return done;
}

static int profile_window_open(Launcher *l) {
  float scale = l->main ? contextScale(l->main) : 1;
  if (scale < 0.01f) scale = 1;
  const char *title = uiText(UI_PROFILE);
  Context *ctx = l->app ? appOwnedOpen(l->app, l->main, title, (int)(1000 * scale), (int)(720 * scale)) : nullptr;
  if (!ctx) {
    KVT_LOG(LOG_WARN, "src/ui", "profile: the profile window could not be opened");
    return 0;
  }
  if (l->themePath[0]) contextThemeReload(ctx, l->themePath);
  windowSetMinSize(contextWindow(ctx), (int)(720 * scale), (int)(520 * scale));
  g_window.window = ctx;
  g_window.state.account = &l->account;
  strCopy(g_window.state.cacheFolder, l->forum.cacheFolder, sizeof g_window.state.cacheFolder);
  strCopy(g_window.title, title, sizeof g_window.title);
  if (l->main) windowNoteChildChange(contextWindow(l->main));
  return 1;
}

void profileWindowStep(Launcher *l) {
  if (g_window.userToOpen) {
    int user = g_window.userToOpen;
    g_window.userToOpen = 0;
    if (!l->account.signedIn) return;
    if (!g_window.window && !profile_window_open(l)) return;
    if (user != g_window.state.userId) {
      profileFetch(&g_window.state, user, 1);
      memset(&g_window.scroll, 0, sizeof g_window.scroll);
    }
    g_window.title[0] = 0;
    contextRequestRedraw(g_window.window);
  }
  Context *ctx = g_window.window;
  if (!ctx) return;
  if (!contextBegin(ctx)) {
    if (contextCloseRequested(ctx)) profileWindowClose(l);
    return;
  }
  if (contextKeyPressed(ctx, KEY_ESCAPE)) {
    contextEnd(ctx);
    profileWindowClose(l);
    return;
  }
  uiColorsLoad(ctx);
  uiFontsGet(ctx);
  imageCacheBind(&l->images, contextRenderer(ctx));  // pictures on this window's renderer
  float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
  controlSkin(ctx, "vq_backdrop", 0, 0, W, H, 0, 0);
  profileFetch(&g_window.state, g_window.state.userId, 0);
  Rect all = {0, 0, W, H};
  profileDraw(ctx, l, &g_window.state, &g_window.scroll, 0, 2 * controlMetrics(ctx)->padding[1], &all);
  const char *name = g_window.state.profile.name[0] ? g_window.state.profile.name : uiText(UI_PROFILE);
  if (strcmp(name, g_window.title) != 0) {
    strCopy(g_window.title, name, sizeof g_window.title);
    uiCutUtf8(g_window.title, sizeof g_window.title - 1);
    windowSetTitle(contextWindow(ctx), g_window.title);
  }
  if (l->images.pending) contextRequestRedraw(ctx);
  contextEnd(ctx);
}
