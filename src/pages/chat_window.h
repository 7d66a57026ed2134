// The chat window: an owned window "Viestit" with the conversation tabs, the user list and a
// conversation's log with its compose box; the conversation log and the user rows are also
// drawn by the players panel and the in-game overlay. Main thread only.
#pragma once
#include <stdint.h>

#include "gpu/renderer.h"
#include "ui/context.h"

struct ChatPeer;
struct Context;
struct ScrollArea;
struct Launcher;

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
// Closes the window (its face set entry too); the conversations stay.
void chatWindowClose(Launcher *l);
// Opens or selects the conversation with the user in the window.
void chatOpen(Launcher *l, int userId);
// One frame of the window while it exists.
void chatFrame(Launcher *l);
// Lays out and draws a conversation at the layout cursor; the layout position after the last item.
float chatLogDraw(Context *ctx, Launcher *l, ChatPeer *peer, const Rect *visible, int faces);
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
