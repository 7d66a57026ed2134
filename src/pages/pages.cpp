// Pages: the main window's shell: the page state, the frame and the toast; it carries out what the
// pages ask through pages/nav.h. The history is pages/history, the top bar pages/top_bar.
#include "pages/pages.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "controls/contextmenu.h"
#include "controls/control.h"
#include "controls/image_texture.h"
#include "pages/busy.h"
#include "pages/cards.h"
#include "pages/play_ask.h"
#include "pages/chat_window.h"
#include "pages/docpage.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "pages/downloads.h"
#include "launcher/drafts.h"
#include "launcher/endpoints.h"
#include "launcher/sync.h"
#include "pages/forum_ui.h"
#include "pages/profile_page.h"
#include "install/install.h"
#include "pages/library_list.h"
#include "pages/history.h"
#include "pages/play_end.h"
#include "pages/prefs_window.h"
#include "pages/players.h"
#include "pages/top_bar.h"
#include "pages/update_window.h"
#include "gpu/shapes.h"
#include "runner/game_start.h"
#include "runner/play.h"
#include "runner/play_hooks.h"
#include "gpu/texture.h"
#include "ui/theme.h"

// Keeps the main window's page state and draws each of its frames. Pages queue navigation
// requests, and pagesNavApply carries them out at fixed points in mainWindowFrame: before drawing,
// after the page, and once more at the end, so a page does not change in the middle of its own
// drawing. A frame first pumps the background work, stops at the sign-in panel while signed out,
// then settles widths and selection, draws the page, and puts top bar, toast, trailer and picture
// viewer over it. pagesDefaults has to run before a page can show, and pagesFree ends that state.
// Closing goes through pagesCloseAsk and pagesCloseStep, which ask first while work is running.
#define PAGES_SRC "src/ui"

// ---- State

PageState *pagesOf(Launcher *l) { return l ? l->pages : nullptr; }

void pagesSearchFocus(Launcher *l, int page) {
  if (!l->main || !l->pages) return;
  if (page == PAGE_HOME) contextFocusSet(l->main, &l->pages->home.search);
  else if (page == PAGE_FORUM) contextFocusSet(l->main, &l->pages->forum.searchBox);
}

// Allocates the page state on the first call and resets the same block on a later one, so pointers
// to it stay valid. Returns 0 only when the allocation fails.
int pagesDefaults(Launcher *l) {
  if (!l->pages) l->pages = (PageState *)calloc(1, sizeof(PageState));
  PageState *p = l->pages;
  if (!p) {
    KVT_LOG(LOG_ERROR, PAGES_SRC, "pages: the page state could not be allocated");
    return 0;
  }
  // Must come before the memset, which would otherwise wipe the navigation record while it still
  // holds entries.
  navClear(&p->nav);
  memset(p, 0, sizeof *p);
  p->historyCount = 1;
  // -1 stands for none here, in viewerIndex and in thumbHovered, because 0 is a valid position;
  // the zeros left by the memset would mean the first entry.
  p->loneGame = -1;
  p->viewerIndex = -1;
  // The wanted widths are what the user set; leftWidth and rightWidth are what fits the window,
  // worked out again from them in every signed-in frame.
  p->leftWidth = p->leftWanted = 300;
  p->rightWidth = p->rightWanted = 280;
  p->home.thumbHovered = -1;
  l->nav = &p->nav;
  l->page.currentPage = PAGE_HOME;
  if (platformExeDir(p->programFolder, sizeof p->programFolder) <= 0) p->programFolder[0] = 0;
  backdropInit(&p->backdrop);
  return 1;
}

// Frees the copied texts and the array, and marks the viewer closed with index -1. A second call
// is harmless, since the count is then 0 and the array null.
static void viewerClose(PageState *p) {
  for (int i = 0; i < p->viewerCount; i++) free(p->viewerPictures[i]);
  free(p->viewerPictures);
  p->viewerPictures = nullptr;
  p->viewerCount = 0;
  p->viewerIndex = -1;
}

