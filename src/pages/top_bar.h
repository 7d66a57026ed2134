// Pages: the main window's top bar over (0, 0, W, 64): back and forward, the page tabs, "Beta test",
// the downloads pop-over, the chat button with its unread badge, the community link, the own name
// with the presence menu and the avatar with its menu (settings, manual, messages, sign-out).
#pragma once

struct Context;
struct Launcher;

// The top bar's frame.
void topBarDraw(Context *ctx, Launcher *l);
// A page's tab text (PAGE_HOME..PAGE_PROFILE), "" for another value.
const char *topBarTabText(int page);
// Signs out from the avatar menu: the net session and the chat window closed, the hub's farewell
// sent while the token is held, then account and session cleared, the form emptied, focus re-armed.
void topBarSignOut(Launcher *l);
// Sets the presence status (0..3) from the presence menu: saves the sign-in and asks for a sync.
void topBarPresenceSet(Launcher *l, int status);
