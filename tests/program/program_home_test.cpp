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
  Input in = {run.window};
  ASSERT_TRUE(programSignInDemo(in, root)) << root.log();
  ASSERT_TRUE(root.waitLog("catalog: 14 games", 15000)) << root.log();
  Sleep(2500);
  shot("home");
  in.click(1100, 100);
  in.type("tunnel");
  shot("home-search");
  in.tap(VK_RETURN);
  EXPECT_TRUE(root.waitFor("the game page's files request", 10000, [&] { return root.logHas("files: game 110:"); }))
      << "the game page asks for its files";
  shot("home-search-opened");
  // The browse tab's overview, the genre tile "Toiminta", newest first, a hidden tag.
  in.click(261, 32);
  shot("browse-overview");
  in.click(188, 200);
  shot("browse-genre");
  in.click(1300, 204);
  shot("browse-sort-menu");
  in.tap(VK_DOWN);
  in.tap(VK_DOWN);
  in.tap(VK_DOWN);
  in.tap(VK_RETURN);
  shot("browse-sorted");
  in.click(800, 204);
  in.type("harv");
  shot("browse-picker");
  in.tap(VK_RETURN);
  shot("browse-hidden");
  in.wheelDown(700, 600, 2, 0, 300);
  shot("browse-scrolled");
  in.click(140, 400);
  shot("browse-opened-game");
  in.tap(VK_LEFT, VK_MENU);
  shot("browse-back");
  // The game's genre link "Toiminta" in its facts opens that genre's grid.
  in.click(140, 400);
  in.click(1030, 763);
  shot("facts-genre-link");
  EXPECT_EQ(run.close(), 0);
}