// The chat window and the play question are closed even when no page state exists, so they come
// before the null check.
void pagesFree(Launcher *l) {
  chatWindowFree(l);
  playAskClose();
  PageState *p = l->pages;
  if (!p) return;
  navClear(&p->nav);
  // l->nav points into the page state, so it must not outlive the free below.
  l->nav = nullptr;
  viewerClose(p);
  homePageFree(&p->home);
  selaaPageFree(&p->selaa);
  forumPageFree(l, &p->forum);
  documentClose(&p->game.doc.view);
  webviewFree(&p->game.trailer);
  backdropFree(&p->backdrop);
  textureDestroy(p->discordIcon);
  signInPasswordClear(&p->signIn);
  shotsFree(&p->game.shots);
  free(p);
  l->pages = nullptr;
}

// ---- Navigation

void pagesPageShow(Launcher *l, int page) {
  PageState *p = l->pages;
  l->page.currentPage = page;
  // A document still waiting to open belongs to the page being left; kept, it would open over the
  // new page on the next frame.
  p->navPending = 0;
  navForumClose(l);
  if (page == PAGE_LIBRARY) p->loneGame = -1;
  if (page == PAGE_BROWSE) {
    SelaaPage *sp = &p->selaa;
    sp->view[0] = sp->view[5] = sp->view[6] = 0;
    sp->viewScroll[0] = sp->viewScroll[1] = 0;
    sp->rebuild = 1;
  }
}

void navPageSet(Context *ctx, Launcher *l, int page) {
  PageState *p = pagesOf(l);
  // Nothing changes while signed out or for a page number outside 0 to PAGE_COUNT - 1, so
  // shortcuts and queued requests may pass their number unchecked.
  if (!p || !l->account.signedIn || page < 0 || page >= PAGE_COUNT) return;
  viewerClose(p);
  contextFocusClear(ctx);
  pagesPageShow(l, page);
  contextRequestRedraw(ctx);
}

// The game page of a catalogue position from another page: scrolled to the top, no document
// shown, outside the library the lone game.
static void navGameOpen(Launcher *l, int32_t position) {
  PageState *p = l->pages;
  // The request may have waited in the queue while the catalogue changed, so the position is
  // checked against the live list before it is used as an index.
  if (position < 0 || position >= l->catalog.live.count) return;
  l->page.currentPage = PAGE_LIBRARY;
  l->page.selectedGame = position;
  p->navPending = 0;
  p->game.doc.shown[0] = 0;
  // A game in the library needs no extra row and gives -1. Position 12 outside the library gives
  // loneGame 12, which mainWindowFrame keeps only as long as selectedGame is 12 too.
  p->loneGame = libraryFind(&l->library, l->catalog.live.records[position].id) ? -1 : position;
  p->game.scroll.offset = 0;
}

static void navBrowseOpen(Launcher *l, int32_t list, int32_t index) {
  // The page is set directly below instead of through pagesPageShow, which would zero view entries
  // and scroll positions after this call has chosen the list.
  selaaPageOpen(&l->pages->selaa, list, index);
  l->page.currentPage = PAGE_BROWSE;
  l->pages->navPending = 0;
}

// The form keeps an unfinished topic's title and text; only the game, the board, the error and
// a waiting created thread change.
static void navNewTopic(Context *ctx, Launcher *l, int32_t gameId) {
  ForumState *forum = &l->forum;
  // Comes first because it reaches navForumClose through pagesPageShow; the form is marked open
  // only after that.
  navPageSet(ctx, l, PAGE_FORUM);
  if (gameId > 0) forum->topicLauncher = 0;
  forum->topicOpen = 1;
  forum->topicGameId = gameId;
  forum->topicError[0] = 0;
  forum->threadToOpen = 0;
  l->pages->forum.compose.offset = 0;
}

// Moves the picture list from the request to the page state without copying. The request is
// emptied so that navRequestFree does not free texts the viewer now owns.
static void navViewerTake(PageState *p, NavRequest *r) {
  viewerClose(p);
  p->viewerPictures = r->pictures;
  p->viewerCount = r->count;
  p->viewerIndex = r->index;
  p->viewerLocal = r->local;
  r->pictures = nullptr;
  r->count = 0;
}

