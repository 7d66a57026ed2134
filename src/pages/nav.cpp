// Pages: the requests between pages and the open seam.
#include "pages/nav.h"

#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/platform_win32.h"
#include "launcher/endpoints.h"
#include "launcher/launcher.h"

// Keeps a small first-in, first-out queue of page requests on the Launcher and passes addresses
// and files out through one replaceable hook table. The navOpen functions for pages append through
// navPush, and navTake removes from the front. Picture lists are heap copies owned by the queue
// until navTake hands them over or navClear frees them. The hook table g_open is shared by the
// whole process.
#define NAV_SRC "src/ui"

// Explorer showing the folder with the file selected; the path is quoted and in backslash form.
int navExplorerSelect(const char *file) {
  char arg[1400];
  int n = snprintf(arg, sizeof arg, "/select,\"%s\"", file);
  // snprintf returns the length it needed, so a result at or above the buffer size means a cut
  // path. A quote inside the path would end the quoted argument early.
  if (n <= 0 || n >= (int)sizeof arg || strchr(file, '"')) return 0;
  // The first slash belongs to the /select switch and stays; C:/a/b.png becomes
  // /select,"C:\a\b.png".
  for (char *p = arg; *p; p++)
    if (*p == '/' && p != arg) *p = '\\';
  arg[0] = '/';
  // ShellExecute reports success with a value above 32.
  return (INT_PTR)ShellExecuteA(nullptr, "open", "explorer.exe", arg, nullptr, SW_SHOWNORMAL) > 32;
}

namespace {
NavOpenHooks g_open = {platformOpenUrl, platformOpenPath, navExplorerSelect};

// A free slot at the queue's end; null (logged) when the queue is full or there is none.
NavRequest *navPush(Launcher *l, int kind) {
  NavRequests *n = l ? l->nav : nullptr;
  if (!n) return nullptr;
  if (n->count >= NAV_REQUESTS_MAX) {
    KVT_LOG(LOG_WARN, NAV_SRC, "pages: navigation request %d dropped, %d are waiting", kind, n->count);
    return nullptr;
  }
  NavRequest *r = &n->queue[n->count++];
  // A reused slot may still hold the pictures pointer of a request navTake gave away, so it is
  // cleared without freeing.
  memset(r, 0, sizeof *r);
  r->kind = kind;
  return r;
}
}  // namespace

// ---- The open seam

void navSetOpenHooks(const NavOpenHooks *hooks) {
  // Each member falls back by itself, and null hooks restore all three platform calls.
  g_open.openUrl = hooks && hooks->openUrl ? hooks->openUrl : platformOpenUrl;
  g_open.openPath = hooks && hooks->openPath ? hooks->openPath : platformOpenPath;
  g_open.openSelected = hooks && hooks->openSelected ? hooks->openSelected : navExplorerSelect;
}
const NavOpenHooks *navOpenHooks(void) { return &g_open; }
int navOpenAddress(const char *address) { return address && address[0] ? g_open.openUrl(address) : 0; }
int navOpenPath(const char *path) { return path && path[0] ? g_open.openPath(path) : 0; }
int navOpenSelected(const char *file) { return file && file[0] ? g_open.openSelected(file) : 0; }

int navHubLink(const char *address) {
  const char *site = endpointsGet()->hubSite;
  size_t n = strlen(site);
  // The closing slash stops the prefix from also matching a longer host name that merely begins
  // the same way.
  if (!address || n == 0 || site[n - 1] != '/' || strncmp(address, site, n) != 0) return 0;
  // Unsigned bytes keep UTF-8 values of 128 and up from comparing as negative and being refused as
  // control bytes.
  for (const unsigned char *p = (const unsigned char *)address; *p; p++)
    if (*p <= 32 || *p == 127 || *p == '"' || *p == '\'' || *p == '<' || *p == '>' || *p == '\\') return 0;
  return 1;
}

// ---- Requests

void navOpenPage(Launcher *l, int page) {
  NavRequest *r = navPush(l, NAV_PAGE);
  if (r) r->page = page;
}

void navOpenGame(Launcher *l, int32_t position) {
  NavRequest *r = navPush(l, NAV_GAME);
  if (r) r->game = position;
}

void navOpenBrowse(Launcher *l, int32_t list, int32_t index) {
  NavRequest *r = navPush(l, NAV_BROWSE);
  if (!r) return;
  r->list = list;
  r->index = index;
}

void navOpenNewTopic(Launcher *l, int32_t gameId) {
  NavRequest *r = navPush(l, NAV_NEW_TOPIC);
  if (r) r->game = gameId;
}

int navOpenViewer(Launcher *l, const char *const *pictures, int count, int index, int local) {
  // Testing for a full queue before copying means the later navPush cannot fail, which is why its
  // result is used unchecked.
  if (!l || !l->nav || count <= 0 || !pictures || l->nav->count >= NAV_REQUESTS_MAX) return 0;
  char **copy = (char **)calloc((size_t)count, sizeof(char *));
  if (!copy) return 0;
  for (int i = 0; i < count; i++) {
    // A null entry becomes an empty string, so positions still agree with index.
    copy[i] = strdup(pictures[i] ? pictures[i] : "");
    if (!copy[i]) {
      for (int k = 0; k < i; k++) free(copy[k]);
      free(copy);
      return 0;
    }
  }
  NavRequest *r = navPush(l, NAV_VIEWER);
  r->pictures = copy;
  r->count = count;
  r->index = index >= 0 && index < count ? index : 0;
  r->local = local ? 1 : 0;
  return 1;
}

void navLoneGameDrop(Launcher *l) { navPush(l, NAV_LONE_DROP); }

void navSignInFocus(Launcher *l) { navPush(l, NAV_SIGN_IN_FOCUS); }

void navOpenProfile(Launcher *l, int32_t userId) {
  // The sign-in state is tested when the request is filed, not when it is taken.
  if (userId <= 0 || !l || !l->account.signedIn) return;
  NavRequest *r = navPush(l, NAV_PROFILE);
  if (r) r->game = userId;
}

int navTake(Launcher *l, NavRequest *out) {
  NavRequests *n = l ? l->nav : nullptr;
  if (!n || n->count <= 0) return 0;
  *out = n->queue[0];
  n->count--;
  // The count is already lowered, so with three waiting, slots 1 and 2 move to 0 and 1; the ranges
  // overlap, hence memmove.
  memmove(&n->queue[0], &n->queue[1], sizeof(NavRequest) * (size_t)n->count);
  return 1;
}

void navRequestFree(NavRequest *request) {
  // Requests without pictures skip the loop, and the final clearing makes a second call harmless.
  for (int i = 0; i < request->count && request->pictures; i++) free(request->pictures[i]);
  free(request->pictures);
  memset(request, 0, sizeof *request);
}

void navClear(NavRequests *requests) {
  // Stops at count because slots beyond it can hold stale pointers to lists now owned by a navTake
  // caller.
  for (int i = 0; i < requests->count; i++) navRequestFree(&requests->queue[i]);
  requests->count = 0;
}
