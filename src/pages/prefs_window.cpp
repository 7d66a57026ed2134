// Pages: what the settings window does with its items: key capture into HID usages, binding
// names, the change callback (bindings swap, the cache, log and history actions).
#include "pages/prefs_window.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/window_mgr.h"
#include "core/log.h"
#include "launcher/files.h"
#include "nelvo.h"
#include "pages/nav.h"
#include "launcher/plat.h"
#include "pages/ui.h"

// Runs the single settings window and carries out what its rows change. Opening builds the panel's
// rows over the launcher's preference table, so the panel edits the live values; its change
// callback then settles binding conflicts or runs an action by row index, and the window step
// saves after the frame. Key presses go through a mapper that turns scan codes into HID usages.
// All window state is in gWindow, where a null context means closed, so the step and the close do
// no window work then.
#define PREFS_SRC "src/prefs"

// Finds the table row for a scan code and returns its usage, or 0 when the key cannot be a
// binding. The listed scan codes each belong to two keys, told apart by the key code: scan 71 with
// key 268 wants the extended row, with key 327 the plain one.
int prefsKeyCapture(int keyCode, int scanCode, int modifiers) {
  int navigation = keyCode >= 260 && keyCode <= 269;
  static const int shared[] = {71, 72, 73, 75, 77, 79, 80, 81, 82, 83};
  int isShared = 0;
  for (int s : shared) isShared |= s == scanCode;
  int wantExtended = isShared ? navigation : 0;
  int usage = 0, first = 0;
  for (const KeyRow &r : kKeyRows) {
    if (r.scan != scanCode) continue;
    if (!first) first = r.usage;
    if (r.extended == wantExtended) {
      usage = r.usage;
      break;
    }
  }
  // No row had the wanted extended flag, so the first row with this scan code decides.
  if (!usage) usage = first;
  // Usages 224 to 231 are the HID modifier keys, which cannot be a binding by themselves. Without
  // a modifier held just the ranges 58 to 72 and 104 to 115 pass, so the letter A (usage 4) is
  // refused until one is held.
  if (!usage || (usage >= 224 && usage <= 231)) return 0;
  if (!modifiers && !((usage >= 58 && usage <= 72) || (usage >= 104 && usage <= 115))) return 0;
  return usage;
}

static void prefsCacheFolder(char *out, size_t size) {
  char data[PLAT_PATH_MAX];
  // Without a data folder the cache lies under the current folder, as "./cache".
  if (!platDataDir(data, sizeof data)) snprintf(data, sizeof data, ".");
  snprintf(out, size, "%s/cache", data);
}

// With folder set the path must be a directory; with 0 anything that exists passes.
static int prefsExists(const char *path, int folder) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (!folder || (a & FILE_ATTRIBUTE_DIRECTORY));
}

static void prefsCacheClear(void) {
  char cache[1100];
  prefsCacheFolder(cache, sizeof cache);
  if (prefsExists(cache, 1) && !fileRemoveTree(cache))
    KVT_LOG(LOG_WARN, PREFS_SRC, "prefs: the cache folder %s could not be deleted", cache);
  // Made again even after a failed or skipped removal, so the folder is there for its next user.
  platMakeFolders(cache);
}

static void prefsCacheOpenDir(void) {
  char cache[1100];
  prefsCacheFolder(cache, sizeof cache);
  platMakeFolders(cache);
  if (!navOpenPath(cache)) KVT_LOG(LOG_WARN, PREFS_SRC, "prefs: the cache folder %s could not be opened", cache);
}

static void prefsLogShow(void) {
  char root[PLAT_PATH_MAX], log[PLAT_PATH_MAX + 32];
  platRootGet(root);
  snprintf(log, sizeof log, "%s/bin/log.txt", root);
  // Selects the log file when it exists; otherwise, or when that fails, the root folder is opened
  // instead.
  if (prefsExists(log, 0) && navOpenSelected(log)) return;
  platMakeFolders(root);
  if (!navOpenPath(root)) KVT_LOG(LOG_WARN, PREFS_SRC, "prefs: the log folder %s could not be opened", root);
}

// The index is the row's place in the preference table, so the two must keep the same order. The
// loaded values still hold the state before this change, which is what the binding swap needs.
void prefsAction(Launcher *l, int index) {
  PrefsValues *v = &l->prefs.values;
  PrefsValues *was = &l->prefs.loaded;
  if (index >= 0 && index <= 2) {
    int32_t *b[3] = {&v->releaseBinding, &v->shotBinding, &v->overlayBinding};
    int32_t *old[3] = {&was->releaseBinding, &was->shotBinding, &was->overlayBinding};
    // A key already used by another binding is swapped, not shared: with release 66 and shot 67,
    // setting release to 67 gives shot the old 66. A binding of 0 means none and never clashes.
    int32_t now = *b[index];
    for (int i = 0; i < 3; i++)
      if (i != index && now != 0 && *b[i] == now) *b[i] = *old[index];
  }
  // Must follow the swap, since it overwrites the old values; the next change is then compared
  // with this one.
  if (index >= 0 && index <= 13) {
    *was = *v;
    return;
  }
  // Action rows are buttons kept as values, so each flag returns to 0 once handled and is not
  // saved as set. Clearing the history is just requested here; prefsClose calls
  // launcherHistoryClearRun.
  if (index == 14) prefsCacheClear(), v->clearCache = 0;
  else if (index == 15) prefsCacheOpenDir(), v->openCache = 0;
  else if (index == 16) prefsLogShow(), v->showLog = 0;
  else if (index == 17) l->historyClearRequest = 1, v->clearHistory = 0;
}