// Takes requests until the queue is empty, so of several page changes the last one wins. Without a
// page state nothing is taken and the requests stay queued.
void pagesNavApply(Context *ctx, Launcher *l) {
  PageState *p = l->pages;
  NavRequest r;
  while (p && navTake(l, &r)) {
    // A request whose condition fails, such as NAV_LONE_DROP for a game no longer selected or
    // NAV_PROFILE while signed out, is dropped without effect. NAV_PROFILE carries its user id in
    // r.game.
    if (r.kind == NAV_PAGE) navPageSet(ctx, l, r.page);
    else if (r.kind == NAV_GAME) navGameOpen(l, r.game);
    else if (r.kind == NAV_BROWSE) navBrowseOpen(l, r.list, r.index);
    else if (r.kind == NAV_NEW_TOPIC) navNewTopic(ctx, l, r.game);
    else if (r.kind == NAV_VIEWER) navViewerTake(p, &r);
    else if (r.kind == NAV_LONE_DROP && p->loneGame >= 0 && p->loneGame == l->page.selectedGame) p->loneGame = -1;
    else if (r.kind == NAV_SIGN_IN_FOCUS) p->signIn.focusArmed = 0;
    else if (r.kind == NAV_PROFILE && l->account.signedIn) profileWindowAsk(r.game);
    // Runs for every request taken, whether or not a branch acted on it.
    navRequestFree(&r);
  }
}

// The third value is the command number that uiShortcutCommand tests: 0 to 4 are pages, 5 and 6
// step to the previous and next page, 7 is search, 8 the manual and 9 the settings. Changing a
// number here means changing it there.
const Shortcut pagesShortcuts[PAGES_SHORTCUTS] = {
    {'1', MOD_CTRL, 0, 0},         {'2', MOD_CTRL, 1, 0},           {'3', MOD_CTRL, 2, 0}, {'4', MOD_CTRL, 3, 0},
    {'5', MOD_CTRL, 4, 0},         {KEY_PAGE_UP, MOD_CTRL, 5, 0},   {KEY_PAGE_DOWN, MOD_CTRL, 6, 0},
    {'f', MOD_CTRL, 7, 0},         {KEY_F1 + 2, 0, 7, 0},           {KEY_F1, 0, 8, 0},        {',', MOD_CTRL, 9, 0},
};

void uiShortcutCommand(Context *ctx, int command, const KeyEvent *, void *user) {
  Launcher *l = (Launcher *)user;
  if (!l || !l->pages) return;
  int page = l->page.currentPage;
  // Commands 0 to 4 are used as page numbers as they are. Command 5 steps back by adding 4, which
  // is one page back only with five pages: from 1, (1 + 4) % 5 gives 0, and from 0 it gives 4.
  if (command >= 0 && command <= 4) navPageSet(ctx, l, command);
  else if (command == 5) navPageSet(ctx, l, (page + 4) % PAGE_COUNT);
  else if (command == 6) navPageSet(ctx, l, (page + 1) % PAGE_COUNT);
  else if (command == 7) {
    if (!l->account.signedIn) return;
    // The forum's search box takes the focus only while neither a thread nor the new topic form
    // covers the list.
    if (page == PAGE_FORUM && !l->forum.viewOpen && !l->forum.topicOpen) pagesSearchFocus(l, PAGE_FORUM);
    else if (page == PAGE_HOME && l->catalog.loadState == CATALOG_LOADED) pagesSearchFocus(l, PAGE_HOME);
    contextRequestRedraw(ctx);
  } else if (command == 8) {
    if (l->main && l->app) launcherManualOpen(l, l->app, l->main);
  } else if (command == 9) {
    if (l->account.signedIn) prefsOpen(l);
  }
}

// ---- Toast

