// The profile's experience bar and its text.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "launcher/launcher.h"
#include "log_capture.h"
#include "pages/nav.h"
#include "pages/profile_page.h"

namespace {

TEST(ProfileView, ExperienceBarShowsTheShareOfTheNextLevelReached) {
  struct Case { int level, xp, next; float fill; const char *text; };
  const Case cases[] = {
      {3, 120, 300, 0.4f, "120 / 300 XP"},
      {1, 0, 100, 0.0f, "0 / 100 XP"},     // a new member: empty
      {9, 4200, 5000, 0.84f, "4200 / 5000 XP"},
      {2, 150, 100, 1.0f, "150 / 100 XP"}, // past the next level: a full bar
      {0, 0, 0, 0.0f, "0 XP"},             // no level yet and no experience: empty
      {1, 0, 0, 0.0f, "0 XP"},
      {0, 40, 0, 0.0f, "40 XP"},           // experience without a level: no share to show
      {20, 9000, 0, 1.0f, "9000 XP"},      // the last level, nothing left to reach
      {5, 40, -5, 1.0f, "40 XP"},
      {1, -10, 100, 0.0f, "-10 / 100 XP"},
  };
  for (const Case &c : cases) {
    EXPECT_FLOAT_EQ(profileXpFill(c.level, c.xp, c.next), c.fill) << c.level << ": " << c.xp << "/" << c.next;
    char text[48];
    profileXpText(c.xp, c.next, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

std::string g_opened;
int g_openResult;
int openStub(const char *address) {
  g_opened = address;
  return g_openResult;
}

// "Muokkaa" opens the edit page and says so on the status line and in the log, or that it failed.
TEST(ProfileView, EditOpensTheEditPageAndSaysWhatHappened) {
  const char *url = "http://127.0.0.1:9/jasen/demo/muokkaa/";
  struct Case { int opened; const char *status, *logLine; };
  const Case cases[] = {
      {1, "Profiilin muokkaussivu avattiin selaimeen.", "profile: the edit page http://127.0.0.1:9/jasen/demo/muokkaa/ was opened"},
      {0, "Selainta ei voitu avata.", "profile: the browser did not open the edit page http://127.0.0.1:9/jasen/demo/muokkaa/"},
  };
  NavOpenHooks hooks = {openStub, nullptr, nullptr};
  navSetOpenHooks(&hooks);
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  for (const Case &c : cases) {
    TestLogCapture log;
    g_opened.clear();
    g_openResult = c.opened;
    profileEditOpen(l, url);
    EXPECT_EQ(g_opened, url);
    EXPECT_STREQ(l->status, c.status);
    EXPECT_TRUE(log.contains(c.logLine)) << log.text();
  }
  free(l);
  navSetOpenHooks(nullptr);
}

}  // namespace
