// Pages: hub profiles drawn: the profile page (page 4, the signed-in user) and the profile
// window (any other user clicked in the forum or in comments). Both draw one profile state with
// profileDraw; the window has its own state, context and title. Main thread only.
#pragma once
#include "controls/scrollbar.h"
#include "launcher/profile.h"
#include "pages/ui.h"

// The page (own 1) or window (own 0) over rect, its content top offset below the scroll area's top.
void profileDraw(Context *ctx, Launcher *l, ProfileState *state, ScrollArea *scroll, int own, float top,
                 const Rect *rect);
// A 44-high accent band with the title and a body box (bodyHeight + 32) under it; where the body starts.
float profileSection(Context *ctx, const char *title, float x, float y, float width, float bodyHeight);
// A picture cropped to rect, a control "face": with own and a user id above 0 a click asks for
// that user's profile window, else it opens the link when it is on the hub site.
void profileAvatar(Context *ctx, Launcher *l, const char *picture, const char *link, int userId, int own,
                   const Rect *rect);
// "Muokkaa": the edit address opened in the browser; the status line and the log say so, or that the
// browser did not open.
void profileEditOpen(Launcher *l, const char *address);
// A rounded button with its text centred in face 6; 1 when clicked.
int profileButton(Context *ctx, const char *id, const char *text, const Rect *rect);
// The experience bar's fill, the share of the next level reached: xp / next within 0..1; without a
// next level (next not above 0) full only for a level above 0 with experience, else empty.
float profileXpFill(int level, int xp, int next);
// "%d / %d XP", or "%d XP" when next is not above 0.
void profileXpText(int xp, int next, char *out, size_t size);

// ---- The profile window
// Asks for the window of a user (an id above 0); the main loop's step opens it.
void profileWindowAsk(int userId);
// The main loop's step: opens the window for a user asked for, then its frame.
void profileWindowStep(Launcher *l);
// The window's replies; 1 when one finished (the window then draws again).
int profileWindowPoll(Launcher *l);
// Closes the window and abandons its requests.
void profileWindowClose(Launcher *l);
// The window's context (null while closed) and its state, for tests.
Context *profileWindowContext(void);
ProfileState *profileWindowState(void);
