// The library page of the real program against the demo hub: the list, a screenshot in the
// picture viewer, the trailer tile's browser fallback and a document of an installed game.
#include <gtest/gtest.h>

#include "program_kit.h"

namespace {

// Page 2 of a 1440 x 900 window with the side panels at 300 and 280 (see the page layout).
struct LibraryPoints {
  int firstRowX = 150, firstRowY = 112;
  int tileY = 531, trailerX = 439, shotX = 645;  // the strip: trailer tile, then the first picture
  int openX = 1073, manualY = 403;               // "Avaa" of the first listed document, page scrolled by six notches
  int backX = 443, backY = 92;                   // "Takaisin peliin"
};

// Wheel notches (negative: down) at a client point.
void wheel(Input &in, int x, int y, int notches) {
  in.front();
  POINT p = {x, y};
  ClientToScreen(in.window, &p);
  SetCursorPos(p.x, p.y);
  Sleep(80);
  for (int i = 0; i < (notches < 0 ? -notches : notches); i++) {
    INPUT w = {};
    w.type = INPUT_MOUSE;
    w.mi.dwFlags = MOUSEEVENTF_WHEEL;
    w.mi.mouseData = (DWORD)(notches < 0 ? -WHEEL_DELTA : WHEEL_DELTA);
    SendInput(1, &w, sizeof w);
    Sleep(40);
  }
  Sleep(400);
}

}  // namespace

TEST(ProgramDocs, LibraryViewerTrailerAndADocument) {
  DemoHub hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  std::string site = "http://127.0.0.1:" + std::to_string(hub.port);
  testWriteText(root.root + "/bin/endpoints.txt",
                "hub_site = \"" + site + "/\"\nhub_host = \"127.0.0.1\"\nfile_server = \"" + site +
                    "/files/KVT/\"\nfile_mirror = \"" + site + "/mirror/KVT/\"\nvideo_thumb_base = \"" + site +
                    "/thumbs\"\nvideo_watch = \"" + site + "/watch?v=\"\n");
  CreateDirectoryA(root.config().c_str(), nullptr);
  CreateDirectoryA((root.config() + "/kvt-morvi").c_str(), nullptr);
  testWriteText(root.config() + "/kvt-morvi/account", "demo-token-42\n42\n0\nDemo Pelaaja\n\n0\n");
  // Game 104 installed: its library entry and folder with the documents of its file list.
  std::string data = root.localAppData + "/kvt-morvi";
  for (const char *dir : {"", "/library", "/games", "/games/104"}) CreateDirectoryA((data + dir).c_str(), nullptr);
  testWriteText(data + "/library/104.toml", "id = 104\ntitle = \"Kuun kaivos 2\"\nversion = \"1.0\"\n");
  std::string game = data + "/games/104";
  testWriteText(game + "/GAME.EXE", "MZ game");
  testWriteText(game + "/MANUAL.TXT", "KUUN KAIVOS 2\r\n\r\nOhjaa kaivosta nuolinapeilla.\r\nF2 tallentaa pelin.\r\n");
  testWriteText(game + "/NAPIT.TXT", "Nuolet: liiku\r\nVali: kaiva\r\n");
  testWriteText(game + "/FILE_ID.DIZ", "Kuun kaivos 2 - demo\r\n");
  testWriteText(game + "/MANUAL.EXE", "MZ manual program");
  ProgramRun run;
  ASSERT_TRUE(run.start(root));
  ASSERT_TRUE(run.waitWindow()) << root.log();
  Input in{run.window};
  LibraryPoints at;
  ASSERT_TRUE(waitFor([&] { return root.logHas("catalog: 14 games from 127.0.0.1"); }, 30000)) << root.log();
  Sleep(1000);
  in.tap('3', VK_CONTROL);
  Sleep(3000);  // the file list and the pictures
  shot("docs_library");

  // A screenshot opens the viewer; Right steps, Escape closes.
  in.click(at.shotX, at.tileY);
  shot("docs_viewer");
  in.tap(VK_RIGHT);
  shot("docs_viewer_next");
  in.tap(VK_ESCAPE);

  // The trailer tile: no web view runtime here, so the watch page goes to the browser.
  in.click(at.trailerX, at.tileY);
  ASSERT_TRUE(waitFor([&] { return root.logHas("trailer: Kv7MrvDemo1 opens in the browser"); }, 5000)) << root.log();

  // "Avaa" on the manual (the page scrolled by six notches) shows its text; "Takaisin peliin" returns.
  wheel(in, 700, 500, -6);
  shot("docs_scrolled");
  const std::string opened = "documents: game 104: MANUAL.TXT opened (state 1)";
  auto openedTimes = [&] {
    std::string log = root.log();
    int n = 0;
    for (size_t at = log.find(opened); at != std::string::npos; at = log.find(opened, at + 1)) n++;
    return n;
  };
  in.click(at.openX, at.manualY);
  ASSERT_TRUE(waitFor([&] { return openedTimes() == 1; }, 5000)) << root.log();
  shot("docs_document");
  in.click(at.backX, at.backY);
  shot("docs_back");
  // The history holds the document by its file name: Back reopens it, Forward leaves it again.
  in.tap(VK_LEFT, VK_MENU);
  EXPECT_TRUE(waitFor([&] { return openedTimes() == 2; }, 5000)) << "reopened from the history";
  shot("docs_document_again");
  in.tap(VK_RIGHT, VK_MENU);
  EXPECT_EQ(run.close(), 0);
  EXPECT_FALSE(root.logHas("is a program and is not opened"));
}
