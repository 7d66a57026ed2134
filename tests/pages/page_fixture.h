// Set-up steps that the page fixtures share: the launcher on the harness clock with its
// endpoints, the signed-in demo user and the build's program folder.
#pragma once
#include <stdio.h>

#include <string>

#include "launcher/endpoints.h"
#include "launcher/launcher.h"
#include "pages/cards.h"
#include "pages/pages.h"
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

}  // namespace
