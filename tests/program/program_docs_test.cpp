// The library page of the real program against the demo hub: the list, a screenshot in the
// picture viewer, the trailer tile's browser fallback and a document of an installed game.
#include <gtest/gtest.h>

#include <utility>

#include "program_kit.h"

namespace {

}  // namespace

TEST(ProgramDocs, LibraryViewerTrailerAndADocument) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  root.addEndpoints("video_thumb_base = \"" + root.hub() + "/thumbs\"\nvideo_watch = \"" + root.hub() + "/watch?v=\"\n");
  root.saveAccount(kDemoAccount);
  // Game 104 installed: its library entry and folder with the documents of its file list.
  root.writeData("library/104.toml", "id = 104\ntitle = \"Kuun kaivos 2\"\nversion = \"1.0\"\n");
  const std::pair<const char *, const char *> files[] = {
      {"GAME.EXE", "MZ game"},
      {"MANUAL.TXT", "KUUN KAIVOS 2\r\n\r\nOhjaa kaivosta nuolinapeilla.\r\nF2 tallentaa pelin.\r\n"},
      {"NAPIT.TXT", "Nuolet: liiku\r\nVali: kaiva\r\n"},
      {"FILE_ID.DIZ", "Kuun kaivos 2 - demo\r\n"},
      {"MANUAL.EXE", "MZ manual program"},
  };
  for (const auto &f : files) root.writeData(std::string("games/104/") + f.first, f.second);
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  Input in = run.input();
  ASSERT_TRUE(programOpenLibrary(in));
  ASSERT_TRUE(in.waitLabel(LabelQuery("shot", 1)));  // the file list and the pictures
  shot("docs_library");

  // A screenshot (the strip's second tile, after the trailer) opens the viewer; Right steps, Escape closes.
  ASSERT_TRUE(in.clickLabel(LabelQuery("shot", 1)));
  shot("docs_viewer");
  in.tap(VK_RIGHT);
  shot("docs_viewer_next");
  in.tap(VK_ESCAPE);

  // The trailer tile: no web view runtime here, so the watch page goes to the browser.
  ASSERT_TRUE(in.clickLabel(LabelQuery("shot", 0)));
  ASSERT_TRUE(root.waitLog("trailer: Kv7MrvDemo1 opens in the browser", 5000)) << root.log();

  // "Avaa" on the manual (further down the page) shows its text; "Takaisin peliin" returns.
  in.wheelDown(700, 500, 6, 40, 0);
  shot("docs_scrolled");
  const std::string opened = "documents: game 104: MANUAL.TXT opened (state 1)";
  auto openedTimes = [&] {
    std::string log = root.log();
    int n = 0;
    for (size_t at = log.find(opened); at != std::string::npos; at = log.find(opened, at + 1)) n++;
    return n;
  };
  ASSERT_TRUE(in.clickLabel("Avaa"));  // the first listed document's
  ASSERT_TRUE(root.waitFor("the manual opened once", 5000, [&] { return openedTimes() == 1; })) << root.log();
  shot("docs_document");
  ASSERT_TRUE(in.clickLabel("Takaisin peliin"));
  ASSERT_TRUE(in.waitLabel("Avaa"));  // the game page where it was left
  shot("docs_back");
  // The history holds the document by its file name: Back reopens it, Forward leaves it again.
  in.tap(VK_LEFT, VK_MENU);
  EXPECT_TRUE(root.waitFor("the manual opened again", 5000, [&] { return openedTimes() == 2; }))
      << "reopened from the history";
  shot("docs_document_again");
  in.tap(VK_RIGHT, VK_MENU);
  EXPECT_EQ(run.close(), 0);
  EXPECT_FALSE(root.logHas("is a program and is not opened"));
}
