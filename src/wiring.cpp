// Wiring: the program's hook records filled in one place, and the small calls that join two
// modules where no module owns the join.
#include "wiring.h"

#include <stdio.h>

#include "install/install.h"
#include "launcher/account.h"
#include "launcher/launcher.h"
#include "net/chat.h"
#include "net/stun.h"
#include "pages/cards.h"
#include "pages/forum_ui.h"
#include "pages/net_play.h"
#include "pages/pages.h"
#include "pages/play_end.h"
#include "pages/profile_page.h"
#include "pages/update_window.h"
#include "runner/overlay.h"
#include "runner/play.h"
#include "runner/play_hooks.h"
#include "ui/context.h"

// ---- Joins

// The chat's first candidates: loopback and the LAN addresses (STUN answers come later).
static void wiring_chat_first_addresses(char *out, int size, int port, void *) {
  StunClient none = {};
  StunLanList lan;
  char list[STUN_LIST_TEXT];
  chatAddressesBuild(list, &none, port, lan, stunLocalAddrs(lan));
  snprintf(out, (size_t)size, "%s", list);
}
static void wiring_chat_stun(void *) { stunResolveStart(); }

int wiringChatPump(Launcher *l) {
  uint64_t now = launcherNow();
  int changed = chatPump(&l->chat, &l->account, now);
  if (changed && l->chat.window) contextRequestRedraw(l->chat.window);
  // Chat lines become toasts of the game window's overlay while the window exists.
  const char *name, *text;
  while (chatOverlayNext(&l->chat, &name, &text))
    if (l->play && l->play->gameWindow && text[0]) overlayLineAdd(l, name, text, now);
  return changed;
}

static int wiring_play_running(Launcher *l) { return l->play && l->play->kind == PLAY_RUNNING; }
static void wiring_busy_parts(Launcher *l, LauncherBusy *busy) {
  busy->game = wiring_play_running(l);
  busy->gameId = busy->game ? l->play->runningGameId : 0;
  busy->gameWindow = l->play && l->play->gameWindow;
  busy->installs = installJobsActive(l->downloads);
}

// Sign-out: the old account's queued category changes and held file-edit reply go with it.
static void wiring_session_clear(void *user) { resultsSessionClear(&((Launcher *)user)->requests); }

// ---- The records

void wiringFill(Launcher *l) {
  l->hooks = LauncherHooks{
      .chatPump = wiringChatPump, .playRunning = wiring_play_running, .updateOpen = updateOpen,
      .busyParts = wiring_busy_parts, .titleOrder = libraryTitleOrder, .profileWindowPoll = profileWindowPoll,
      .profileWindowClose = profileWindowClose,
      .results = {.fileEditorDone = pagesFileEditorDone, .playersEditorClose = pagesPlayersEditorClose,
                  .reportOutcome = pagesReportOutcome, .galleryReset = pagesGalleryReset, .shotSent = pagesShotSent,
                  .shotQueueClear = pagesShotQueueClear, .user = l},
  };
  // The platform seams (the folder, the browser) stay empty: the modules call the platform.
  AccountHooks account = {.sessionClear = wiring_session_clear, .sessionUser = l};
  accountSetHooks(&account);
}

void wiringPages(Launcher *l) {
  if (!l->pages) return;
  // The reply box and the topic text are the pages' text areas.
  l->forum.text = ForumTextHooks{.get = forumModelGet, .set = forumModelSet};
}

ChatStartHooks wiringChatStart(Launcher *l) {
  return ChatStartHooks{.addressesBuild = wiring_chat_first_addresses, .stunStart = wiring_chat_stun, .user = l};
}

void wiringRunner(Launcher *l) {
  if (!l->play) return;
  l->play->hooks = RunnerHooks{
      .user = l, .gameStarted = playEndStarted,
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
