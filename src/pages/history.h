// Pages: the navigation history of the main window: each visible state (page, game, document,
// thread, new topic, browse view) recorded as a step, back and forward over the steps, and a step
// that waits while the data it needs is still loading. The steps live in PageState (pages/pages.h).
#pragma once
#include <stdint.h>

#include "pages/docpage.h"
#include "pages/selaa_page.h"

struct Launcher;

enum { NAV_HISTORY_MAX = 64, NAV_BROWSE_WORDS = SELAA_VIEW_WORDS + 1, NAV_DOCUMENT_MAX = DOCPAGE_NAME_MAX };

// One step of the history.
struct NavEntry {
  int32_t page;
  int32_t gameId;      // page 2: the selected game; with newTopic the topic's game
  int32_t threadId;
  int32_t threadPage;  // 0 while unknown
  int32_t forumView;   // 0 the game page's discussion, 1 the forum board
  int32_t newTopic;
  int32_t browse[NAV_BROWSE_WORDS];  // browse mode first, its list's scroll position last
  char document[NAV_DOCUMENT_MAX];
};

// Records the visible state as a history step when it differs from the current one; nothing while
// a step waits (pending). At 64 steps the oldest goes.
void navRecord(Launcher *l);
// Moves back (-1) or forward (+1) when that stays inside the history; 1 when it moved.
int navStep(Launcher *l, int delta);
// Opens a history entry; it waits (pending) while the data it needs is still loading.
void navDocumentOpen(Launcher *l, const NavEntry *entry);
// Leaves the forum's thread view and new-topic form, the reply kept as a draft (a page change).
void navForumClose(Launcher *l);
