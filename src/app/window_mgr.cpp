// The window set: slot bookkeeping around the context creation calls.
#include "app/window_mgr.h"

#include <string.h>

// Tracks open windows in a fixed slot array where count is one past the highest used slot, so
// closed windows can leave null gaps below it. This search reuses the lowest gap from slot 1 up,
// then the slot at count; slot 0 is given out only when the set is empty. The open calls look for
// a slot first and create the window second, so a full set never produces a context that nothing
// holds. Closing clears the slot and shrinks count again.
int appFreeSlot(const App *app) {
  if (!app) return -1;
  for (int i = 1; i < app->count; i++)
    if (!app->slots[i]) return i;
  return app->count < APP_SLOTS ? app->count : -1;
}

void appSlotStore(App *app, int slot, Context *ctx) {
  if (!app || slot < 0 || slot >= APP_SLOTS || !ctx) return;
  app->slots[slot] = ctx;
  if (slot >= app->count) app->count = slot + 1;
}

void appInit(App *app, const char *title, int width, int height) {
  if (!app) return;
  memset(app, 0, sizeof *app);
  Context *ctx = contextOpenWindow(title, width, height);
  // A failed open stores nothing: the set stays empty and appMainAlive gives 0.
  appSlotStore(app, 0, ctx);
}

static Context *app_add(App *app, Context *ctx, int slot) {
  if (ctx) appSlotStore(app, slot, ctx);
  return ctx;
}

Context *appWindowAdd(App *app, const char *title, int width, int height) {
  int slot = appFreeSlot(app);
  if (slot < 0) return nullptr;
  return app_add(app, contextOpenWindow(title, width, height), slot);
}

Context *appChildOpen(App *app, Context *parent, const char *title, int width, int height, int x, int y) {
  int slot = appFreeSlot(app);
  if (slot < 0) return nullptr;
  return app_add(app, contextOpenChildWindow(title, width, height, parent, x, y), slot);
}

Context *appPopupOpen(App *app, Context *parent, const char *title, int width, int height, int x, int y) {
  int slot = appFreeSlot(app);
  if (slot < 0) return nullptr;
  return app_add(app, contextOpenChildPopup(title, width, height, parent, x, y), slot);
}

Context *appOwnedOpen(App *app, Context *parent, const char *title, int width, int height) {
  int slot = appFreeSlot(app);
  if (slot < 0) return nullptr;
  return app_add(app, contextOpenOwnedWindow(title, width, height, parent), slot);
}

void appCloseAll(App *app) {
  if (!app) return;
  for (int i = 0; i < APP_SLOTS; i++) contextDestroy(app->slots[i]);
  memset(app, 0, sizeof *app);
}

void appWindowClose(App *app, Context *ctx) {
  if (!app || !ctx) return;
  for (int i = 0; i < app->count && i < APP_SLOTS; i++) {
    if (app->slots[i] != ctx) continue;
    contextDestroy(ctx);
    // Trailing empty slots are then dropped: with slot 1 already closed, closing slot 2 takes
    // count from 3 to 1. A gap below an open window stays for appFreeSlot.
    app->slots[i] = nullptr;
    while (app->count > 0 && !app->slots[app->count - 1]) app->count--;
    return;
  }
}

int appMainAlive(App *app) {
  return app && app->count > 0 && app->slots[0] && !contextCloseRequested(app->slots[0]);
}

void appQuit(App *app) {
  if (app && app->slots[0]) contextRequestClose(app->slots[0]);
}

// Callers hand this over as a plain pointer, so their record must have the same two members in
// this order.
struct AppSlotRecord {
  Context *ctx;
  App *app;
};

void appSlotRelease(void *record) {
  if (!record) return;
  AppSlotRecord *r = (AppSlotRecord *)record;
  Context *ctx = r->ctx;
  // Cleared before the close, so releasing the same record twice closes the window once. The
  // record itself is not freed here.
  r->ctx = nullptr;
  if (ctx && r->app) appWindowClose(r->app, ctx);
}
