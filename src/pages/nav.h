// Pages: what one page may ask of the others. A page files a request here; the shell carries it
// out on the page that owns the state after the page's frame (a request made between frames at
// the start of the next), so no page writes another page's fields. Addresses and files leave the
// program through the one open seam below.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Launcher;

enum MainPage { PAGE_HOME = 0, PAGE_BROWSE = 1, PAGE_LIBRARY = 2, PAGE_FORUM = 3, PAGE_PROFILE = 4, PAGE_COUNT = 5 };

// ---- The open seam: the browser and the file browser. Null members take the platform calls;
// tests record instead. The program leaves it as it is.
struct NavOpenHooks {
  int (*openUrl)(const char *address);    // seam: platformOpenUrl (core/platform_win32.cpp)
  int (*openPath)(const char *path);      // seam: platformOpenPath (core/platform_win32.cpp)
  int (*openSelected)(const char *file);  // seam: the file's folder with the file selected; navExplorerSelect
};
void navSetOpenHooks(const NavOpenHooks *hooks);
const NavOpenHooks *navOpenHooks(void);  // the hooks in force
int navExplorerSelect(const char *file);  // explorer.exe with the file selected; 0 for a quoted or long path
int navOpenAddress(const char *address);  // 1 when handed over; 0 for null or ""
int navOpenPath(const char *path);
int navOpenSelected(const char *file);
// 1 when a link of hub content may be opened: it begins with the hub site address (which ends
// in '/') and holds no space, quote, '<', '>', backslash or control byte.
int navHubLink(const char *address);

// ---- Requests to the shell, carried out in the order they were made
enum NavKind {
  NAV_NONE = 0, NAV_PAGE = 1, NAV_GAME = 2, NAV_BROWSE = 3, NAV_NEW_TOPIC = 4, NAV_VIEWER = 5, NAV_LONE_DROP = 6,
  NAV_SIGN_IN_FOCUS = 7, NAV_PROFILE = 8
};
enum { NAV_REQUESTS_MAX = 8 };

struct NavRequest {
  int32_t kind;    // NavKind
  int32_t page;    // NAV_PAGE: the page shown (MainPage)
  int32_t game;    // NAV_GAME: catalogue position; NAV_NEW_TOPIC: the topic's game id; NAV_PROFILE: user id
  int32_t list;    // NAV_BROWSE: the term list, -1 the overview
  int32_t index;   // NAV_BROWSE: the term's index; NAV_VIEWER: the picture shown first
  char **pictures; // NAV_VIEWER: the request's own copy of the addresses (heap)
  int32_t count, local;
};

// The queue the shell keeps (Launcher::nav points at it while the pages' state exists).
struct NavRequests {
  NavRequest queue[NAV_REQUESTS_MAX];
  int32_t count;
};

// Shows a page as its tab would (navPageSet).
void navOpenPage(Launcher *l, int page);
// The game page of a catalogue position, scrolled to the top; a pending history step is dropped.
void navOpenGame(Launcher *l, int32_t position);
// The browse page at a term's list (list and index), or at its overview when list is -1.
void navOpenBrowse(Launcher *l, int32_t list, int32_t index);
// The forum page's new-topic form for a game.
void navOpenNewTopic(Launcher *l, int32_t gameId);
// The picture viewer on a copy of the addresses (local: files of the screenshot folder) at index;
// 0 when the list is empty, cannot be copied or the queue is full (nothing is queued).
int navOpenViewer(Launcher *l, const char *const *pictures, int count, int index, int local);
// The selected game left the library: the library page stops showing it as a game outside it.
void navLoneGameDrop(Launcher *l);
// The profile window of a hub user (an id above 0; nothing while signed out).
void navOpenProfile(Launcher *l, int32_t userId);
// The sign-in panel gives its first box the focus again (after a window over it closed).
void navSignInFocus(Launcher *l);

// For the shell: moves the oldest request into *out; 0 when none waits. A viewer request's copy
// then belongs to the caller (navRequestFree).
int navTake(Launcher *l, NavRequest *out);
// Frees what a request holds and empties it.
void navRequestFree(NavRequest *request);
// Frees every waiting request.
void navClear(NavRequests *requests);
