// Pages: the play actions over running work.
#include "pages/play_ask.h"

#include <stdio.h>
#include <string.h>

#include "controls/messagebox.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/catalog.h"
#include "launcher/launcher.h"
#include "pages/busy.h"
#include "pages/net_play.h"
#include "runner/game_start.h"
#include "runner/play.h"

static const char *const kSrc = "src/play_ask";

// The start that waits for the question's answer.
static struct {
  MessageBox box;
  int32_t gameId, share, history;
  int32_t entry, firstRun;  // a start entry of the play menu: name and arguments
  int32_t hasCommand;
  char command[240];
  char name[200], arguments[240];
} g_ask;

// What the start of gameId would stop: the game that runs (not when Play is pressed again for it)
// and the net session; installs go on. 1 when something would stop.
static int play_ask_stops(Launcher *l, int32_t gameId, int command, LauncherBusy *busy) {
  launcherBusy(l, busy);
  busy->installs = 0;
  if (busy->game && busy->gameId == gameId && !command) return 0;
  return busy->game || busy->net;
}

static int play_ask_index(Launcher *l, int32_t gameId) {
  for (int i = 0; i < l->catalog.live.count; i++)
    if (l->catalog.live.records[i].id == gameId) return i;
  return -1;
}

// The waiting start, made now; what it stops is logged first when anything still runs.
static int play_ask_go(Launcher *l) {
  int32_t gameId = g_ask.gameId;
  g_ask.gameId = 0;
  int index = play_ask_index(l, gameId);
  if (index < 0) {
    KVT_LOG(LOG_INFO, kSrc, "play: the game %d left the catalogue; nothing starts", gameId);
    return 0;
  }
  LauncherBusy busy;
  if (play_ask_stops(l, gameId, g_ask.entry || g_ask.hasCommand, &busy)) {
    char words[200];
    launcherBusyText(&busy, words, sizeof words);
    KVT_LOG(LOG_WARN, kSrc, "play: starting the game %d stops %s", gameId, words);
  }
  if (g_ask.entry) return gameStartEntry(l, index, g_ask.name, g_ask.arguments, g_ask.firstRun);
  return gameStart(l, index, g_ask.share, g_ask.hasCommand ? g_ask.command : nullptr, g_ask.history);
}

// 1 when the start may go at once; else the question opens (or the press is dropped while one is
// open) and the start waits in g_ask, filled by the caller after a 0 with `asked` set.
static int play_ask_open(Launcher *l, int32_t index, int command, int *asked) {
  *asked = 0;
  if (!l->play || l->play->hookActive || index < 0 || index >= l->catalog.live.count) return 1;
  int32_t gameId = l->catalog.live.records[index].id;
  LauncherBusy busy;
  if (!play_ask_stops(l, gameId, command, &busy)) return 1;
  if (g_ask.box.box) return 0;
  PlayRoster roster;
  int players = busy.net && netPlayRoster(l, &roster);
  char words[200];
  launcherBusyText(&busy, words, sizeof words);
  if (!busyStartQuestionOpen(l, &busy, players ? &roster : nullptr, &g_ask.box)) {
    KVT_LOG(LOG_ERROR, kSrc, "play: the start question could not open; the game %d does not start (%s runs)", gameId,
            words);
    return 0;
  }
  KVT_LOG(LOG_INFO, kSrc, "play: the start of the game %d asks first: %s runs", gameId, words);
  g_ask.gameId = gameId;
  g_ask.share = g_ask.history = g_ask.entry = g_ask.firstRun = g_ask.hasCommand = 0;
  g_ask.command[0] = g_ask.name[0] = g_ask.arguments[0] = 0;
  *asked = 1;
  return 0;
}

int playAskStart(Launcher *l, int32_t index, int32_t share, const char *command, int32_t history) {
  int asked = 0;
  if (play_ask_open(l, index, command != nullptr, &asked)) return gameStart(l, index, share, command, history);
  if (asked) {
    g_ask.share = share;
    g_ask.history = history;
    g_ask.hasCommand = command != nullptr;
    strCopy(g_ask.command, command ? command : "", sizeof g_ask.command);
  }
  return 0;
}

int playAskEntry(Launcher *l, int32_t index, const char *name, const char *arguments, int32_t firstRun) {
  int asked = 0;
  if (play_ask_open(l, index, 1, &asked)) return gameStartEntry(l, index, name, arguments, firstRun);
  if (asked) {
    g_ask.entry = 1;
    g_ask.firstRun = firstRun;
    strCopy(g_ask.name, name ? name : "", sizeof g_ask.name);
    strCopy(g_ask.arguments, arguments ? arguments : "", sizeof g_ask.arguments);
  }
  return 0;
}

void playAskStep(Launcher *l) {
  if (!g_ask.box.box) return;
  LauncherBusy busy;
  if (!play_ask_stops(l, g_ask.gameId, g_ask.entry || g_ask.hasCommand, &busy)) {
    messageBoxClose(&g_ask.box);
    KVT_LOG(LOG_INFO, kSrc, "play: nothing that the start stops runs any more; starting the game %d as asked",
            g_ask.gameId);
    play_ask_go(l);
    return;
  }
  int answer = messageBoxFrame(&g_ask.box);
  if (answer == 1) {
    play_ask_go(l);
  } else if (answer) {
    KVT_LOG(LOG_INFO, kSrc, "play: the start of the game %d was cancelled", g_ask.gameId);
    g_ask.gameId = 0;
  }
}

void playAskClose(void) {
  messageBoxClose(&g_ask.box);
  g_ask.gameId = 0;
}

int32_t playAskWaiting(void) { return g_ask.box.box ? g_ask.gameId : 0; }
