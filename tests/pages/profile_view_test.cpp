// The profile's experience bar and its text.
#include <gtest/gtest.h>

#include "pages/profile_page.h"

namespace {

TEST(ProfileView, ExperienceBarFillsToTheNextLevelAndWholeWithoutOne) {
  struct Case { int xp, next; float fill; const char *text; };
  const Case cases[] = {
      {120, 300, 0.4f, "120 / 300 XP"},
      {150, 100, 1.0f, "150 / 100 XP"},  // past the next level: a full bar
      {0, 0, 1.0f, "0 XP"},              // no next level: a full bar
      {40, -5, 1.0f, "40 XP"},
      {-10, 100, 0.0f, "-10 / 100 XP"},
  };
  for (const Case &c : cases) {
    EXPECT_FLOAT_EQ(profileXpFill(c.xp, c.next), c.fill) << c.xp << "/" << c.next;
    char text[48];
    profileXpText(c.xp, c.next, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace
