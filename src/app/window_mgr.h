// The window set of the program: at most 16 window contexts, slot 0 the main window.
#pragma once
#include "nelvo.h"

enum { APP_SLOTS = 16 };

struct App {
  Context *slots[APP_SLOTS];
  int32_t count;
};

// Null app gives null or does nothing. Each open call: the new context, null when it cannot be made.
void appInit(App *app, const char *title, int width, int height);  // zeroes the set, main window in slot 0
Context *appWindowAdd(App *app, const char *title, int width, int height);  // another top-level window
Context *appChildOpen(App *app, Context *parent, const char *title, int width, int height, int x, int y);  // owned, at x, y
Context *appPopupOpen(App *app, Context *parent, const char *title, int width, int height, int x, int y);  // borderless owned
Context *appOwnedOpen(App *app, Context *parent, const char *title, int width, int height);  // owned, default position
void appCloseAll(App *app);  // destroys every context, zeroes the set
void appWindowClose(App *app, Context *ctx);  // a context not in the set is left alone
int appMainAlive(App *app);  // slot 0 holds a context not asked to close
void appQuit(App *app);  // asks slot 0 to close
void appSlotRelease(void *record);  // record = {Context *, App *}: clears and closes the context
// The slot a new window would take, or -1 when the set is full.
int appFreeSlot(const App *app);
// Stores a context in a slot taken by appFreeSlot.
void appSlotStore(App *app, int slot, Context *ctx);
