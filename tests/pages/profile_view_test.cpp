// The profile's experience bar and its text.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "launcher/launcher.h"
#include "log_capture.h"
#include "page_fixture.h"
#include "pages/nav.h"
#include "pages/profile_page.h"
#include "ui_harness.h"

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

// The side column as a user sees it: the bar of a profile without experience holds no accent,
// one a part of the way to its next level does.
TEST(ProfileView, TheSideColumnsBarIsEmptyWithoutExperience) {
  const float W = 1000, H = 720;
  Launcher *l = &g_launcher;
  ASSERT_TRUE(pagesLauncherStart(l));
  UiHarness h;
  ASSERT_TRUE(h.open((int)W, (int)H, "profile"));
  uiFontsRemove(h.ctx);
  char oldDir[1024] = "";
  GetCurrentDirectoryA(sizeof oldDir, oldDir);
  SetCurrentDirectoryA(binDir().c_str());
  pagesVelvetTheme(h);
  ProfileState *s = (ProfileState *)calloc(1, sizeof(ProfileState));
  struct Case { int level, xp, next; bool accent; const char *png; };
  const Case cases[] = {{0, 0, 0, false, "profile-no-xp.png"}, {1, 0, 100, false, "profile-new-member.png"},
                        {3, 120, 300, true, "profile-level-3.png"}};
  for (const Case &c : cases) {
    memset(s, 0, sizeof *s);
    s->state = PROFILE_READY;
    strcpy(s->profile.name, "Pelle Poissa");
    strcpy(s->profile.login, "pelle");
    strcpy(s->profile.topClass, "Tutkija");
    s->profile.level = c.level;
    s->profile.xp = c.xp;
    s->profile.xpNext = c.next;
    ScrollArea scroll = {};
    h.frame([&](Context *ctx) {
      uiColorsLoad(ctx);
      Rect all = {0, 0, W, H};
      profileDraw(ctx, l, s, &scroll, 0, 16, &all);
    });
    h.savePng(c.png);
    // The accent (#7ac24f) in the right half: the ring, the class and the bar's fill.
    int accent = 0;
    for (float y = 0; y < H; y++)
      for (float x = W / 2; x < W; x++) {
        uint32_t p = h.pixel(x, y);
        int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        accent += abs(r - 0x7a) < 12 && abs(g - 0xc2) < 12 && abs(b - 0x4f) < 12;
      }
    if (c.accent) EXPECT_GT(accent, 50) << c.png;
    else if (c.level == 0) EXPECT_EQ(accent, 0) << c.png;
    else EXPECT_LT(accent, 800) << c.png;  // the ring and the class only
  }
  free(s);
  uiFontsRemove(h.ctx);
  h.close();
  SetCurrentDirectoryA(oldDir);
  launcherClockSet(nullptr);
  pagesFree(l);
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
