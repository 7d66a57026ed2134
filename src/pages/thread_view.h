// Pages: the thread view, one page of a hub thread with its header, pager, posts and reply box.
// Drawn by the forum page for a thread opened there and by the shell over the game page for a
// thread opened from a game's discussion rows (ForumState::origin tells which).
#pragma once
#include "controls/scrollbar.h"
#include "pages/ui.h"

struct ForumState;
struct ForumPost;

struct ThreadView {
  ScrollArea scroll;  // "thread"
  int32_t toEnd;      // frames left that scroll to the end (after a reply)
};

// The view for one frame over rect.
void forumThreadDraw(Context *ctx, Launcher *l, ThreadView *view, const Rect *rect);
// Related game, message count, web link and refresh at (x, y); its height.
float forumThreadHeader(Context *ctx, Launcher *l, float x, float y, float width);
// "Sivu %d / %d" between previous and next buttons, right-aligned in (x, width); nothing below 2 pages.
void forumPager(Context *ctx, Launcher *l, int idNumber, float x, float y, float width);
// A post card's height at a text width: the message text (at least one line) plus 70, or 100 with
// a quote.
float forumPostHeight(Font *body, const ForumPost *post, float width);
// The reply box passes to a thread: the old thread's text is kept as a draft, and a kept draft of
// the new thread comes back into the box (its text, count, reply-to id and author).
void forumReplyBoxTake(ForumState *forum, int threadId);
// 1 when the user may reply here: signed in, and for a locked thread an administrator.
int forumMayReply(const Launcher *l);