int toastDraw(Context *ctx, Launcher *l, float x, float width) {
  if (!l->status[0]) return 0;
  // Keeps frames coming while a toast is up; without it an idle window would not notice that the
  // time has run out.
  contextRequestRedraw(ctx);
  if (launcherNow() - l->statusNs > (uint64_t)UI_TOAST_MS * 1000000ull) {
    l->status[0] = 0;
    return 0;
  }
  const ThemeMetrics *m = controlMetrics(ctx);
  Font *f = contextFont(ctx);
  float px = m->padding[0], py = m->padding[1];
  // The box is four paddings wider than the text, which starts two paddings in and so sits in the
  // middle.
  float w = fontTextWidth(f, l->status) + 4 * px, h = fontLineHeight(f) + 2.4f * py;
  float bx = x + (width - w) / 2, by = contextLogicalHeight(ctx) - 3 * py - h;
  controlSkin(ctx, "vq_toast", bx, by, w, h, 0, 0);
  Renderer *r = contextRenderer(ctx);
  const Color *color = l->statusWarn ? &uiColors()->warning : &uiColors()->text;
  if (r) fontDrawText(r, f, l->status, bx + 2 * px, fontCenterY(f, by, h), color);
  return 1;
}

// ---- Picture viewer

void pagesViewerClose(Launcher *l) {
  if (l->pages) viewerClose(l->pages);
}

// Copies the texts, so the caller keeps its own list. Returns 0 and leaves the viewer closed when
// a copy fails.
int pagesViewerOpen(Launcher *l, const char *const *pictures, int count, int index, int local) {
  PageState *p = l->pages;
  if (!p || count <= 0 || !pictures) return 0;
  viewerClose(p);
  p->viewerPictures = (char **)calloc((size_t)count, sizeof(char *));
  if (!p->viewerPictures) return 0;
  for (int i = 0; i < count; i++) {
    // A null entry becomes an empty text, which keeps the indexes and the counter in step with the
    // caller's list.
    p->viewerPictures[i] = strdup(pictures[i] ? pictures[i] : "");
    if (!p->viewerPictures[i]) {
      // The count covers only the copies made so far: a failure at i = 3 lets viewerClose free
      // entries 0 to 2.
      p->viewerCount = i;
      viewerClose(p);
      return 0;
    }
  }
  p->viewerCount = count;
  p->viewerIndex = index >= 0 && index < count ? index : 0;
  p->viewerLocal = local ? 1 : 0;
  return 1;
}

void pagesViewerDraw(Context *ctx, Launcher *l, int pressed) {
  PageState *p = l->pages;
  if (!p || p->viewerIndex < 0) return;
  if (p->viewerIndex >= p->viewerCount) {
    viewerClose(p);
    return;
  }
  if (contextKeyPressed(ctx, KEY_ESCAPE) || pressed) {
    viewerClose(p);
    contextRequestRedraw(ctx);
    return;
  }
  // Both directions wrap around. With five pictures, right from index 4 gives 0, and left from 0
  // gives (0 + 4) % 5 = 4. The count is above 0 here because the index was checked against it.
  if (contextKeyPressed(ctx, KEY_RIGHT)) p->viewerIndex = (p->viewerIndex + 1) % p->viewerCount;
  if (contextKeyPressed(ctx, KEY_LEFT)) p->viewerIndex = (p->viewerIndex + p->viewerCount - 1) % p->viewerCount;
  Renderer *r = contextRenderer(ctx);
  if (!r) return;
  float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
  const Color veil = {0, 0, 0, 0.88f}, white = {1, 1, 1, 1};
  drawRect(r, 0, 0, W, H, &veil);
  const char *address = p->viewerPictures[p->viewerIndex];
  Texture *t = imageGetAt(&l->images, address, IMAGE_LARGE, p->viewerLocal);
  // The preview stands in until the large picture is available.
  if (!t) t = imageGetAt(&l->images, address, IMAGE_PREVIEW, p->viewerLocal);
  float bx = 0.06f * W, by = 0.06f * H, bw = 0.88f * W, bh = 0.82f * H;
  if (t && t->width > 0 && t->height > 0) {
    // The smaller ratio makes the whole picture fit, enlarging small ones too. In a 1000 by 1000
    // window the box is 880 by 820; a 1600 by 800 picture gets k = 0.55 and is drawn 880 by 440,
    // its top at 60 + (820 - 440) / 2 = 250.
    float k = bw / t->width < bh / t->height ? bw / t->width : bh / t->height;
    float w = t->width * k, h = t->height * k;
    drawTexture(r, bx + (bw - w) / 2, by + (bh - h) / 2, w, h, t, &white, 0, 0, 1, 1);
  }
  char counter[32];
  snprintf(counter, sizeof counter, "%d / %d", p->viewerIndex + 1, p->viewerCount);
  Font *f = uiFace(ctx, UI_FACE_SECTION);
  fontDrawText(r, f, counter, (W - fontTextWidth(f, counter)) / 2, fontCenterY(f, 0.88f * H + 12, 28),
               &uiColors()->textDim);
}

