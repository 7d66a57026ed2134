// The players panel of the library page: the row texts, who shows "Liity", the panel alone and
// with users as drawn in the main window, what "Liity" does, a row's click (the user's profile) and
// the badge of a user's unread chat lines.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "catalog_builder.h"
#include "launcher/sync.h"
#include "net/chat.h"
#include "page_fixture.h"
#include "pages/pages.h"
#include "pages/nav.h"
#include "pages/players.h"
#include "runner/play.h"
#include "skin_recorder.h"
#include "testkit.h"
#include "text_recorder.h"
#include "ui/font.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

PresenceUser user(int id, const char *name, int status = 0, int gameId = 0, int session = 0, int players = 0,
                  int maxPlayers = 0, const char *title = "") {
  PresenceUser u{};
  u.userId = id;
  u.status = status;
  u.gameId = gameId;
  u.hasSession = session;
  u.players = players;
  u.maxPlayers = maxPlayers;
  snprintf(u.name, sizeof u.name, "%s", name);
  snprintf(u.gameTitle, sizeof u.gameTitle, "%s", title);
  return u;
}

struct PlayersTest : ::testing::Test {
  UiHarness h;
  Launcher *l = &g_launcher;
  CatalogBuilder cb;
  std::vector<PresenceUser> users;
  char oldDir[1024] = "";

  void SetUp() override {
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(binDir().c_str());
    ASSERT_TRUE(pagesLauncherStart(l));
    ASSERT_TRUE(h.open(1440, 900, "players"));
    pagesVelvetTheme(h);
    l->main = h.ctx;
    skinRecordStart();
    pagesSignInDemo(l);
    int duel = cb.game(21, "Kaksintaistelu");
    cb.games[duel].minPlayers = 2;
    cb.games[duel].minValid = 1;
    int party = cb.game(22, "Juhlapeli");
    cb.games[party].minPlayers = 1;
    cb.games[party].minValid = 1;
    cb.games[party].maxPlayers = 4;
    cb.games[party].maxValid = 1;
    l->catalog = *cb.live();
    l->page.currentPage = PAGE_LIBRARY;
  }
  void TearDown() override {
    skinRecordStop();
    l->account.users = nullptr;
    l->account.userCount = 0;
    uiFontsRemove(h.ctx);
    h.close();
    l->main = nullptr;
    pagesFree(l);
    memset(&l->catalog, 0, sizeof l->catalog);
    SetCurrentDirectoryA(oldDir);
  }
  void present() {
    l->account.users = users.data();
    l->account.userCount = (int32_t)users.size();
  }
  bool frame() {
    skinCalls().clear();
    return h.frame([](Context *ctx) { mainWindowFrame(ctx); });
  }
  std::vector<SkinCall> joins() const {
    std::vector<SkinCall> out;
    for (const SkinCall &c : skinCalls())
      if (c.name == "vq_play") out.push_back(c);
    return out;
  }
};

