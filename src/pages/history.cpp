// Pages: the navigation history: the visible state recorded as steps, back and forward, and a
// step opened again once the data it needs has loaded.
#include "pages/history.h"

#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "launcher/drafts.h"
#include "pages/pages.h"

// Works like a browser's back and forward. navRecord takes a snapshot of the visible state through
// navVisible and appends it when it differs from the current step; navStep moves the index and has
// navDocumentOpen turn the step back into state. A step whose data is still loading is parked as
// pending, and navRecord then records nothing, so half-opened states do not become steps.
#define PAGES_SRC "src/ui"

void navForumClose(Launcher *l) {
  draftKeep(&l->forum);
  l->forum.viewOpen = 0;
  l->forum.topicOpen = 0;
}

// Steps hold game ids, since positions can shift when the catalogue changes; the position is
// looked up on opening.
static int navGameIndex(const Launcher *l, int gameId) {
  for (int i = 0; i < l->catalog.live.count; i++)
    if (l->catalog.live.records[i].id == gameId) return i;
  return -1;
}

void navDocumentOpen(Launcher *l, const NavEntry *e) {
  PageState *p = l->pages;
  if (!p) return;
  ForumState *f = &l->forum;
  // A running request would clash with the new one, so the step waits before any state is touched.
  if ((e->threadId && f->threadRequest) || (e->threadId && e->forumView == 0 && f->gameRequest)) {
    p->navPendingEntry = *e;
    p->navPending = 1;
    return;
  }
  p->navPending = 0;
  l->page.currentPage = e->page;
  navForumClose(l);
  if (e->page == PAGE_BROWSE) {
    SelaaPage *sp = &p->selaa;
    memcpy(sp->view, e->browse, sizeof sp->view);
    // The first view word chooses which of the two stored scroll positions belongs to this view.
    sp->viewScroll[sp->view[0] ? 1 : 0] = (float)e->browse[NAV_BROWSE_WORDS - 1];
    sp->rebuild = 1;
  }
  if (e->page == PAGE_LIBRARY && e->gameId) {
    int i = navGameIndex(l, e->gameId);
    if (i >= 0) {
      l->page.selectedGame = i;
      p->loneGame = libraryFind(&l->library, e->gameId) ? -1 : i;
    }
  }
  if (e->document[0]) {
    // A failed list never becomes ready: the entry opens without its document.
    int failed = l->pageFiles.gameId == e->gameId && l->pageFiles.state == FILES_FAILED;
    // Page and selection have already changed here; opening the parked step again simply repeats
    // them.
    if (!failed && (l->pageFiles.gameId != e->gameId || l->pageFiles.state != FILES_READY)) {
      p->navPendingEntry = *e;
      p->navPending = 1;
      return;
    }
    int i = navGameIndex(l, e->gameId);
    if (failed || !documentOpenNamed(l, &p->game.doc, i, e->document)) {
      KVT_LOG(LOG_WARN, PAGES_SRC, "nav: the document %s of game %d is not in the array", e->document, (int)e->gameId);
      documentPageClose(&p->game.doc);
    }
  } else {
    documentPageClose(&p->game.doc);
  }
  if (e->threadId) {
    f->origin = e->forumView;
    if (e->forumView == 0) forumGameThreadsFetch(f, e->gameId, 0);
    // An unknown page, stored as 0, opens as page 1.
    forumThreadFetch(f, e->threadId, e->threadPage > 1 ? e->threadPage : 1);
    return;
  }
  if (e->newTopic) {
    f->viewOpen = 0;
    f->topicOpen = 1;
    f->topicGameId = e->gameId;
    f->topicLauncher = e->gameId > 0 ? 0 : f->topicLauncher;
    f->threadToOpen = 0;
    f->topicError[0] = 0;
    l->page.currentPage = PAGE_FORUM;
  }
}

static void navVisible(Launcher *l, NavEntry *e) {
  PageState *p = l->pages;
  ForumState *f = &l->forum;
  // Cleared in full so that fields the current page does not use compare equal.
  memset(e, 0, sizeof *e);
  e->page = l->page.currentPage;
  int sel = l->page.selectedGame;
  int inCatalogue = sel >= 0 && sel < l->catalog.live.count;
  if (e->page == PAGE_LIBRARY) {
    e->gameId = inCatalogue ? l->catalog.live.records[sel].id : 0;
    // A thread view covers the document, so the document is not part of that step.
    if (p->game.doc.shown[0] && !(f->viewOpen && f->origin == 0))
      snprintf(e->document, sizeof e->document, "%s", p->game.doc.shown);
  }
  int gameThread = e->page == PAGE_LIBRARY && f->viewOpen && f->origin == 0 && f->gameId == e->gameId;
  int boardThread = e->page == PAGE_FORUM && f->viewOpen && f->origin == 1;
  if (gameThread || boardThread) {
    e->threadId = f->threadId;
    e->forumView = boardThread ? 1 : 0;
    e->threadPage = f->threadRequest ? 0 : f->page;
  } else if (e->page == PAGE_FORUM && f->topicOpen) {
    e->newTopic = 1;
    e->gameId = f->topicGameId;
  }
  if (e->page == PAGE_BROWSE) {
    const SelaaPage *sp = &p->selaa;
    memcpy(e->browse, sp->view, sizeof sp->view);
    e->browse[NAV_BROWSE_WORDS - 1] = (int32_t)sp->viewScroll[sp->view[0] ? 1 : 0];
  }
}

void navRecord(Launcher *l) {
  PageState *p = l->pages;
  if (!p || p->navPending) return;
  NavEntry e;
  navVisible(l, &e);
  NavEntry *cur = &p->history[p->historyIndex];
  int same = cur->page == e.page && cur->gameId == e.gameId && cur->threadId == e.threadId &&
             cur->forumView == e.forumView && cur->newTopic == e.newTopic &&
             !memcmp(cur->browse, e.browse, sizeof(int32_t) * (NAV_BROWSE_WORDS - 1)) &&
             !strcmp(cur->document, e.document);
  if (same) {
    // Scrolling is not a step of its own; the current step just remembers the latest position.
    cur->browse[NAV_BROWSE_WORDS - 1] = e.browse[NAV_BROWSE_WORDS - 1];
    if (e.threadPage && e.threadPage != cur->threadPage) {
      // A page still unknown is filled in, while going from page 1 to 2 makes a new step.
      if (cur->threadPage == 0) cur->threadPage = e.threadPage;
      else same = 0;
    }
    if (same) return;
  }
  if (p->historyIndex == NAV_HISTORY_MAX - 1) {
    memmove(&p->history[0], &p->history[1], sizeof(NavEntry) * (NAV_HISTORY_MAX - 1));
    p->historyIndex--;
  }
  p->historyIndex++;
  p->history[p->historyIndex] = e;
  // Cuts off the forward steps: recording from index 3 of 10 writes index 4 and leaves 5.
  p->historyCount = p->historyIndex + 1;
}

int navStep(Launcher *l, int delta) {
  PageState *p = l->pages;
  if (!p) return 0;
  int next = p->historyIndex + delta;
  if (next < 0 || next >= p->historyCount) return 0;
  // Set before opening, so the next navRecord compares with the target step.
  p->historyIndex = next;
  navDocumentOpen(l, &p->history[next]);
  return 1;
}
