// The window set of the program: at most 16 window contexts, slot 0 the main window.
#pragma once
#include "nelvo.h"

enum { APP_SLOTS = 16 };

struct App {
  Context *slots[APP_SLOTS];
  int32_t count;
};

void appInit(App *app, const char *title, int width, int height);
Context *appWindowAdd(App *app, const char *title, int width, int height);
Context *appChildOpen(App *app, Context *parent, const char *title, int width, int height, int x, int y);
Context *appPopupOpen(App *app, Context *parent, const char *title, int width, int height, int x, int y);
Context *appOwnedOpen(App *app, Context *parent, const char *title, int width, int height);
void appCloseAll(App *app);
void appWindowClose(App *app, Context *ctx);
int appMainAlive(App *app);
void appQuit(App *app);
void appSlotRelease(void *record);
// The slot a new window would take, or -1 when the set is full.
int appFreeSlot(const App *app);
// Stores a context in a slot taken by appFreeSlot.
void appSlotStore(App *app, int slot, Context *ctx);
