// Wiring: the program's hook records filled in one place, and the small calls that join two
// modules where no module owns the join.
#include "wiring.h"

#include <stdio.h>

#include "core/platform_win32.h"
#include "install/install.h"
#include "launcher/account.h"
#include "launcher/launcher.h"
#include "net/chat.h"
#include "net/stun.h"
#include "pages/cards.h"
#include "pages/chat_window.h"
#include "pages/forum_ui.h"
#include "pages/nav.h"
#include "pages/net_play.h"
#include "pages/pages.h"
#include "pages/play_end.h"
#include "pages/prefs_window.h"
#include "pages/profile_page.h"
#include "pages/remove.h"
#include "pages/update_window.h"
#include "runner/game_window.h"
#include "runner/overlay.h"
#include "runner/play.h"
#include "runner/play_hooks.h"
#include "ui/context.h"
#include "ui/manual.h"

// ---- Joins

static void wiring_chat_addresses(char *out, int size, int port, void *user) {
  Launcher *l = (Launcher *)user;
  if (l->hooks.chatAddresses) l->hooks.chatAddresses(out, size, port, user);
}
static void wiring_stun_start(void *user) {
  Launcher *l = (Launcher *)user;
  if (l->hooks.stunStart) l->hooks.stunStart(user);
}
// The chat's first candidates: loopback and the LAN addresses (STUN answers come later).
static void wiring_chat_first_addresses(char *out, int size, int port, void *) {
  StunClient none = {};
  StunLanList lan;
  char list[STUN_LIST_TEXT];
  chatAddressesBuild(list, &none, port, lan, stunLocalAddrs(lan));
  snprintf(out, (size_t)size, "%s", list);
}
static void wiring_chat_stun(void *) { stunResolveStart(); }
static int wiring_chat_pump(Launcher *l) {
  int changed = chatPump(&l->chat, &l->account, launcherNow());
  if (changed && l->chat.window) contextRequestRedraw(l->chat.window);
  return changed;
}
static void wiring_chat_open(Launcher *l) { chatWindowOpen(l, 0); }
// Chat lines become toasts of the game window's overlay while the window exists.
static void wiring_chat_overlay(void *user, const char *name, const char *text, uint64_t now) {
  Launcher *l = (Launcher *)user;
  if (l->play && l->play->gameWindow && text && text[0]) overlayLineAdd(l, name, text, now);
}
static int wiring_chat_unread(Launcher *l) { return chatUnreadTotal(&l->chat); }

static int wiring_play_running(Launcher *l) { return l->play && l->play->kind == PLAY_RUNNING; }
static void wiring_busy_parts(Launcher *l, LauncherBusy *busy) {
  busy->game = wiring_play_running(l);
  busy->gameId = busy->game ? l->play->runningGameId : 0;
  busy->gameWindow = l->play && l->play->gameWindow;
  busy->installs = installJobsActive(l->downloads);
}
static int wiring_dialog_open(Launcher *l) { return l->removal.ctx != NULL || prefsWindowIsOpen(); }
static void wiring_dialog_step(Launcher *l) {
  removeDialogFrame(l);
  prefsWindowStep(l);
}
// Teardown 11 and 12: the install jobs (their setup program first), then the runner's record.
static void wiring_downloads_stop(Launcher *l) {
  installLauncherStop(l);
  playRecordClose(l);
}

static void wiring_manual_frame(Launcher *) { manualFrame(); }
static void wiring_manual_open(Launcher *l) { launcherManualOpen(l, l->app, l->main); }

// Sign-out: the old account's queued category changes and held file-edit reply go with it.
static void wiring_session_clear(void *user) { resultsSessionClear(&((Launcher *)user)->requests); }

// ---- The records

