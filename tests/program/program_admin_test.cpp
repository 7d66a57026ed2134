// The administrator's editors through the real program against the demo hub: player counts saved
// to the hub show in the game's facts, and an own screenshot goes to the hub.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "program_kit.h"

namespace {

void wheel(Input &in, int x, int y, int notches) {
  in.front();
  POINT p = {x, y};
  ClientToScreen(in.window, &p);
  SetCursorPos(p.x, p.y);
  Sleep(100);
  for (int i = 0; i < notches; i++) {
    INPUT w = {};
    w.type = INPUT_MOUSE;
    w.mi.dwFlags = MOUSEEVENTF_WHEEL;
    w.mi.mouseData = (DWORD)-WHEEL_DELTA;
    SendInput(1, &w, sizeof w);
    Sleep(200);
  }
  Sleep(1500);  // frames come slower on a loaded machine
}

// The middle row of the first run of at least `rows` accent-green pixels down a client column
// (a filled button such as the players editor's "Tallenna"), from y0; -1 when none.
int accentRun(HWND window, int x, int y0, int y1, int rows) {
  int h = y1 - y0;
  POINT origin = {x, y0};
  ClientToScreen(window, &origin);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 1;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void *bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  int start = -1, found = -1;
  if (dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    if (BitBlt(mem, 0, 0, 1, h, screen, origin.x, origin.y, SRCCOPY)) {
      const uint32_t *px = (const uint32_t *)bits;
      for (int i = 0; i < h && found < 0; i++) {
        int r = (px[i] >> 16) & 255, g = (px[i] >> 8) & 255, b = px[i] & 255;
        bool accent = g > 150 && g > r + 50 && g > b + 70;
        if (accent && start < 0) start = i;
        if (!accent && start >= 0) {
          if (i - start >= rows) found = y0 + (start + i) / 2;
          start = -1;
        }
      }
    }
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return found;
}

}  // namespace

TEST(ProgramAdmin, PlayerCountsSavedShowInTheFacts) {
  DemoHub hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  CreateDirectoryA(root.config().c_str(), nullptr);
  CreateDirectoryA((root.config() + "/kvt-morvi").c_str(), nullptr);
  testWriteText(root.config() + "/kvt-morvi/account", "admin-token-7\n7\n0\nYlläpitäjä\n\n1\n");
  std::string data = root.localAppData + "/kvt-morvi";
  for (const char *dir : {"", "/library"}) CreateDirectoryA((data + dir).c_str(), nullptr);
  testWriteText(data + "/library/103.toml", "id = 103\ntitle = \"Ralli 1000\"\n");
  for (const char *dir : {"/screenshots", "/screenshots/103"}) CreateDirectoryA((data + dir).c_str(), nullptr);
  testWriteText(data + "/screenshots/103/20261226-120000-1600x1200.png", std::string("\x89PNG\r\n\x1a\n", 8) + "kuva");
  ProgramRun run;
  ASSERT_TRUE(run.start(root));
  ASSERT_TRUE(run.waitWindow()) << root.log();
  ASSERT_TRUE(waitFor([&] { return root.logHas("catalog: 14 games from 127.0.0.1"); }, 30000)) << root.log();
  Input in = {run.window};
  in.tap('3', VK_CONTROL);
  in.front();
  POINT p = {150, 400};
  ClientToScreen(run.window, &p);
  SetCursorPos(p.x, p.y);
  Sleep(200);
  in.tap(VK_RIGHT);
  ASSERT_TRUE(waitFor([&] { return testFileExists(data + "/cache/files/103.json"); }, 15000)) << root.log();
  Sleep(1000);
  // Down the page, three notches at a time, until the players editor's "Tallenna" shows.
  // Each box: focused by a click (twice, for a slow frame), its text selected and typed over.
  auto fill = [&](int x, int y, const char *text) {
    in.click(x, y);
    Sleep(400);
    in.click(x, y);
    Sleep(400);
    in.tap('A', VK_CONTROL);
    in.type(text);
    Sleep(300);
  };
  // The boxes stand one control row (32) above "Tallenna"; the page's height above them varies.
  int save = -1;
  for (int turn = 0; turn < 5 && save <= 0; turn++) {
    wheel(in, 700, 500, 3);
    Sleep(600);
    save = accentRun(run.window, 346, 150, 890, 14);  // left of its label
  }
  ASSERT_GT(save, 0) << "the players editor's save button";
  fill(454, save - 32, "2");
  fill(621, save - 32, "4");
  shot("admin_players_typed");
  in.click(400, save);  // "Tallenna"
  ASSERT_TRUE(waitFor([&] { return root.logHas("launcher: Tallennettu tietokantaan: Ralli 1000"); }, 15000)) << root.log();
  shot("admin_players_saved");
  std::string seen;
  ASSERT_EQ(hubCall(hub.port, HTTP_GET, "/_control/admin", "", &seen), 200);
  EXPECT_NE(seen.find("{\\\"min\\\":2,\\\"max\\\":4}"), std::string::npos) << seen;
  // At the end of the page: the own screenshot's check box, then "Lähetä sivustolle".
  wheel(in, 700, 500, 10);
  in.click(355, 537);
  Sleep(400);
  shot("admin_shot_selected");
  in.click(681, 700);
  ASSERT_TRUE(waitFor([&] { return root.logHas("launcher: Kuvakaappaus lähetetty: Ralli 1000"); }, 15000)) << root.log();
  shot("admin_shot_sent");
  ASSERT_EQ(hubCall(hub.port, HTTP_GET, "/_control/admin", "", &seen), 200);
  EXPECT_NE(seen.find("\"path\": \"game/103/screenshots\""), std::string::npos) << seen;
  EXPECT_EQ(run.close(), 0);
}
