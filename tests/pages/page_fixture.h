// Set-up steps that the page fixtures share: the launcher on the harness clock with its
// endpoints, the signed-in demo user and the build's program folder.
#pragma once
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>

#include "launcher/endpoints.h"
#include "launcher/launcher.h"
#include "controls/textbox.h"
#include "pages/cards.h"
#include "pages/pages.h"
#include "pages/ui.h"
#include "testkit.h"
#include "ui_harness.h"
#include "wiring.h"

namespace {

// The build's program folder (the themes and the fonts they name).
inline std::string binDir() { return std::string(testRootDir()) + "/bin"; }

// The velvet2 theme of the build for the harness's window, its fonts beside the program.
inline void pagesVelvetTheme(UiHarness &h) {
  h.theme((binDir() + "/themes/velvet2/theme.toml").c_str(), binDir().c_str());
}

// The endpoints with every hub address at the site, then the extra setting lines.
inline bool pagesEndpoints(const std::string &site, const std::string &extra = "") {
  std::string dir = testMakeDir("endpoints");
  return testWriteText(dir + "/endpoints.txt", "hub_site = \"" + site + "\"\nhub_host = \"127.0.0.1\"\n" + extra) &&
         endpointsLoad(dir.c_str()) == 1;
}

// The launcher initialised with those endpoints, on the harness clock, with the pages' defaults
// and their own hooks as the program wires them, and the library list's title order; the other
// launcher hooks stay empty for the tests' stand-ins. The default site is a closed loopback port:
// the background step never leaves the machine.
inline bool pagesLauncherStart(Launcher *l, const std::string &site = "http://127.0.0.1:9/",
                               const std::string &extra = "") {
  pagesEndpoints(site, extra);
  launcherInit(l);
  launcherClockSet(UiClock::read);
  if (!pagesDefaults(l)) return false;
  wiringPages(l);
  l->hooks.titleOrder = libraryTitleOrder;
  return true;
}

// The demo user signed in (user 42, "Demo Pelaaja").
inline void pagesSignInDemo(Launcher *l) {
  l->account.signedIn = 1;
  l->account.userId = 42;
  snprintf(l->account.displayName, sizeof l->account.displayName, "Demo Pelaaja");
}

// A page test's window over the launcher: the launcher started (pagesLauncherStart), the harness
// window opened with the velvet2 theme and the program folder as the working folder while it
// lives, as the launcher's main window, with the demo user signed in. The destructor closes the
// window and frees the pages and the catalogue the test gave.
struct PagesWindow {
  UiHarness &h;
  Launcher *l;
  char oldDir[1024] = "";
  bool ok = false;
  PagesWindow(UiHarness &harness, Launcher *launcher, int width, int height, const char *title)
      : h(harness), l(launcher) {
    if (!pagesLauncherStart(l) || !h.open(width, height, title)) return;
    uiFontsRemove(h.ctx);  // an entry left by an earlier window at the same address
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(binDir().c_str());
    pagesVelvetTheme(h);
    l->main = h.ctx;
    pagesSignInDemo(l);
    ok = true;
  }
  ~PagesWindow() {
    if (h.ctx) uiFontsRemove(h.ctx);
    h.close();
    if (oldDir[0]) SetCurrentDirectoryA(oldDir);
    l->main = nullptr;
    launcherClockSet(nullptr);
    pagesFree(l);
    memset(&l->catalog, 0, sizeof l->catalog);
  }
};

// A page's box one byte short of its text's maximum, focused, its caret at the end, and "xy" typed:
// the text after (the maximum with an x when the page hands the box its whole maximum and no more).
// frame() draws the page; typed(text) hands the page's window typed text for its next frame.
inline std::string pagesTypeAtLimit(Context *ctx, TextBoxState *box, char *buffer, size_t limit,
                                    const std::function<void()> &frame,
                                    const std::function<void(const char *)> &typed) {
  frame();  // the page's first frame sets up its own state
  const std::string almost(limit - 1, 'a');
  memcpy(buffer, almost.c_str(), almost.size() + 1);
  contextFocusSet(ctx, box);
  frame();
  if (!contextFocusTest(ctx, box)) return "(the box did not take the focus)";
  box->caret = (int32_t)almost.size();
  box->anchor = box->selEnd = -1;
  typed("xy");
  frame();
  std::string after = buffer;
  buffer[0] = 0;
  box->caret = 0;
  frame();
  return after;
}

}  // namespace
