// The in-game overlay of a net session: a panel over the game picture with the session's time,
// its users and the chat column, opened and closed with the player's overlay key; while it is
// closed, chat lines show for 5 s as toasts over the picture. UI thread only; the roster comes
// from net play through RunnerHooks.
#pragma once
#include <stdint.h>

struct Context;
struct Launcher;
struct Renderer;
struct Color;
struct Font;

struct PlayRoster;

// The panel in a window of w x h: at most 900 x 660 with 48 and 32 of margin, at least
// 360 x 300 (or the window), centred.
void overlayPanelRect(float w, float h, float *x, float *y, float *pw, float *ph);
// The roster through the runner's hook into *out; 1 while a net session has a role.
int overlayRoster(Launcher *l, PlayRoster *out);
// Opens (roster asked again: none leaves it closed) or closes with a reason ("key", "escape",
// "dim", "button", "enter", "session"); logs "overlay: open host=%d peers=%d" or "overlay: close %s".
void overlaySet(Launcher *l, int open, const char *reason);
// The game window's overlay pass after the key pass: the panel while open, else the toasts.
void overlayDraw(Launcher *l, Context *ctx, Renderer *r, float w, float h, uint64_t nowNs);
// A chat line for the toast ring (the oldest goes when 8 are shown), shown until now + 5 s.
void overlayLineAdd(Launcher *l, const char *name, const char *text, uint64_t nowNs);
// Of toasts with these heights (oldest first), the index of the first one kept so that they fit
// in a quarter of the window height; the newest always stays.
int overlayToastsFirst(const float *heights, int count, float windowHeight);
// A line holds a whole chat line (500 bytes) with an ellipsis after it.
enum { OVERLAY_TOAST_LINES = 8, OVERLAY_TOAST_TEXT = 504 };
// A toast's text as drawn: its lines and the widest one's width.
struct OverlayToastText {
  char lines[OVERLAY_TOAST_LINES][OVERLAY_TOAST_TEXT];
  int32_t count;
  float width;
};
// The text wrapped to width, overlong words broken at character boundaries, in at most maxLines
// lines (1 to 8); a text that needs more ends its last line with an ellipsis. Empty for no text.
void overlayToastWrap(Font *f, const char *text, float width, int maxLines, OverlayToastText *out);
// The game window's closing: overlay closed, nothing selected, compose box empty.
void overlayReset(Launcher *l);
// A colour of the window's theme palette by name, or the fallback.
Color overlayThemeColor(Context *ctx, const char *name, Color fallback);
