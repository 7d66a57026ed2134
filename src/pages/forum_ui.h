// Pages: the pieces the forum's views share (the forum page, the thread view, the game page's
// discussion rows): the page layout, thread rows, the related-game card, the length counter, the
// text button, relative dates, message text with its links, and the cleaning of hub texts.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "controls/scrollbar.h"
#include "pages/ui.h"

struct ForumState;
struct ForumThread;
struct GameRecord;

enum { FORUM_TITLE_MAX = 200, FORUM_TEXT_MAX = 10000, FORUM_WORD_MAX = 500 };

// ---- Texts from the hub
// Copies text into out (size > 0) cut at a character start, each control byte (below 32 and 127)
// replaced by a space; with keepLines a LF stays. The length written.
size_t forumCleanText(const char *text, char *out, size_t size, int keepLines);
// forumCleanText into buf (one line); buf.
const char *forumClean(const char *text, char *buf, size_t size);
// Characters of a UTF-8 text: the bytes that are not continuation bytes (0x80..0xBF).
int forumCharCount(const char *text);
// The number shown on a post: its index on page 1, index + 30 x (page - 1) later; the page is taken
// as 1..pages first (pages below 1 read as 1), so a hub's saturated page never overflows.
int forumPostNumber(int index, int page, int pages);
// The error text of a reply or topic body (a uiText row, "" when it may be sent): empty or only
// white space, or more than 10,000 characters; out holds at least 96 bytes.
void forumBodyCheck(const char *text, char *out, size_t size);
// The error text of the new-topic form, in the order the form checks; "" when it may be sent.
void forumTopicCheck(int signedIn, int launcherBoard, int gameInCatalog, const char *title, const char *content,
                     char *out, size_t size);

// ---- The compose texts (text-area models of the reply box and the topic body)
struct TextAreaModel;
// The model in *slot, made with face 8 on first use and kept on the window's current face; null
// when it cannot be made.
TextAreaModel *forumModelEnsure(Context *ctx, void **slot);
// ForumTextHooks over a text-area model: a heap copy of its text (length set), or null; its text replaced.
char *forumModelGet(void *model, size_t *length);
void forumModelSet(void *model, const char *text);
// Destroys both models and forgets them.
void forumModelsFree(ForumState *forum);

// ---- Layout of a forum view
struct ForumLayout {
  ScrollAreaFrame frame;
  float start;              // the scroll area's cursor y
  float left, top;          // content corner
  float contentWidth, mainWidth, sideX, sideWidth;
  float viewTop, viewBottom;
  int twoColumns;
};
// Pushes the rectangle as clip and opens a vertical scroll area of that name; the column geometry.
void forumLayout(ForumLayout *out, Context *ctx, const Rect *rect, const char *name, ScrollArea *area);
// Reports the content (bottom - top + 24) and closes the scroll area and clip.
void forumLayoutEnd(Context *ctx, ForumLayout *layout, ScrollArea *area, float bottom);

// ---- Small pieces
// How a count against its limit shows: 0 hidden (at most 0.8 x limit), 1 text_dim, 2 highlight
// (above the limit).
int forumLengthState(int count, int limit);
// "%d / %d" in face 6 as forumLengthState says.
void forumLengthCounter(Context *ctx, int count, int limit, float x, float y, float lineHeight, int rightAligned);
struct UiTextButton {
  const char *id;  // id label
  const char *text;
  const char *tooltip;  // null: none
  int face;
  Rect rect;
  Color normal, hover;
  int underline;
};
// A text drawn as a button; 1 when clicked (on release).
int uiTextButton(Context *ctx, const UiTextButton *button);
// A relative date: "Tänään %d:%02d", "Eilen %d:%02d", "%d.%d. %d:%02d" this year, else "%d.%d.%d";
// "" for 0 or when the local time cannot be made. now: the current Unix time.
void forumDateTextAt(int64_t t, int64_t now, char *out, size_t size);
void forumDateText(int64_t t, char *out, size_t size);  // now = time()
// One thread row over rect (game: its cover and title, or null); 1 when clicked.
int forumThreadRows(Context *ctx, Launcher *l, const ForumThread *thread, const GameRecord *game, const Rect *rect);
// The related-game card; its height. With clicked it is a control and *clicked is set on a click.
float forumGameCard(Context *ctx, Launcher *l, const GameRecord *game, const char *caption, float x, float y,
                    float width, int *clicked);

// ---- Message text
// Lays out (and with draw, draws) a message: LF lines, one paragraph gap (0.6 pitch) after text
// before the next line, words wrapped to width, links of the hub site clickable. Its height;
// without draw, ctx may be null and nothing is made.
float forumMessageText(Context *ctx, Font *font, const char *text, float x, float y, float width, int draw);
// The link target of a word (http://, https:// or www., trailing punctuation dropped, at least 9
// bytes left; "https://" put before www.); 0 when the word is no link.
int forumLinkTarget(const char *word, size_t length, char *out, size_t size);
