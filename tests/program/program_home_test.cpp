// The home and browse pages of the real program against the demo hub: the carousel led by the
// day's pick, a search whose Enter opens the lone hit, a genre row's browse button, the sort menu
// and a hidden tag.
#include <gtest/gtest.h>

#include "program_kit.h"

namespace {

}  // namespace

TEST(ProgramHome, CarouselSearchBrowseSortAndHiddenTag) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  ProgramRun run;
  ASSERT_TRUE(run.startShown(root)) << root.log();
  Input in = run.input();
  ASSERT_TRUE(programSignInDemo(in, root)) << root.log();
  ASSERT_TRUE(root.waitLog("catalog: 14 games", 15000)) << root.log();
  ASSERT_TRUE(in.waitLabel("cover"));  // the carousel
  shot("home");
  ASSERT_TRUE(in.clickLabel("Etsi peliä"));
  in.type("tunnel");
  shot("home-search");
  in.tap(VK_RETURN);
  EXPECT_TRUE(root.waitFor("the game page's files request", 10000, [&] { return root.logHas("files: game 110:"); }))
      << "the game page asks for its files";
  shot("home-search-opened");
  // The browse tab's overview, the genre tile "Toiminta", newest first, a hidden tag.
  ASSERT_TRUE(in.clickLabel("SELAA"));
  shot("browse-overview");
  ASSERT_TRUE(in.clickLabel("Toiminta"));
  shot("browse-genre");
  ASSERT_TRUE(in.clickLabel("JÄRJESTYS*"));
  shot("browse-sort-menu");
  in.tap(VK_DOWN);
  in.tap(VK_DOWN);
  in.tap(VK_DOWN);
  in.tap(VK_RETURN);
  shot("browse-sorted");
  ASSERT_TRUE(in.clickLabel("Piilota luokka"));
  in.type("harv");
  shot("browse-picker");
  in.tap(VK_RETURN);
  EXPECT_TRUE(in.waitLabel("hideclear")) << "the hidden tag's chip";
  shot("browse-hidden");
  // The grid's first card (the left column below the bar) opens its game; Alt+Left comes back.
  const LabelQuery firstCard("*", RECT{0, 300, 300, 900});
  in.wheelDown(700, 600, 2, 0, 0);
  shot("browse-scrolled");
  ASSERT_TRUE(in.clickLabel(firstCard));
  ASSERT_TRUE(in.waitLabel("gear"));
  shot("browse-opened-game");
  in.tap(VK_LEFT, VK_MENU);
  ASSERT_TRUE(in.waitNoLabel("gear"));
  shot("browse-back");
  // The game's genre link "Toiminta" in its facts opens that genre's grid.
  ASSERT_TRUE(in.clickLabel(firstCard));
  ASSERT_TRUE(in.waitLabel("gear"));
  ASSERT_TRUE(in.scrollToLabel("Toiminta", 700, 600));
  ASSERT_TRUE(in.clickLabel("Toiminta"));
  EXPECT_TRUE(in.waitNoLabel("gear"));
  EXPECT_TRUE(in.waitLabel("JÄRJESTYS*"));
  shot("facts-genre-link");
  EXPECT_EQ(run.close(), 0);
}
