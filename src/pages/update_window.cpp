// Pages: closing the update window.
#include "pages/update_window.h"

#include "app/http_winhttp.h"
#include "app/window_mgr.h"
#include "core/platform_win32.h"
#include "pages/nav.h"
#include "pages/ui.h"

void updateWindowClose(Launcher *l) {
  if (!l || !l->updateWindow.window) return;
  UpdateWindowState *w = &l->updateWindow;
  if (l->update.state == UPDATE_DOWNLOADING) updateCancel(&l->update);
  uiFontsRemove(w->window);
  appWindowClose(l->app, w->window);
  w->window = nullptr;
  w->mode = 0;
  w->closeRequest = 0;
  navSignInFocus(l);
  if (l->main) windowNoteChildChange(contextWindow(l->main));
}
