// The one record that holds the launcher's state, and the hook table through which the
// launcher core's background step calls up into higher layers (pages, net, game runner, installer).
//
// Members owned by the launcher core are held by value. Higher layers own their records and
// the start-up fills the opaque pointers below; each layer casts its own pointer. To add
// a member: put it in its owner's group (by value when the owner is in the launcher core).
// Only the main thread reads or writes the record except where a member says otherwise.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "launcher/account.h"
#include "app/state.h"
#include "app/window_mgr.h"
#include "launcher/catalog.h"
#include "launcher/chat_start.h"
#include "launcher/doc_rows.h"
#include "launcher/files_list.h"
#include "launcher/firewall.h"
#include "launcher/forum_data.h"
#include "launcher/history.h"
#include "launcher/images.h"
#include "launcher/join_signal.h"
#include "launcher/library.h"
#include "launcher/net_shared.h"
#include "launcher/prefs.h"
#include "launcher/profile.h"
#include "launcher/removal.h"
#include "launcher/results.h"
#include "launcher/sync.h"
#include "launcher/update.h"

struct Launcher;

// Higher-layer records, defined and owned by their layers.
struct PageState;      // pages: current page, history, panels, fonts, backdrop, trailer
struct NavRequests;    // pages: what one page asked of the others, applied by the page shell
struct ChatWindow;     // pages: the chat window's tabs, draft, search and log view
struct PlayState;      // game runner: the running game
struct DownloadList;   // installer: install jobs, size request, runtime pack

// What runs that a close or a restart of the launcher would stop (launcherBusy).
struct LauncherBusy {
  int32_t game;        // a game runs (the play record's kind 1)
  int32_t gameId;      // the running game's id while game is set
  int32_t gameWindow;  // the game window is open: a game's own or a net-play guest's
  int32_t installs;    // install jobs in states 0 to 5
  int32_t net;         // NET_HOSTING to NET_IN_SESSION while a session is open as host or guest, else 0
};

// The background step's calls up into higher layers (see launcherPump), and the outcomes of page
// requests. Every entry may be null: the step is then skipped. The wiring (src/wiring.cpp) fills the
// table at start-up; tests fill recording stand-ins.
struct LauncherHooks {
  // the chat engine's pump (net); 1 when it did visible work; filled by wiring: wiringChatPump (wiring.cpp)
  int (*chatPump)(Launcher *l);
  // 1 while a game runs (play kind 1); filled by wiring: wiring_play_running (wiring.cpp)
  int (*playRunning)(Launcher *l);
  // opens the update window in that mode; filled by wiring: updateOpen (pages/update_window.cpp)
  void (*updateOpen)(Launcher *l, int mode);
  // the game, game-window and install parts of launcherBusy; filled by wiring: wiring_busy_parts (wiring.cpp)
  void (*busyParts)(Launcher *l, LauncherBusy *busy);
  // appends to the title-ordered index; filled by wiring: libraryTitleOrder (pages/cards.cpp)
  void (*titleOrder)(Launcher *l, int installed);
  // the profile window's own replies; 1 when handled; filled by wiring: profileWindowPoll (pages/profile_page.cpp)
  int (*profileWindowPoll)(Launcher *l);
  // a signed-out user's profile window; filled by wiring: profileWindowClose (pages/profile_page.cpp)
  void (*profileWindowClose)(Launcher *l);
  // Outcomes of page requests in the pages and the installer.
  ResultHooks results;
};

// Page fields the background step itself advances.
struct LauncherPageFields {
  int32_t selectedGame;       // catalogue index of the game page, -1 none
  int32_t rememberedGame;     // the pages' second remembered index, -1 none
  int32_t *titleOrder;        // library page's title-ordered catalogue indexes
  int32_t titleOrderCount, titleOrderCapacity;
  int32_t currentPage;        // MainPage: 0 home
  int32_t slideIndex, slideCount;  // home slide show; its control takes `&page` as focus key
  int32_t slidePausedByUser, slidePausedByPointer;
  uint64_t slideNextNs;
  const void *slideFocusKey;  // the home search box; the carousel waits while it has the focus
  int32_t signInFocusPending;
};