// ---- The main window's frame

static void pagesPlaceholder(Context *ctx, Launcher *l, const Rect *area) {
  Renderer *r = contextRenderer(ctx);
  if (!r) return;
  const UiColors *c = uiColors();
  Font *f = uiFace(ctx, UI_FACE_HERO);
  char title[64];
  utf8Upper(topBarTabText(l->page.currentPage), title, sizeof title);
  fontDrawText(r, f, title, area->x + 56, area->y + 40, &c->text);
  if (l->catalog.loadState != CATALOG_LOADED) {
    Font *s = uiFace(ctx, UI_FACE_BODY);
    const char *text = uiText(l->catalog.loadState == CATALOG_CHECK_FAILED ? UI_GAMES_FAILED : UI_GAMES_LOADING);
    fontDrawText(r, s, text, area->x + 56, area->y + 40 + fontLineHeight(f) + 8, &c->textDim);
  }
}

// The game page's thread: opened from the discussion rows of the game shown.
static int pagesGameThreadShown(const Launcher *l) {
  const ForumState *f = &l->forum;
  int sel = l->page.selectedGame;
  // The range check on the selection stands before the record is read, since nothing may be
  // selected or the catalogue may be empty.
  return f->viewOpen && f->origin == 0 && sel >= 0 && sel < l->catalog.live.count &&
         f->gameId == l->catalog.live.records[sel].id;
}

static int pagesBackPressed(Context *ctx) {
  int mods = contextModifiers(ctx);
  if (contextBackButtonPressed(ctx)) return 1;
  if ((mods & MOD_ALT) && contextKeyPressed(ctx, KEY_LEFT)) return 1;
  // Backspace counts as back only when no control has the focus; otherwise deleting a letter in a
  // text box would leave the page.
  return !mods && contextKeyPressed(ctx, KEY_BACKSPACE) && !contextHasFocus(ctx);
}
static int pagesForwardPressed(Context *ctx) {
  return contextForwardButtonPressed(ctx) || ((contextModifiers(ctx) & MOD_ALT) && contextKeyPressed(ctx, KEY_RIGHT));
}

