// Pages: the settings window "Asetukset" over the preferences panel, and what it does with its
// items: key capture into HID usages, binding names, the change callback (bindings swap, the
// cache, log and history actions).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "controls/preferences.h"
#include "runner/game_window.h"
#include "runner/play_input.h"
#include "launcher/launcher.h"

// Binding names (prefsKeyName) and the mouse-button bindings live with the preferences.
// Key capture reads the game window's HID usage to PC set-1 scan-code table (kKeyRows of the input path), which
// the net play's key forwarding shares.

// The HID usage of a captured key (key code, scan code, modifiers), or 0: modifiers alone give
// 0, and without a modifier only F1..F12, Print Screen, Scroll Lock, Pause and F13..F24 count.
int prefsKeyCapture(int keyCode, int scanCode, int modifiers);
// The change callback of item `index`: a binding taken by another of the three bindings swaps
// with it; the actions run (cache cleared or opened, the log shown, the history clear asked).
void prefsAction(Launcher *l, int index);

// ---- The window ------------------------------------------------------------------------------
struct PrefsWindow {
  Context *ctx;              // null while closed
  PreferencesPanel panel;
  PrefItem rows[PREFS_COUNT];  // over the launcher's values
};
PrefsWindow *prefsWindow(void);  // the one settings window's record
// Opens "Asetukset" (820 x 560 times the main window's scale, at least 620 x 420 times it) owned
// by the main window; nothing while it is open. A refused window logs one WARN line.
void prefsOpen(Launcher *l);
int prefsWindowIsOpen(void);
// The window's step in the main loop: the restore confirmation, the panel's frame; a change
// saves the preferences, Escape or a close request saves and closes. Nothing while closed.
void prefsWindowStep(Launcher *l);
// Runs a pending play-history clear, then closes the window and its panel; nothing else while closed.
void prefsClose(Launcher *l);