TEST_F(PlayersTest, RowTexts) {
  struct Case {
    PresenceUser u;
    const char *text;
  } cases[] = {
      {user(1, "a", 0), "Launcherissa"},
      {user(1, "a", 2), "Poissa"},
      {user(1, "a", 3), "Varattu"},
      {user(1, "a", 7), "Verkossa"},
      {user(1, "a", 0, 21), "Kaksintaistelu"},
      {user(1, "a", 0, 21, 1, 1, 2), "Kaksintaistelu  2 pelaajaa (1/2)"},
      {user(1, "a", 0, 22, 1, 2, 4), "Juhlapeli  1–4 pelaajaa (2/4)"},
      {user(1, "a", 0, 99, 0, 0, 0, "Tuntematon"), "Tuntematon"},
      {user(1, "a", 0, 99, 1, 1, 3, "Tuntematon"), "Tuntematon (1/3)"},
  };
  for (const Case &c : cases) {
    char text[320];
    playersRowText(l, &c.u, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
  struct Join {
    PresenceUser u;
    int window, joinable;
  } joins[] = {
      {user(1, "a", 0, 22, 1, 3, 4), 0, 1},
      {user(1, "a", 0, 22, 1, 4, 4), 0, 0},  // full
      {user(1, "a", 0, 22, 1, 3, 4), 1, 0},  // a game window is open
      {user(1, "a", 0, 22, 0, 0, 0), 0, 0},  // plays without hosting
  };
  for (const Join &j : joins) EXPECT_EQ(playersJoinable(&j.u, j.window), j.joinable) << j.u.players << j.window;
}

TEST_F(PlayersTest, PanelAloneAndWithHostsAndLiity) {
  users = {user(42, "Demo Pelaaja")};
  users[0].self = 1;
  present();
  frame();
  frame();
  h.savePng("players_alone.png");
  EXPECT_TRUE(joins().empty());

  users.push_back(user(50, "Isäntä Iiro", 0, 22, 1, 2, 4));
  users.push_back(user(51, "Täysi Taina", 0, 22, 1, 4, 4));
  users.push_back(user(52, "Poissa Pekka", 2));
  users.push_back(user(53, "Vieras Ville", 0, 99, 1, 1, 2, "Tuntematon Peli"));
  present();
  frame();
  frame();
  h.savePng("players_hosts.png");
  std::vector<SkinCall> j = joins();
  ASSERT_EQ(j.size(), 2u);  // Iiro's and Ville's sessions have room; Taina's is full
  // The button carries its label: the row through its middle changes colour at the letters.
  int changes = 0;
  uint32_t last = h.pixel(j[0].rect.x + 4, j[0].rect.y + j[0].rect.h / 2);
  for (float x = j[0].rect.x + 4; x < j[0].rect.x + j[0].rect.w - 4; x++) {
    uint32_t v = h.pixel(x, j[0].rect.y + j[0].rect.h / 2);
    changes += !uiCloseColour(v, last);
    last = v;
  }
  EXPECT_GE(changes, 6) << "\"LIITY\" is drawn on the button";

  // "Liity" joins the row's host; this one published no join key, so the join says why it failed.
  float x = j[0].rect.x + j[0].rect.w / 2, y = j[0].rect.y + j[0].rect.h / 2;
  h.click(x, y, [&] { frame(); });
  EXPECT_STREQ(l->status, "Liittyminen epäonnistui: the host did not publish a join key");
  l->net.state = NET_IDLE;
}

// A click on a row's name opens that user's profile window (through the shell's request queue).
TEST_F(PlayersTest, ARowOpensTheUsersProfile) {
  users = {user(42, "Demo Pelaaja"), user(52, "Poissa Pekka", 2)};
  users[0].self = 1;
  present();
  ScrollArea scroll = {};
  auto panel = [&](Context *ctx) {
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    playersPanelDraw(ctx, l, &scroll, 1440 - 280, 280);
  };
  h.frame(panel);
  h.frame(panel);
  NavRequest r;
  while (navTake(l, &r)) {
  }
  // The first row: 60 high from y 84 + 1.5 s; its text starts 40 in from the face.
  float s = contextMetrics(h.ctx)->spacing[1], P = contextMetrics(h.ctx)->padding[0];
  h.click(1440 - 280 + 1.6f * P + 100, 84 + 1.5f * s + 30, [&] { h.frame(panel); });
  ASSERT_TRUE(navTake(l, &r));
  EXPECT_EQ(r.kind, NAV_PROFILE);
  EXPECT_EQ(r.game, 52);
}

// A user with unread chat lines gets the count's badge at the right end of the row; one without
// a conversation or with everything read gets none.
TEST_F(PlayersTest, AUsersUnreadLinesShowAsTheRowsBadge) {
  users = {user(42, "Demo Pelaaja"), user(52, "Poissa Pekka", 2), user(53, "Lukija Liisa"), user(54, "Uusi Ulla")};
  users[0].self = 1;
  present();
  ASSERT_TRUE(chatEngine(&l->chat));
  ChatPeer *pekka = chatPeerGet(&l->chat, 52, "Poissa Pekka", nullptr), *liisa = chatPeerGet(&l->chat, 53, "Lukija Liisa", nullptr);
  ASSERT_TRUE(pekka && liisa);
  pekka->unread = 3;
  liisa->unread = 0;
  ScrollArea scroll = {};
  auto panel = [&](Context *ctx) {
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    playersPanelDraw(ctx, l, &scroll, 1440 - 280, 280);
  };
  h.frame(panel);
  h.frame(panel);
  h.savePng("players_badge.png");
  // The badge's accent pill in the right 30 pixels of each row (rows 60 high from y 84 + 1.5 s).
  float s = contextMetrics(h.ctx)->spacing[1], P = contextMetrics(h.ctx)->padding[0];
  float right = 1440 - 1.6f * P - 6, top = 84 + 1.5f * s;
  const Color &a = uiColors()->accent;
  uint32_t accent = (uint32_t)(a.r * 255 + 0.5f) << 16 | (uint32_t)(a.g * 255 + 0.5f) << 8 | (uint32_t)(a.b * 255 + 0.5f);
  auto badgePixels = [&](int row) {
    int n = 0;
    for (float y = top + 60 * row + 20; y < top + 60 * row + 40; y++)
      for (float x = right - 40; x < right; x++) n += uiCloseColour(h.pixel(x, y), accent);
    return n;
  };
  struct Case { int row; bool badge; const char *who; };
  const Case cases[] = {{0, true, "3 unread"}, {1, false, "all read"}, {2, false, "no conversation"}};
  for (const Case &c : cases) EXPECT_EQ(badgePixels(c.row) > 40, c.badge) << c.who;
  chatFree(&l->chat);
}

// A row's name and text take the room up to a spacing before what sits at their right (the badge,
// "Liity" or the row's end): whole when they fit it, else cut with an ellipsis where the next
// letter would not fit.
TEST_F(PlayersTest, ARowsTextsAreCutOnlyWhereTheyMeetTheirNeighbour) {
  users = {user(42, "Demo Pelaaja")};
  users[0].self = 1;
  struct Case { PresenceUser u; int unread; bool join; };
  const Case cases[] = {
      {user(60, "Retro Rami", 0, 99, 1, 1, 2, "Linnan puolustus"), 0, true},
      {user(61, "Isäntä Iiro", 0, 22, 1, 2, 4), 0, true},
      {user(62, "Lukija Liisa Lindqvist-Laaksonen", 0, 22, 1, 1, 4), 3, true},
      {user(63, "Pitkänimi Pekka Pitkäpelto-Pitkänen", 0, 21), 0, false},
      {user(64, "Uusi Ulla Uusitalo-Ukkola", 0), 2, false},
      {user(65, "Retro Rami", 0, 21), 0, false},
  };
  ASSERT_TRUE(chatEngine(&l->chat));
  for (const Case &c : cases) {
    users.push_back(c.u);
    ChatPeer *peer = chatPeerGet(&l->chat, c.u.userId, c.u.name, nullptr);
    ASSERT_TRUE(peer);
    peer->unread = c.unread;
  }
  present();
  ScrollArea scroll = {};
  auto panel = [&](Context *ctx) {
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    playersPanelDraw(ctx, l, &scroll, 1440 - 280, 280);
  };
  h.frame(panel);
  TextRecording t;
  skinCalls().clear();
  h.frame(panel);
  h.savePng("players_cuts.png");
  const ThemeMetrics *m = contextMetrics(h.ctx);
  float sx = m->spacing[0], top = 84 + 1.5f * m->spacing[1], left = 1440 - 280 + 1.6f * m->padding[0];
  std::vector<SkinCall> j = joins();
  ASSERT_EQ(j.size(), 3u);
  float rowEnd = j[0].rect.x + j[0].rect.w;
  Font *faces[2] = {uiFace(h.ctx, UI_FACE_BOLD), uiFace(h.ctx, UI_FACE_SMALL)};
  const std::string ellipsis = "\xE2\x80\xA6";
  int cut = 0, whole = 0;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.u.name);
    float y = top + 60 * (float)i;
    float end = c.unread ? (c.join ? rowEnd - 84 - sx : rowEnd) - 30 : c.join ? rowEnd - 84 : rowEnd;
    char text[320];
    playersRowText(l, &c.u, text, sizeof text);
    const char *full[2] = {c.u.name, text};
    std::vector<TextRun> runs;
    for (const TextRun &r : t.shown(h.ctx))
      if (r.y >= y && r.y < y + 60 && r.x >= left + 40 && r.x < rowEnd - 84 - 30 - sx) runs.push_back(r);
    ASSERT_EQ(runs.size(), 2u) << "the name and the text";
    if (runs[0].y > runs[1].y) std::swap(runs[0], runs[1]);
    for (int k = 0; k < 2; k++) {
      const TextRun &r = runs[k];
      float room = end - sx - r.x;
      std::string want = full[k];
      if (fontTextWidth(faces[k], full[k]) <= room) {
        EXPECT_EQ(r.text, want) << "fits its room of " << room;
        whole++;
        continue;
      }
      cut++;
      ASSERT_GT(r.text.size(), ellipsis.size()) << r.text;
      ASSERT_EQ(r.text.substr(r.text.size() - 3), ellipsis) << r.text;
      std::string start = r.text.substr(0, r.text.size() - 3);
      ASSERT_EQ(want.compare(0, start.size(), start), 0) << r.text;
      EXPECT_LE(r.w, room + 0.5f) << r.text;
      size_t next = start.size() + 1;
      while (next < want.size() && ((unsigned char)want[next] & 0xC0) == 0x80) next++;
      std::string longer = want.substr(0, next) + ellipsis;
      EXPECT_GT(fontTextWidth(faces[k], longer.c_str()), room) << r.text << " leaves room for its next letter";
    }
  }
  EXPECT_GE(cut, 3);
  EXPECT_GE(whole, 5);
  chatFree(&l->chat);
}

}  // namespace