void mainWindowFrame(Context *ctx) {
  Launcher *l = &g_launcher;
  PageState *p = l->pages;
  int first = p ? p->frames == 0 : 1;  // 1
  if (p) p->frames++;
  // Runs even without a page state, so the launcher's own work goes on.
  launcherPump(l, ctx);  // 2
  if (!p) return;
  pagesNavApply(ctx, l);  // what was asked between frames
  libraryReportMissing(l, &p->missingReport);  // 3
  // 4: the game page's file list follows the catalogue's details.
  if (l->catalog.detailsGeneration != p->detailsSeen) {
    // The generation is stored and the old list freed; filesEnsure below is then asked for the
    // selected game's list again.
    p->detailsSeen = l->catalog.detailsGeneration;
    filesFree(&l->pageFiles);
  }
  int sel = l->page.selectedGame;
  if (l->page.currentPage == PAGE_LIBRARY && sel >= 0 && sel < l->catalog.live.count)
    filesEnsure(&l->pageFiles, l->catalog.live.records[sel].id, l->catalog.live.records[sel].changed);
  if (filesPoll(&l->pageFiles)) contextRequestRedraw(ctx);
  int imageWork = imagesPump(&l->images, ctx, l->frameCounter);  // 5
  installLauncherPump(l);  // 8
  gameWineWaitPump(l);     // 10: a start that waits for the Windows runtime pack
  if (imageWork || l->sync.request || installJobsBusy(l->downloads)) contextRequestRedraw(ctx);  // 9
  if ((contextModifiers(ctx) & MOD_CTRL) && contextKeyPressed(ctx, 'q')) {  // 11: asks while something runs
    pagesCloseAsk(l);
    // With nothing running, pagesCloseAsk requests the close at once and the rest of the frame is
    // skipped. With work running only the question opens, and drawing goes on.
    if (contextCloseRequested(ctx)) return;
  }
  uiColorsLoad(ctx);  // 12
  uiFontsGet(ctx);
  float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
  if (first) contextRequestRedraw(ctx);  // 13
  else {
    controlSkin(ctx, "vq_backdrop", 0, 0, W, H, 0, 0);
    backdropMarkDraw(ctx, &p->backdrop, p->programFolder);
    rendererBaseLayerEnd(contextRenderer(ctx));  // the same on most frames: kept by the software path
  }
  if (!l->account.signedIn) {  // 14: a game started without its window keeps running
    if (l->play && l->play->gameWindow) playNetStop(l);
    playEndStep(l);  // its end is noticed (and its play time settled) while signed out too
    if (l->chat.window) chatWindowClose(l);
    signInPanelDraw(ctx, l, &p->signIn);
    // Everything below may count on a signed-in user.
    return;
  }
  p->signIn.focusArmed = 0;  // 15
  // The typed password does not stay in memory once the sign-in has succeeded.
  if (p->signIn.password[0] || p->signIn.showPassword) signInPasswordClear(&p->signIn);
  int back = pagesBackPressed(ctx), forward = !back && pagesForwardPressed(ctx);  // 16
  if (back || forward) {
    // Back and forward both close what lies on top first, the viewer before the trailer; only with
    // neither open do they step through the history.
    if (p->viewerIndex >= 0) viewerClose(p);
    else if (galleryTrailerOpen(&p->game.trailer)) {
      galleryTrailerClose(&p->game.trailer);
    } else {
      navStep(l, back ? -1 : 1);
    }
    contextRequestRedraw(ctx);
  }
  if (p->navPending) navDocumentOpen(l, &p->navPendingEntry);  // 17
  int overlayPress = 0;
  if (p->viewerIndex >= 0 || galleryTrailerOpen(&p->game.trailer)) {  // 18
    // The press is read before the reset hides the pointer from the page below, then handed to the
    // trailer and the viewer at the end of the frame.
    overlayPress = contextMousePressed(ctx) != 0;
    contextPointerReset(ctx);
  }
  p->leftWidth = p->leftWanted;  // 19: a window made large again gets the set widths back
  p->rightWidth = p->rightWanted;
  // The middle column should keep 560, and the left side gives way first. At W = 1000 with 300 and
  // 280, maxLeft is 160, so left becomes 200; maxRight is then 240, so right becomes 240. The
  // minimum of 200 wins in narrower windows: at W = 900 both sides are 200 and the middle is 500.
  float maxLeft = W - p->rightWidth - 560;
  if (p->leftWidth > maxLeft) p->leftWidth = maxLeft;
  if (p->leftWidth < 200) p->leftWidth = 200;
  float maxRight = W - p->leftWidth - 560;
  if (p->rightWidth > maxRight) p->rightWidth = maxRight;
  if (p->rightWidth < 200) p->rightWidth = 200;
  int library = l->page.currentPage == PAGE_LIBRARY;
  float R = library ? p->rightWidth : 0;
  playEndStep(l);  // 20
  // Another selection ends the lone game. This has to precede the list's build and selection,
  // which would otherwise work with the old one.
  if (p->loneGame != l->page.selectedGame) p->loneGame = -1;  // 21
  libraryListBuild(l);
  if (library) libraryListSelect(l, p->loneGame);
  Rect area = {0, TOPBAR_HEIGHT, W - R, H - TOPBAR_HEIGHT};  // 22
  if (library) libraryListDraw(ctx, l, p->leftWidth, &p->libraryScroll);
  if (library) {
    Rect body = {p->leftWidth, TOPBAR_HEIGHT, W - p->leftWidth - R, H - TOPBAR_HEIGHT};
    if (pagesGameThreadShown(l)) forumThreadDraw(ctx, l, &p->forum.thread, &body);
    else gamePageDraw(ctx, l, &p->game, &p->picker, &body);
    // A click on the game page may have asked for the viewer; applied now, it keeps the page from
    // also acting on this frame's keys.
    pagesNavApply(ctx, l);
    if (p->viewerIndex < 0 && !galleryTrailerOpen(&p->game.trailer)) gamePageKeys(ctx, l, contextMouseX(ctx) < p->leftWidth);
  } else if (l->page.currentPage == PAGE_HOME) {
    homeDraw(ctx, l, &p->home, &area);
  } else if (l->page.currentPage == PAGE_BROWSE) {
    selaaDraw(ctx, l, &p->selaa, &p->picker, &area);
  } else if (l->page.currentPage == PAGE_FORUM) {
    forumPageDraw(ctx, l, &p->forum, &area);
  } else if (l->page.currentPage == PAGE_PROFILE) {
    profileFetch(&l->ownProfile, l->account.userId, 0);
    profileDraw(ctx, l, &l->ownProfile, &p->profileScroll, 1, 56, &area);
  } else {
    pagesPlaceholder(ctx, l, &area);
  }
  // Requests made while the page was drawn take effect before the top bar, which then goes with
  // the new page.
  pagesNavApply(ctx, l);
  topBarDraw(ctx, l);  // 24
  if (library) {  // 25
    uiHeading(ctx, 0, TOPBAR_HEIGHT, p->leftWidth, uiText(UI_DOWNLOADED));
    if (R > 0) {
      uiHeading(ctx, W - R, TOPBAR_HEIGHT, R, uiText(UI_PLAYERS));
      playersPanelDraw(ctx, l, &p->sessionsScroll, W - R, R);
    }
    // Only a change made by the splitters is stored as wanted. Storing the width every frame would
    // make a squeeze by a narrow window permanent.
    float left = p->leftWidth, right = p->rightWidth;
    libraryListSplitters(ctx, &p->leftWidth, &p->rightWidth);
    if (p->leftWidth != left) p->leftWanted = p->leftWidth;  // a drag sets the width kept
    if (p->rightWidth != right) p->rightWanted = p->rightWidth;
  }
  float toastX = library ? p->leftWidth : 0;  // 26
  toastDraw(ctx, l, toastX, library ? W - R - p->leftWidth : W);
  galleryTrailerStep(ctx, l, &p->game.trailer, overlayPress);
  // Drawn last to lie over everything else.
  pagesViewerDraw(ctx, l, overlayPress);  // 27
  if (l->images.pending) contextRequestRedraw(ctx);  // 28
  pagesNavApply(ctx, l);
  // A place is recorded only once its document has opened; until then the history would note a
  // page that is still changing.
  if (!p->navPending) navRecord(l);  // 29
}

