// The chat window: an owned window "Viestit" with the conversation tabs, the user list and a
// conversation's log with its compose box; the conversation log and the user rows are also
// drawn by the players panel and the in-game overlay. Main thread only.
#pragma once
#include <stdint.h>

#include "controls/scrollbar.h"
#include "controls/textbox.h"
#include "gpu/renderer.h"
#include "net/chat.h"
#include "ui/context.h"

struct Context;
struct Launcher;

enum { CHAT_LOG_SETS = 1024 };

// A text's wrapped height at one width, found by the text's FNV-1a 64 and length.
struct ChatLogHeight {
  uint64_t hash;
  int32_t length, width;
  int32_t height;  // 0: an empty slot
};

// The wrapped heights of the texts a view's logs showed, two widths per text; each view that draws
// logs (the chat window, the overlay's chat column) keeps its own.
struct ChatLogView {
  ChatLogHeight heights[CHAT_LOG_SETS][2];
  uint8_t next[CHAT_LOG_SETS];  // the slot of the set that the next new width takes
  int32_t measured;             // texts wrapped so far
};

// The chat window's state, kept while the window is closed (Launcher::chatView); the
// conversations are the chat engine's. An identity reset of the engine empties the tabs, the
// open conversation and the draft.
struct ChatWindow {
  int32_t ownId;    // the signed-in user the window was built for (the engine's ownId at its last frame)
  uint32_t resets;  // the engine's resets this state has followed
  int32_t openUserId;    // the conversation shown; 0 the user list
  int32_t follow, jump;  // the log follows its newest line; moves to it at the next frame
  int32_t tabs[CHAT_PEERS_MAX];  // the users with a tab
  int32_t tabCount;
  char compose[CHAT_TEXT_MAX + 1];
  int32_t heldUserId;  // the conversation whose compose line waits for the firewall rule; 0 none
  char search[96];
  ChatLogView log;
  // Set afresh at each opening of the window.
  struct {
    ScrollArea people, log;
    TextBoxState searchBox, composeBox;
    char title[192];
    int32_t frame;
    uint64_t openNs;
    int32_t focusSearch, focusCompose;
    int32_t logAtEnd;
  } shown;
};

// The row of a user or a hosted session.
struct SessionRow {
  const char *idLabel;   // pushed on the id stack while the row is drawn
  const char *title, *avatar, *subtitle;
  const Color *subtitleColor;  // null: accent when online with a badge, else text_dim
  int32_t online, badge, join, selected;
};
struct SessionRowResult {
  int32_t rowClicked, faceClicked, joinClicked;
};

// Opens the window when it is not open, with that conversation when userId > 0.
void chatWindowOpen(Launcher *l, int userId);
// Closes the window (its face set entry too); the conversations and the window's state stay.
void chatWindowClose(Launcher *l);
// Closes the window and frees its state (teardown).
void chatWindowFree(Launcher *l);
// Opens or selects the conversation with the user in the window.
void chatOpen(Launcher *l, int userId);
// One frame of the window while it exists.
void chatFrame(Launcher *l);
// Lays out and draws a conversation at the layout cursor, its text heights kept in the view; only
// the rows near `visible` (the view's rectangle in the coordinates the rows are placed in, as the
// layout cursor: a scroll area's view, not its content) are drawn; the layout position after the
// last item.
float chatLogDraw(Context *ctx, Launcher *l, ChatLogView *view, ChatPeer *peer, const Rect *visible, int faces);
// How many of count conversation tabs fit a strip of that width (at least one when any): equal
// shares of 76 to 240 pixels beside the 36-pixel "+" tab and, when not all fit, 72 for "Lisää".
int chatTabsFit(float room, int count, float *tabWidth);
SessionRowResult sessionRowDraw(Context *ctx, Launcher *l, const SessionRow *row, const Rect *rect);
// The state line of a conversation: the text of the chat's own status when it has one, else of the
// peer's last one; null when both are 0.
const char *chatStateText(int chatStatus, int peerStatus);
// A conversation's log after it was drawn in its scroll area: moves to the newest line when follow is
// on and the log was at its bottom (wasAtEnd) or *jump asks (then cleared); marks the peer's lines
// read when the log is at its bottom and `focused`; 1 at the bottom.
int chatLogFollow(Context *ctx, ChatPeer *peer, ScrollArea *log, float viewHeight, int wasAtEnd, int follow,
                  int32_t *jump, int focused);
// 1 while a conversation with the peer can go on: no delivery failure, heard within 20 s (or online).
int chatPeerReachable(const ChatPeer *peer, uint64_t now);