// Slow main-window frames (61 ms or more), reported once and then at most every 5 s.
struct SlowFrames {
  uint64_t count;
  uint64_t worstMs;
  uint64_t windowStartNs;  // 0 until the first slow frame
};

struct Launcher {
  PageState *pages;
  NavRequests *nav;  // inside *pages while it exists
  LauncherPageFields page;
  Catalog catalog;
  SyncState sync;
  GameFiles pageFiles;         // the game page's file list
  DocumentRows docRows;        // the game page's document rows (documentsBuild)
  ImageCache images;           // its queues and workers are shared with the decode threads
  PlayState *play;
  App *app;
  Context *main;
  NetShared net;
  Account account;
  JoinSignal signal;           // join signalling of the account (guest signal, host poll)
  PageRequests requests;       // page requests and their outcomes
  Library library;
  RemoveDialog removal;
  DownloadList *downloads;
  ForumState forum;
  ProfileState ownProfile;     // fed by sync
  HomeState home;
  Prefs prefs;
  int32_t historyClearRequest;
  StateStore *state;
  StateSection *stateApp;
  ChatState chat;
  ChatWindow *chatView;        // made at the chat window's first open, kept while it is closed
  Firewall firewall;           // the rule of chat and net play, and its notice bands
  UpdateState update;
  UpdateWindowState updateWindow;
  int32_t helperStarted;       // the update helper was started: the run ends, "go" is written last
  uint64_t frameCounter;       // main-loop passes
  char themePath[1100];
  char logPath[1100];          // "%s/bin/log.txt" of the install root
  char configFolder[1100];     // the framework's per-user folder (drafts files)
  char status[256];
  uint64_t statusNs;
  int32_t statusWarn;          // the status line is a warning (its colour); cleared by each new line
  SlowFrames slowFrames;
  LauncherHooks hooks;
};


// The program's one record (zero until launcherInit).
extern Launcher g_launcher;

// Zeroes the record and sets the start defaults (page 0, indexes -1, net mutexes made).
void launcherInit(Launcher *l);
// Destroys the net-session mutexes made by launcherInit.
void launcherNetFree(NetShared *net);
// The sync's view of the record (the focus flag from the main window when it is given).
void launcherSyncContext(Launcher *l, Context *ctx, SyncContext *out);
// Runs a pending play-history clear request once: empties the history, stores the empty list
// and shows "Pelihistoria tyhjennetty"; 1 when it ran. The settings dialog's close calls it too.
int launcherHistoryClearRun(Launcher *l);
// Opens the image cache over the cache and data folders, its prefetch fed by the sync; 1 or 0.
int launcherImagesOpen(Launcher *l);
// Shows a status line text (cut to 255 bytes) with the time it was set; logs "launcher: %s".
void launcherStatusSet(Launcher *l, const char *text);
// Fills busy (zeroed first; the game, window and install parts through the busyParts hook, the
// net part from the session state); 1 when a game runs, an install job is active or a net session
// is open. The game window alone does not count.
int launcherBusy(Launcher *l, LauncherBusy *busy);
// What busy holds as English words for log lines ("the game 104, 2 install jobs and the net session
// as host"); "nothing" when it holds nothing.
void launcherBusyText(const LauncherBusy *busy, char *out, size_t size);
// Opens the manual window ("Käyttöohje", docs/manual/manual.list, state "manual.toml") owned by
// parent; nothing while it is open. F1 and the avatar menu's manual row call it.
void launcherManualOpen(Launcher *l, App *app, Context *parent);
// updateInit over the program folder, the data folder and the release folder setting, the
// start-up check of an earlier update's leftovers, then updateStart (start-up step 10).
void launcherUpdateStart(Launcher *l, const char *programDir);
// The per-pass background step; never blocks. `ctx` is the main window (may be null in tests).
void launcherPump(Launcher *l, Context *ctx);
// Accounts one main-window frame of `lengthNs` that ended at `nowNs`; logs as it reports.
void launcherFrameAccount(SlowFrames *s, uint64_t lengthNs, uint64_t nowNs);
// The injectable clock of the launcher core (null restores timeNowNs); for tests.
void launcherClockSet(uint64_t (*now)(void));
uint64_t launcherNow(void);