void pagesFontsFree(void) {
  UiFontTable *t = uiFontTable();
  for (int i = 0; i < t->count; i++) uiFontsFree(&t->sets[i]);
  // With the count at 0, a second call finds no sets to free.
  t->count = 0;
}

void pagesBackdropJoin(Launcher *l) {
  PageState *p = l->pages;
  if (p && p->backdrop.running) {
    // Blocks until the backdrop's thread has ended. Clearing the flag afterwards keeps a later
    // call from joining the same thread again.
    threadJoin(p->backdrop.thread);
    p->backdrop.running = 0;
  }
}

void pagesWebViewClose(Launcher *l) {
  if (l->pages) webviewFree(&l->pages->game.trailer);
}

// The outcomes of page requests, handed to the page records that own them.
void pagesFileEditorDone(void *user, int saved) {
  // An outcome may arrive after the pages are gone; it is then dropped, as in the handlers below
  // that also check l->pages.
  Launcher *l = (Launcher *)user;
  if (l->pages) editorsFileDone(l, &l->pages->game.editors, saved);
}
void pagesPlayersEditorClose(void *user) {
  Launcher *l = (Launcher *)user;
  if (l->pages) editorsPlayersClose(&l->pages->game.editors);
}
void pagesReportOutcome(void *user, int gameId, int ok) {
  Launcher *l = (Launcher *)user;
  // Passed on even without a page state, with a null report record in its place.
  downloadsReportOutcome(l, l->pages ? &l->pages->game.actions.report : nullptr, gameId, ok);
}
void pagesShotSent(void *user, int gameId) {
  Launcher *l = (Launcher *)user;
  if (l->pages) shotsSent(l, &l->pages->game.shots, gameId);
}
void pagesGalleryReset(void *user) { pagesViewerClose((Launcher *)user); }
void pagesShotQueueClear(void *user) {
  Launcher *l = (Launcher *)user;
  if (l->pages) shotsQueueClear(&l->pages->game.shots);
}

