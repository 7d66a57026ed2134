// The game window: the captured game's picture fitted into a window owned by the main window,
// the player's keys and mouse forwarded to the game's own window, the pointer lock and the
// screenshot key.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Launcher;
struct PlayMouse;
struct PlayState;
struct PrefsValues;

struct KeyRow {
  uint8_t usage, scan, extended;
};
enum { KEY_ROWS = 102 };
extern const KeyRow kKeyRows[KEY_ROWS];

// The usage of a key event: the row of its scan code and extended flag (scan code bit 8, or a
// navigation key code for the codes the keypad shares); 0 when none.
int gameKeyUsage(int scanCode, int keyCode);
// The row of a usage, or null.
const KeyRow *gameKeyRow(int usage);
// Posts a key-down or key-up of a usage to the game's window without recording it; 1 posted (0
// without a row for the usage or without a window).
int playKeySend(PlayState *p, int usage, int down);
// Posts a key-down or key-up of a usage to the game's window and records it as held; 1 posted.
int playKeyPost(PlayState *p, int usage, int down);
// Posts key-ups for every held key and clears them and the held modifiers, then releases the
// local mouse's buttons.
void playKeysRelease(PlayState *p);
// One mouse input applied to a mouse state: motion accumulates and is posted to target's window at
// most once per settings' mouse interval (buttons and wheel post at once); the position clamps to
// the 720 x 480 picture, the wheel to -8..8 notches. A null target only takes the motion.
void playMouseApply(const PlayState *settings, PlayState *target, PlayMouse *m, int dx, int dy, int buttons,
                    int wheel, uint64_t nowNs);
// The local player's mouse (PlayState.guestMouse) through playMouseApply, now.
void playMouseInject(PlayState *p, int dx, int dy, int buttons, int wheel);
// The largest 4:3 rectangle centred in a window of w x h.
void gameWindowFit(float w, float h, float *x, float *y, float *rw, float *rh);
// Opens the window (1,280 x 960, minimum 800 x 600 times the UI scale) when it is not open.
void gameWindowOpen(Launcher *l, const char *title);
// Closes it when open: textures freed, pointer released.
void gameWindowClose(Launcher *l);
// One frame of the window (main loop, every pass).
void gameWindowFrame(Launcher *l);
// The release hint's text for the preferences ("Keskipainike vapauttaa hiiren", or the release
// binding's name as the settings window writes it before " vapauttaa hiiren"); 0 without one.
int gameReleaseHint(const PrefsValues *v, char *out, size_t size);
// Releases the pointer lock and clears the hint; counts "play.releases" up to 3 in the open state
// store (the release hint shows after a lock only while it is at most 2). Logs the release.
void playRelease(Launcher *l);
