// Pages: the forum page (page 3): the thread view of a thread opened here, the new-topic form,
// or the discussions (both boards of the sync, the search, the start button and the unfinished
// texts).
#pragma once
#include "controls/scrollbar.h"
#include "controls/textbox.h"
#include "controls/combobox.h"
#include "pages/thread_view.h"
#include "pages/ui.h"

enum { FORUM_SEARCH_MAX = 128, FORUM_PICKS_MAX = 6 };

struct ForumPage {
  ScrollArea board, compose;
  ThreadView thread;  // the thread view, here and over the game page
  char search[FORUM_SEARCH_MAX];
  TextBoxState searchBox;
  TextBoxState titleBox;
  ComboboxState typeBox;
  // The game search of the form and its list of matches.
  char gameSearch[FORUM_SEARCH_MAX];
  TextBoxState gameBox;
  int32_t picksShown, pickHighlight, pickCount;
  int32_t picks[FORUM_PICKS_MAX];  // catalogue positions
  Rect pickRect;                   // the list's rectangle of the last frame
  int32_t pickButtons;             // pointer buttons of the last frame (a fresh press closes the list)
  Launcher *l;                     // for the list's deferred draw
};

// The page body over rect.
void forumPageDraw(Context *ctx, Launcher *l, ForumPage *page, const Rect *rect);
// The start button, search box and unfinished texts at (x, y); the height used.
float forumDiscussionsDraw(Context *ctx, Launcher *l, ForumPage *page, float x, float y, float width);
// The new-topic form over rect.
void forumTopicFormDraw(Context *ctx, Launcher *l, ForumPage *page, const Rect *rect);
// The game search's list over the page (a deferred draw on layer 2; user: the ForumPage).
void pickerOverlay(Context *ctx, void *user);
// The first FORUM_PICKS_MAX catalogue positions whose folded title holds the folded text, in
// catalogue order; their count (0 for an empty text or an unloaded catalogue).
int forumGameMatches(const Launcher *l, const char *text, int32_t *out);
// 1 when the folded needle is inside the folded text (an empty needle matches).
int forumFoldedHas(const char *text, const char *needle);
// The forum page's record is emptied and its compose models freed.
void forumPageFree(Launcher *l, ForumPage *page);
