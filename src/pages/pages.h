// Pages: the main window's shell: the page state, its frame and the toast, the picture viewer, the
// shortcuts and the close question; it carries out what the pages ask through pages/nav.h. The
// history is pages/history.h, the top bar pages/top_bar.h.
#pragma once
#include <stdint.h>

#include "pages/backdrop.h"
#include "controls/messagebox.h"
#include "controls/scrollbar.h"
#include "launcher/documents.h"
#include "pages/gallery.h"
#include "pages/downloads.h"
#include "pages/forum_page.h"
#include "pages/game_page.h"
#include "pages/history.h"
#include "pages/home_page.h"
#include "launcher/launcher.h"
#include "pages/nav.h"
#include "pages/play_end.h"
#include "pages/selaa_page.h"
#include "pages/signin.h"
#include "pages/term_picker.h"
#include "pages/ui.h"

struct PageState {
  NavRequests nav;  // what the pages asked this frame (Launcher::nav)
  uint32_t frames;  // main-window frames; 0 before the first
  NavEntry history[NAV_HISTORY_MAX];
  int32_t historyCount, historyIndex;
  int32_t navPending;
  NavEntry navPendingEntry;
  int32_t loneGame;             // catalogue index shown on page 2 outside the library, -1
  float leftWidth, rightWidth;  // side panels (logical), at least 200
  float leftWanted, rightWanted;  // their widths as last set; each frame narrows them to the window
  ScrollArea libraryScroll;
  ScrollArea sessionsScroll;  // the players panel
  char **viewerPictures;  // picture viewer: addresses owned by the list
  int32_t viewerCount, viewerIndex, viewerLocal;
  SignInForm signIn;
  BackdropState backdrop;
  char programFolder[1024];
  int32_t avatarMenuOwner, presenceMenuOwner;  // context-menu owners (their addresses)
  Texture *discordIcon;
  int32_t discordPx;
  DownloadsPopover downloadsPanel;  // the top bar's downloads pop-over
  int32_t detailsSeen;  // the catalogue's details counter last seen
  MissingReport missingReport;
  TermPicker picker;  // shared by the browse page and the game page
  GamePage game;
  HomePage home;
  SelaaPage selaa;
  ForumPage forum;
  ScrollArea profileScroll;  // the profile page's "profile"
  MessageBox closeQuestion;  // the main window's close while something runs (pagesCloseAsk)
};

// A close of the main window (its button, Alt+F4, Ctrl+Q): closes it at once while nothing runs
// (launcherBusy), else opens the close question; nothing more while the question is open. When the
// question cannot be opened the window stays open and an ERROR line says why.
void pagesCloseAsk(Launcher *l);
// The main loop's close step, once per pass (programPass): takes the main window's intercepted close (pagesCloseAsk)
// and runs the question's frame. "Sulje" (or Enter) logs a WARN line naming what is stopped and
// closes the main window; "Peruuta", Escape or the question window's own close keep it open. Once
// nothing runs any more an open question closes the main window as the user asked.
void pagesCloseStep(Launcher *l);

// The pages' state of the launcher (null before pagesDefaults).
PageState *pagesOf(Launcher *l);
// Allocates the state with its defaults (page 0, history of one home entry, panels 300 and 280,
// indexes -1); 0 when out of memory (logged).
int pagesDefaults(Launcher *l);
// Frees the state and what it holds, and the chat window's state.
void pagesFree(Launcher *l);
// Teardown steps of the pages (programTeardown).
void pagesFontsFree(void);              // every window's face set
void pagesBackdropJoin(Launcher *l);    // waits for the backdrop mark's loader
void pagesWebViewClose(Launcher *l);    // the game page's trailer view
// The outcomes of page requests (ResultHooks; user: the Launcher).
void pagesFileEditorDone(void *user, int saved);           // the file editor's outcome
void pagesPlayersEditorClose(void *user);
void pagesReportOutcome(void *user, int gameId, int ok);   // the game page's report states
void pagesShotSent(void *user, int gameId);                // the next queued screenshot upload
void pagesGalleryReset(void *user);     // the page's screenshot addresses were replaced: the viewer closes
void pagesShotQueueClear(void *user);
// Ctrl+F and F3 put the focus on the home or forum page's search box.
void pagesSearchFocus(Launcher *l, int page);

// One frame of the main window (g_launcher), between contextBegin and contextEnd.
void mainWindowFrame(Context *ctx);

// Shows a page (0..4) while signed in: closes the viewer, clears the focus, drops a pending
// navigation, keeps the reply draft and closes the thread view and the new-topic form.
void navPageSet(Context *ctx, Launcher *l, int page);
// Shows a page as its tab does: drops a pending navigation, keeps the reply draft and closes the
// thread view and the new-topic form; the library page drops the lone game, the browse page
// starts at its top.
void pagesPageShow(Launcher *l, int page);
// The main window's shortcuts in the order they are handed over (commands 0..9).
enum { PAGES_SHORTCUTS = 11 };
extern const Shortcut pagesShortcuts[PAGES_SHORTCUTS];
// The main window's shortcut handler (user: the Launcher).
void uiShortcutCommand(Context *ctx, int command, const KeyEvent *event, void *user);
// Carries out the pages' requests in the order they were made.
void pagesNavApply(Context *ctx, Launcher *l);

// Opens the picture viewer on a copy of the addresses (local: files of the screenshot folder) at
// index; 0 when the list is empty or cannot be copied (the viewer stays closed).
int pagesViewerOpen(Launcher *l, const char *const *pictures, int count, int index, int local);
// Closes the viewer and frees its list.
void pagesViewerClose(Launcher *l);
// The viewer's frame while open: Escape or a press closes it, Left and Right step with wrap-around,
// the picture fitted into (0.06 W, 0.06 H, 0.88 W, 0.82 H) on a veil, "%d / %d" under it.
void pagesViewerDraw(Context *ctx, Launcher *l, int pressed);

// The status toast centred over (x, width); clears an expired status. 1 while a text exists.
int toastDraw(Context *ctx, Launcher *l, float x, float width);
