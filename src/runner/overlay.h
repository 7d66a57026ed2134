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

enum { OVERLAY_TOASTS = 8, OVERLAY_COMPOSE = 501, ROSTER_MAX = 3 };

// One other user of the session as net play reports it.
struct PlayRosterEntry {
  int32_t userId;
  char name[96];
  char address[64];
  uint8_t key[32];  // the guest's (or the host's) public key: what a removal names
};

// The session snapshot: role 1 host, 2 guest (0 none); the others in slot order.
struct PlayRoster {
  int32_t role;
  uint64_t startNs;
  int32_t count;
  PlayRosterEntry entries[ROSTER_MAX];
};

struct OverlayToast {
  uint64_t expiryNs;
  char name[96];
  char text[256];
};

struct OverlayState {
  int32_t open;
  int32_t selected;        // -1 none, 0 the first other user
  int32_t focusReset;
  float logScroll;
  int32_t stickBottom, jumpBottom;
  char compose[OVERLAY_COMPOSE];
  OverlayToast toasts[OVERLAY_TOASTS];
  int32_t toastCount;
  PlayRoster roster;       // as of the last frame
};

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
// The game window's closing: overlay closed, nothing selected, compose box empty.
void overlayReset(Launcher *l);
// A colour of the window's theme palette by name, or the fallback.
Color overlayThemeColor(Context *ctx, const char *name, Color fallback);
