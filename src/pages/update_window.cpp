// Pages: closing the update window.
#include "pages/update_window.h"

#include "app/http_winhttp.h"
#include "app/window_mgr.h"
#include "core/platform_win32.h"
#include "pages/nav.h"
#include "pages/ui.h"

void updateWindowClose(Launcher *l) {
  UpdateState *u = l ? l->update : nullptr;
  if (!u || !u->window) return;
  if (u->state == UPDATE_DOWNLOADING) {
    httpClose(u->packageRequest);
    u->packageRequest = nullptr;
    u->state = UPDATE_IDLE;
  }
  uiFontsRemove(u->window);
  appWindowClose(l->app, u->window);
  u->window = nullptr;
  u->mode = 0;
  u->closeRequest = 0;
  navSignInFocus(l);
  if (l->main) windowNoteChildChange(contextWindow(l->main));
}