void wiringFill(Launcher *l) {
  l->hooks = LauncherHooks{
      // Start-up.
      .pagesDefaults = pagesDefaultsHook, .playHooksFill = wiringPlay,
      .chatAddresses = wiring_chat_first_addresses, .stunStart = wiring_chat_stun, .shortcut = uiShortcutCommand,
      // Main loop.
      .chatPump = wiring_chat_pump, .chatFrame = chatFrame, .profileStep = profileWindowStep,
      .manualFrame = wiring_manual_frame, .gameWindowFrame = gameWindowFrame, .updateFrame = updateWindowFrame,
      .closeStep = pagesCloseStep, .dialogOpen = wiring_dialog_open, .dialogStep = wiring_dialog_step,
      .mainWindowFrame = pagesFrameHook,
      // Background step.
      .playRunning = wiring_play_running, .updateOpen = updateOpen, .busyParts = wiring_busy_parts,
      .titleOrder = libraryTitleOrder,
      .profileWindowPoll = profileWindowPoll, .profileWindowClose = profileWindowClose,
      // Teardown.
      .webViewClose = pagesWebViewClose, .backdropJoin = pagesBackdropJoin, .fontsFree = pagesFontsFreeHook,
      .chatWindowClose = chatWindowClose, .updateClose = updateWindowClose, .removeDialogClose = removeWindowClose,
      .prefsClose = prefsClose, .netStop = playNetStop, .netJoin = netPlayJoin, .downloadsStop = wiring_downloads_stop,
      .pagesFree = pagesFree,
      .results = {.fileEditorDone = pagesFileEditorDone, .playersEditorClose = pagesPlayersEditorClose,
                  .reportOutcome = pagesReportOutcome, .galleryReset = pagesGalleryReset, .shotSent = pagesShotSent,
                  .shotQueueClear = pagesShotQueueClear, .user = l},
  };
  AccountHooks account = {.appDataDir = platformAppDataDir, .openUrl = platformOpenUrl,
                          .sessionClear = wiring_session_clear, .sessionUser = l};
  accountSetHooks(&account);
  NavOpenHooks open = {.openUrl = platformOpenUrl, .openPath = platformOpenPath, .openSelected = navExplorerSelect};
  navSetOpenHooks(&open);
}

void wiringPages(Launcher *l) {
  if (!l->pages) return;
  l->pages->hooks = PagesHooks{.manualOpen = wiring_manual_open, .prefsOpen = prefsOpen, .chatOpen = wiring_chat_open,
                               .chatUnread = wiring_chat_unread, .searchFocus = pagesSearchFocus,
                               .pageDraw = nullptr};  // the shell draws its own pages
  // The reply box and the topic text are the pages' text areas.
  l->forum.text = ForumTextHooks{.get = forumModelGet, .set = forumModelSet};
}

ChatStartHooks wiringChatStart(Launcher *l) {
  return ChatStartHooks{.addressesBuild = wiring_chat_addresses, .stunStart = wiring_stun_start, .user = l};
}

void wiringChatEngine(Launcher *l) {
  if (ChatEngine *engine = chatEngine(&l->chat)) {
    engine->overlayLine = wiring_chat_overlay;
    engine->overlayUser = l;
  }
}

void wiringRunner(Launcher *l) {
  if (!l->play) return;
  l->play->hooks = RunnerHooks{
      .user = l, .statusSet = playEndStatus, .gameStarted = playEndStarted,
      // Net play.
      .netStop = netPlayStop, .rosterGet = netPlayRoster, .fullPicture = netPlayFullPicture,
      .guestKeysClear = netPlayGuestKeysClear, .guestRemove = netPlayGuestRemove, .guestPicture = netPlayGuestPicture,
      .guestKey = netPlayGuestKey, .guestMouse = netPlayGuestMouse, .overlayChat = netPlayOverlayChat,
      .profileOpen = netPlayProfileOpen, .overlayRowMarks = netPlayOverlayRowMarks,
      .overlayFace = netPlayOverlayFace,
  };
}

void wiringPlay(Launcher *l) {
  static PlayHooks hooks;  // the download list keeps a pointer to it
  int made = playRecordOpen(l);
  hooks = PlayHooks{.context = l, .playHookStart = playHookStart, .playHookAlive = playHookAlive,
                    .playHookStop = playHookStop, .playHookStartWine = playHookStartWine,
                    .playHookRunning = playHookRunning};
  wiringRunner(l);
  l->downloads = installDownloadsOpen(l, made ? &hooks : nullptr);
}