// ---- The window ------------------------------------------------------------------------------

static PrefsWindow gWindow;

PrefsWindow *prefsWindow(void) { return &gWindow; }
int prefsWindowIsOpen(void) { return gWindow.ctx != nullptr; }

static void prefs_on_change(void *user, int index) { prefsAction((Launcher *)user, index); }
// The platform's scan code carries the extended flag in bit 8; the table rows are set-1 make codes.
static int prefs_key_mapper(void *, const KeyEvent *e) {
  // The mask drops the extended bit, so 327 (0x147) becomes 71; prefsKeyCapture tells the two keys
  // apart by the key code instead.
  return prefsKeyCapture(e->key, e->scanCode & 0xFF, e->modifiers);
}
static void prefs_key_namer(void *, int32_t binding, char *out, size_t size) { prefsKeyName(binding, out, size); }

// The panel's rows over the launcher's table; row 12 edits its flag and the page size after it.
static void prefs_rows(const Prefs *prefs, PrefItem *rows) {
  for (int i = 0; i < PREFS_COUNT; i++) {
    const PrefsItem *it = &prefs->items[i];
    PrefItem r = {};
    r.page = it->page;
    r.group = it->group;
    r.label = it->label;
    r.description = it->description;
    r.kind = it->kind;
    r.value = it->value;
    r.min = it->minimum;
    r.max = it->maximum;
    r.defaults[0] = it->defaultValue;
    r.choices = it->choices;
    r.choiceCount = it->choiceCount;
    // This kind has a number beside its switch, so the limits and the second default come from the
    // number's fields.
    if (it->kind == PREFS_TOGGLE_NUMBER) {
      r.min = it->minimum2;
      r.max = it->maximum2;
      r.defaults[1] = it->default2;
    }
    rows[i] = r;
  }
}

void prefsOpen(Launcher *l) {
  if (!l || gWindow.ctx) return;
  // The window sizes are logical and scaled to pixels: at 1.5 it opens at 1230 by 840. A scale
  // near zero counts as 1, so the window never gets an empty size.
  float scale = l->main ? contextScale(l->main) : 1;
  if (scale < 0.01f) scale = 1;
  Context *ctx = appOwnedOpen(l->app, l->main, uiText(UI_SETTINGS), (int)(820 * scale), (int)(560 * scale));
  if (!ctx) {
    KVT_LOG(LOG_WARN, "src/ui", "prefs: the preferences window could not be opened");
    return;
  }
  if (l->themePath[0]) contextThemeReload(ctx, l->themePath);
  windowSetMinSize(contextWindow(ctx), (int)(620 * scale), (int)(420 * scale));
  // Wipes the panel state of an earlier opening; it has to come before the context is stored,
  // since that marks the window open.
  memset(&gWindow, 0, sizeof gWindow);
  gWindow.ctx = ctx;
  PreferencesPanel *p = &gWindow.panel;
  p->onChange = prefs_on_change;
  p->userData = l;
  p->app = l->app;
  p->themePath = l->themePath[0] ? l->themePath : nullptr;
  p->keyMapper = prefs_key_mapper;
  p->keyNamer = prefs_key_namer;
  p->pressKeyText = uiText(UI_PRESS_KEY);
  p->noneText = uiText(UI_KEY_NONE);
  p->restoreLabel = uiText(UI_RESTORE_DEFAULTS);
  p->confirmTitle = uiText(UI_RESTORE_DEFAULTS);
  p->confirmMessage = uiText(UI_RESTORE_DEFAULTS_ASK);
  p->cancelLabel = uiText(UI_CANCEL);
  p->descriptionTitle = uiText(UI_PREFS_DESCRIPTION);
  prefs_rows(&l->prefs, gWindow.rows);
  if (l->main) windowNoteChildChange(contextWindow(l->main));
  contextRequestRedraw(ctx);
}

void prefsClose(Launcher *l) {
  if (!l) return;
  // Stands before the window check, so a requested history clear is handled even when the window
  // is already closed.
  launcherHistoryClearRun(l);
  if (!gWindow.ctx) return;
  // The fonts and the dialog go while the context still exists; the final memset then drops the
  // pointer and marks the window closed.
  uiFontsRemove(gWindow.ctx);
  preferencesDialogClose(&gWindow.panel);
  appWindowClose(l->app, gWindow.ctx);
  memset(&gWindow, 0, sizeof gWindow);
  if (l->main) {
    windowNoteChildChange(contextWindow(l->main));
    contextRequestRedraw(l->main);
  }
}

void prefsWindowStep(Launcher *l) {
  Context *ctx = gWindow.ctx;
  if (!l || !ctx) return;
  // A confirmed restore changed values outside a panel frame: they are saved at once too.
  if (preferencesRestoreConfirm(&gWindow.panel)) prefsSave(&l->prefs, l->state, l->stateApp);
  // A frame that does not begin can mean a close request, so that is checked here; the values are
  // saved before the window goes.
  if (!contextBegin(ctx)) {
    if (contextCloseRequested(ctx)) {
      prefsSave(&l->prefs, l->state, l->stateApp);
      prefsClose(l);
    }
    return;
  }
  int result = preferencesPanel(ctx, &gWindow.panel, gWindow.rows, PREFS_COUNT);
  // The frame ends before anything can close the window, because prefsClose destroys this context.
  // Escape saves too, so leaving that way keeps the changes.
  contextEnd(ctx);
  if (result & (PREF_RESULT_CHANGED | PREF_RESULT_ESCAPE)) prefsSave(&l->prefs, l->state, l->stateApp);
  if (result & PREF_RESULT_ESCAPE) prefsClose(l);
}
