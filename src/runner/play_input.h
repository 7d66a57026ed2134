// The game's input path: the USB HID usage table with its scan codes, key and mouse messages
// posted to the game's own window, the local player's held keys and their release at stop.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct PlayMouse;
struct PlayState;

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