// ---- The main window's close

// The main window closes over running work, named in the log.
static void pages_close_now(Launcher *l, const LauncherBusy *busy) {
  char text[200];
  launcherBusyText(busy, text, sizeof text);
  KVT_LOG(LOG_WARN, PAGES_SRC, "launcher: closing stops %s", text);
  contextRequestClose(l->main);
}

void pagesCloseAsk(Launcher *l) {
  PageState *p = l ? l->pages : nullptr;
  // An open question is left alone, so repeated close attempts do not stack up boxes.
  if (!p || !l->main || p->closeQuestion.box) return;
  LauncherBusy busy;
  if (!launcherBusy(l, &busy)) {
    contextRequestClose(l->main);
    return;
  }
  // The text is made before the question opens, because both log lines below need it.
  char words[200];
  launcherBusyText(&busy, words, sizeof words);
  if (!busyQuestionOpen(l, &busy, &p->closeQuestion, l->main, UI_CLOSE_QUESTION, UI_CLOSE_TITLE, UI_CLOSE_CONFIRM)) {
    // Never stop running work unasked: the window stays and a later close asks again.
    KVT_LOG(LOG_ERROR, PAGES_SRC, "launcher: the close question could not open, so the launcher stays open (%s runs)",
            words);
    return;
  }
  KVT_LOG(LOG_INFO, PAGES_SRC, "launcher: the close asks first: %s runs", words);
}

void pagesCloseStep(Launcher *l) {
  PageState *p = l ? l->pages : nullptr;
  if (!p || !l->main) return;
  // A close by the window itself takes the same path as Ctrl+Q.
  if (contextTakeCloseIntercepted(l->main)) pagesCloseAsk(l);
  if (!p->closeQuestion.box) return;
  LauncherBusy busy;
  // Asked anew each time while the question is open: when the last work ends by itself, the
  // question goes away and the window closes without an answer.
  if (!launcherBusy(l, &busy)) {
    messageBoxClose(&p->closeQuestion);
    KVT_LOG(LOG_INFO, PAGES_SRC, "launcher: nothing runs any more; closing as asked");
    contextRequestClose(l->main);
    return;
  }
  // 1 confirms the close, 0 means no answer yet, and other values cancel. The log line of a
  // confirmed close names what runs now, not what ran when the question opened.
  int answer = messageBoxFrame(&p->closeQuestion);
  if (answer == 1) pages_close_now(l, &busy);
  else if (answer) KVT_LOG(LOG_INFO, PAGES_SRC, "launcher: the close was cancelled");
}
