// The chat window and the conversation log: opening from the user list, the date lines of a log
// that spans midnight, the wrapped-height cache, the title with unread lines, the window's state
// across identity resets, a log taller than its view scrolled by wheel and bar; the in-game
// overlay's chat column with a peer (its log, jump button, unread marking, state line and the own toast).
#include <winsock2.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window_mgr.h"
#include "core/platform_win32.h"
#include "launcher/firewall.h"
#include "launcher/launcher.h"
#include "launcher/udp.h"
#include "log_capture.h"
#include "net/chat.h"
#include "net/stun.h"
#include "page_fixture.h"
#include "pages/chat_window.h"
#include "pages/net_play.h"
#include "pages/ui.h"
#include "runner/overlay.h"
#include "runner/play.h"
#include "skin_recorder.h"
#include "text_recorder.h"
#include "ui/context_internal.h"
#include "ui/font.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

struct ChatRun {
  UiHarness harness;
  App app = {};
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  PresenceUser users[2] = {};
  char oldDir[1024] = "";

  ChatRun() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(binDir().c_str());
    pagesEndpoints("http://127.0.0.1:9/", "stun_server_1 = \"127.0.0.1:9\"\nstun_server_2 = \"127.0.0.1:9\"\n");
    stunLocalAddrsSeam("");
    launcherInit(l);
    launcherClockSet(UiClock::read);
    pagesSignInDemo(l);
    uintptr_t probe = udpOpen(0);
    int port = udpLocalPort(probe);
    udpClose(probe);
    EXPECT_EQ(1, chatInit(&l->chat, port, nullptr));
    const char *names[2] = {"Retro Rami", "Pelle Poissa"};
    for (int i = 0; i < 2; i++) {
      users[i].userId = 901 + i;
      users[i].chatPort = 47831 + i;
      snprintf(users[i].name, sizeof users[i].name, "%s", names[i]);
      for (int b = 0; b < 32; b++) snprintf(users[i].chatKey + 2 * b, 3, "%02x", 0x40 + i + b);
      snprintf(users[i].chatCandidates, sizeof users[i].chatCandidates, "127.0.0.1:9");
    }
    l->account.users = users;
    l->account.userCount = 2;
    appInit(&app, "main", 800, 600);
    l->app = &app;
    l->main = app.slots[0];
    snprintf(l->themePath, sizeof l->themePath, "%s/themes/velvet2/theme.toml", binDir().c_str());
    chatPump(&l->chat, &l->account, launcherNow());
  }
  ~ChatRun() {
    if (harness.ctx) uiFontsRemove(harness.ctx);  // a later window at the same address gets its own faces
    chatWindowFree(l);
    appCloseAll(&app);
    chatFree(&l->chat);
    chatSocketClose(&l->chat);
    launcherNetFree(&l->net);
    launcherClockSet(nullptr);
    stunLocalAddrsSeam(nullptr);
    free(l);
    SetCurrentDirectoryA(oldDir);
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) {
      harness.advanceMs(20);
      if (l->chat.window) contextRequestRedraw(l->chat.window);
      chatFrame(l);
    }
  }
  // The window opened on the user's conversation, after n frames; its state.
  ChatWindow *openOn(int userId, int n) {
    chatWindowOpen(l, userId);
    frames(n);
    return l->chatView;
  }
  std::string title() {
    wchar_t text[256] = L"";
    GetWindowTextW(contextWindow(l->chat.window)->hwnd, text, 256);
    char utf8[512];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
  }
};

// A received line at a wall time (the day stamp as the log keeps it).
void lineAt(ChatPeer *p, const char *text, int64_t wall) {
  ChatLine *line = chatLineAdd(p, 0, text, (uint64_t)p->lineCount + 1, CHAT_LINE_RECEIVED, 0);
  ASSERT_TRUE(line);
  line->wall = wall;
  time_t t = (time_t)wall;
  struct tm local;
  localtime_s(&local, &t);
  line->day = (local.tm_year + 1900) * 1000 + local.tm_yday;
}

TEST(ChatWindow, OpensListsUsersAndOpensAConversation) {
  ChatRun run;
  TestLogCapture log;
  chatWindowOpen(run.l, 0);
  ASSERT_TRUE(run.l->chat.window);
  EXPECT_TRUE(log.contains("chat: the window was created in "));
  run.frames(4);
  EXPECT_TRUE(log.contains("chat: frame 3 took "));
  EXPECT_EQ("Viestit", run.title());
  run.harness.savePngOf(run.l->chat.window, "chat-window-people.png");
  chatOpen(run.l, 901);
  ChatPeer *p = chatPeerFind(&run.l->chat, 901);
  ASSERT_TRUE(p);
  ChatWindow *w = run.l->chatView;
  ASSERT_TRUE(w);
  EXPECT_EQ(1, w->tabCount);
  EXPECT_EQ(901, w->tabs[0]);
  run.frames(2);
  EXPECT_EQ("Viestit - Retro Rami", run.title());
  // Unread lines of another conversation in the title; a second open keeps the one window.
  ChatPeer *other = chatPeerGet(&run.l->chat, 902, nullptr, nullptr);
  ASSERT_TRUE(other);
  lineAt(other, "moi", 1800000000);
  other->unread = 2;
  run.frames(2);
  EXPECT_EQ("Viestit (2)", run.title());
  Context *was = run.l->chat.window;
  chatWindowOpen(run.l, 902);
  EXPECT_EQ(was, run.l->chat.window);
  EXPECT_EQ(902, w->openUserId);
  run.frames(2);
  run.harness.savePngOf(run.l->chat.window, "chat-window-conversation.png");
  chatWindowClose(run.l);
  EXPECT_FALSE(run.l->chat.window);
  EXPECT_EQ(2, chatEngine(&run.l->chat)->peerCount);  // closing keeps the conversations
}

// Lines that arrive in the open conversation are read only while the window itself has the system
// focus; behind another window (the compose box keeps the keyboard focus) they stay unread, in the
// title and on the tab.
TEST(ChatWindow, NewLinesStayUnreadWhileTheWindowIsNotFocused) {
  struct Case { int focused; int unread; const char *title; };
  const Case cases[] = {{0, 2, "Viestit (2)"}, {1, 0, "Viestit - Retro Rami"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.focused ? "focused" : "behind another window");
    ChatRun run;
    ChatWindow *w = run.openOn(901, 3);
    ChatPeer *p = chatPeerFind(&run.l->chat, 901);
    ASSERT_TRUE(w && p);
    PlatformWindow *window = contextWindow(run.l->chat.window);
    ASSERT_TRUE(contextHasFocus(run.l->chat.window)) << "the compose box holds the keyboard focus";
    lineAt(p, "moi", 1800000000);
    lineAt(p, "oletko siellä?", 1800000060);
    p->unread = 2;
    for (int i = 0; i < 3; i++) {
      window->focused = c.focused;
      run.frames(1);
    }
    EXPECT_EQ(p->unread, c.unread);
    EXPECT_EQ(run.title(), c.title);
    if (!c.focused) run.harness.savePngOf(run.l->chat.window, "chat-window-unfocused.png");
  }
}

TEST(ChatWindow, TabsFitTheStrip) {
  struct Case { float room; int count, fit; float width; };
  const Case cases[] = {
      {864, 0, 0, 0},       // none: only "+"
      {864, 3, 3, 240},     // wide tabs are capped
      {864, 10, 10, 82.8f}, // ten share the room
      {864, 30, 9, 84},     // the rest behind "Lisää"
      {200, 30, 1, 92},     // a narrow window: one tab and "Lisää"
      {100, 5, 1, 76},      // narrower than the fixed parts: still one, 76 wide
  };
  for (const Case &c : cases) {
    float w = -1;
    EXPECT_EQ(c.fit, chatTabsFit(c.room, c.count, &w)) << c.room << " " << c.count;
    EXPECT_NEAR(c.width, w, 0.01f) << c.room << " " << c.count;
  }
}

// The window's state across the chat's identity resets: another user signed in while the window
// is open closes it, a sign-out leaves it to the pages; a reset empties the tabs, the open
// conversation and the draft whether the window was open or not, and the search stays.
TEST(ChatWindow, AnIdentityResetEmptiesItsState) {
  struct Case { const char *name; int open; int signIns[2]; int closed, kept; };  // -1 no step, 0 signed out
  const Case cases[] = {
      {"the same user again", 1, {42, -1}, 0, 1},
      {"another user, window open", 1, {77, -1}, 1, 0},
      {"another user, window closed", 0, {77, -1}, 0, 0},
      {"signed out, window open", 1, {0, -1}, 0, 0},
      {"signed out and in again, window open", 1, {0, 42}, 0, 0},
      {"signed out and in again, window closed", 0, {0, 42}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChatRun run;
    ChatWindow *w = run.openOn(901, 2);
    ASSERT_TRUE(w);
    snprintf(w->compose, sizeof w->compose, "luonnos");
    snprintf(w->search, sizeof w->search, "Ra");
    if (!c.open) chatWindowClose(run.l);
    for (int id : c.signIns) {
      if (id < 0) continue;
      run.l->account.signedIn = id != 0;
      run.l->account.userId = id;
      chatPump(&run.l->chat, &run.l->account, launcherNow());
      run.frames(1);
    }
    EXPECT_EQ(run.l->chat.window != nullptr, c.open && !c.closed);
    chatWindowOpen(run.l, 0);
    run.frames(1);
    ASSERT_TRUE(run.l->chat.window);
    EXPECT_EQ(w->openUserId, c.kept ? 901 : 0);
    EXPECT_EQ(w->tabCount, c.kept);
    EXPECT_STREQ(w->compose, c.kept ? "luonnos" : "");
    EXPECT_STREQ(w->search, "Ra");
    EXPECT_EQ(run.title(), c.kept ? "Viestit - Retro Rami" : "Viestit");
  }
}

TEST(ChatLog, MidnightAddsADateLineAndHeightsAreCached) {
  ChatRun run;
  ASSERT_TRUE(run.harness.open(600, 800));
  pagesVelvetTheme(run.harness);
  ChatPeer *same = chatPeerGet(&run.l->chat, 901, nullptr, nullptr), *split = chatPeerGet(&run.l->chat, 902, nullptr, nullptr);
  ASSERT_TRUE(same && split);
  // 23:50 and 23:55, against 23:55 and 00:05 the next day (local time).
  struct tm evening = {};
  evening.tm_year = 2026 - 1900;
  evening.tm_mon = 11;
  evening.tm_mday = 27;
  evening.tm_hour = 23;
  evening.tm_min = 50;
  evening.tm_isdst = -1;
  int64_t t0 = (int64_t)mktime(&evening);
  lineAt(same, "ensimmäinen", t0);
  lineAt(same, "toinen", t0 + 300);
  lineAt(split, "ensimmäinen", t0 + 300);
  lineAt(split, "toinen", t0 + 900);
  std::unique_ptr<ChatLogView> view(new ChatLogView());
  float hSame = 0, hSplit = 0, dateLine = 0;
  Rect visible = {0, 0, 560, 800};
  run.harness.frame([&](Context *ctx) {
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    dateLine = fontLineHeight(uiFace(ctx, 6)) + 18;
    contextSetCursorX(ctx, 0);
    contextSetCursorY(ctx, 0);
    hSame = chatLogDraw(ctx, run.l, view.get(), same, &visible, 0);
    contextSetCursorX(ctx, 0);
    contextSetCursorY(ctx, 0);
    hSplit = chatLogDraw(ctx, run.l, view.get(), split, &visible, 0);
  });
  EXPECT_NEAR(hSplit - hSame, dateLine, 0.5f);
  // Each text was measured once for this width (both logs hold the same two); a frame at the same
  // width measures nothing, a second width measures again, and both widths stay kept.
  EXPECT_EQ(2, view->measured);
  auto draw = [&](const Rect *area) {
    run.harness.frame([&](Context *ctx) {
      contextSetCursorY(ctx, 0);
      chatLogDraw(ctx, run.l, view.get(), same, area, 0);
    });
  };
  Rect narrow = {0, 0, 300, 800};
  struct Step { const Rect *area; int measured; };
  const Step steps[] = {{&visible, 2}, {&narrow, 4}, {&visible, 4}, {&narrow, 4}};
  for (const Step &step : steps) {
    draw(step.area);
    EXPECT_EQ(step.measured, view->measured) << step.area->w;
  }
  // A text that wraps at the narrow width makes its log taller by the extra lines, not the cached
  // height of another text.
  lineAt(split, "pitkä rivi joka rivittyy kapeassa lokissa useammalle riville kuin yhdelle", t0 + 960);
  float hShort = 0, hLong = 0, bodyLine = 0;
  run.harness.frame([&](Context *ctx) {
    bodyLine = fontLineHeight(uiFace(ctx, 8));
    contextSetCursorY(ctx, 0);
    hShort = chatLogDraw(ctx, run.l, view.get(), same, &narrow, 0);
    contextSetCursorY(ctx, 0);
    hLong = chatLogDraw(ctx, run.l, view.get(), split, &narrow, 0);
  });
  EXPECT_EQ(5, view->measured);
  EXPECT_GT(hLong - hShort, dateLine + 2 * bodyLine) << "a third row of at least two lines";
}

// An address or word longer than the text column breaks at the column, on character boundaries:
// the row grows by the extra lines and nothing is drawn right of the column.
TEST(ChatLog, AnOverlongWordBreaksAtTheColumn) {
  ChatRun run;
  ASSERT_TRUE(run.harness.open(600, 400));
  pagesVelvetTheme(run.harness);
  ChatPeer *p = chatPeerGet(&run.l->chat, 901, nullptr, nullptr);
  ASSERT_TRUE(p);
  std::string word = "https://example.invalid/";
  for (int i = 0; i < 12; i++) word += "äöpolku";
  lineAt(p, word.c_str(), 1800000000);
  std::unique_ptr<ChatLogView> view(new ChatLogView());
  Rect visible = {0, 0, 300, 400};
  float height = 0, bodyLine = 0, single = 0;
  auto draw = [&](Context *ctx) {
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    bodyLine = fontLineHeight(uiFace(ctx, 8));
    contextSetCursorX(ctx, 0);
    contextSetCursorY(ctx, 0);
    height = chatLogDraw(ctx, run.l, view.get(), p, &visible, 0);
  };
  run.harness.frame(draw);
  run.harness.frame(draw);
  run.harness.savePng("chat-log-long-word.png");
  float broken = height;
  snprintf(p->lines[0].text, sizeof p->lines[0].text, "lyhyt");
  run.harness.frame(draw);
  single = height;
  EXPECT_GE(broken - single, 3 * bodyLine - 1) << "the word takes four lines or more";
  snprintf(p->lines[0].text, sizeof p->lines[0].text, "%s", word.c_str());
  run.harness.frame(draw);
  const Color &t = uiColors()->text;
  uint32_t text = (uint32_t)(t.r * 255 + 0.5f) << 16 | (uint32_t)(t.g * 255 + 0.5f) << 8 | (uint32_t)(t.b * 255 + 0.5f);
  int inside = 0, outside = 0;
  for (int y = 0; y < (int)broken && y < 400; y++) {
    for (int x = 40; x < 300; x++) inside += uiCloseColour(run.harness.pixel((float)x, (float)y), text);
    for (int x = 302; x < 600; x++) outside += uiCloseColour(run.harness.pixel((float)x, (float)y), text);
  }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0) << "the word runs past the column";
}

TEST(ChatState, TheChatsOwnStatusComesFirst) {
  struct Case { int chat, peer; const char *text; } cases[] = {
      {0, 0, nullptr},
      {0, CHAT_UNREACHABLE, "Käyttäjä ei ole tavoitettavissa"},
      {0, CHAT_NOT_DELIVERED, "Viestiä ei saatu perille"},
      {0, CHAT_TOO_MANY, "Liian monta lähettämätöntä viestiä"},
      {0, CHAT_NO_SOCKET, "Chat ei ole käytettävissä"},
      {0, CHAT_NO_KEYS, "Chat ei ole käytettävissä"},
      {0, CHAT_PEERS_FULL, "Keskustelujen enimmäismäärä on täynnä"},
      {0, 7, "Viestit"},
      {CHAT_NO_KEYS, CHAT_UNREACHABLE, "Chat ei ole käytettävissä"},
      {CHAT_PEERS_FULL, 0, "Keskustelujen enimmäismäärä on täynnä"},
  };
  for (const Case &c : cases) {
    const char *got = chatStateText(c.chat, c.peer);
    EXPECT_STREQ(got, c.text) << c.chat << " " << c.peer;
  }
}

// The overlay's chat column as net play draws it: the log follows its newest line only while it is
// at the bottom; scrolled up over unread lines it offers "Uusia viestejä", which jumps to the bottom
// and marks them read; the bottom reached while the window has the focus marks them read too; the
// chat's state line shows under the compose box.
TEST(OverlayChat, TheLogJumpsAndMarksUnreadLinesRead) {
  ChatRun run;
  ASSERT_TRUE(run.harness.open(600, 520));
  pagesVelvetTheme(run.harness);
  static PlayState play;
  playInit(&play);
  run.l->play = &play;
  wiringRunner(run.l);
  ASSERT_TRUE(play.hooks.overlayChat);
  ChatPeer *p = chatPeerGet(&run.l->chat, 901, nullptr, nullptr);
  ASSERT_TRUE(p);
  p->online = 1;
  for (int i = 0; i < 40; i++) lineAt(p, "rivi", 1800000000 + i);
  char compose[OVERLAY_COMPOSE] = "";
  int32_t keep = 0, stick = 1, jump = 1;
  float scroll = 0;
  OverlayChatArea a = {901, "Retro Rami", 20, 560, 40, 360, 420, compose, OVERLAY_COMPOSE, &keep, &scroll, &stick, &jump, 0};
  int focused = 0;
  auto draw = [&](Context *ctx) {
    contextWindow(ctx)->focused = focused;
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    EXPECT_EQ(0, play.hooks.overlayChat(run.l, ctx, &a));
  };
  auto frames = [&](int n) {
    for (int i = 0; i < n; i++) run.harness.frame(draw);
  };
  // Opened: the log jumps to its newest line; without the focus the lines stay unread.
  p->unread = 3;
  frames(2);
  EXPECT_GT(scroll, 0);
  EXPECT_EQ(jump, 0);
  EXPECT_EQ(p->unread, 3);
  EXPECT_EQ(a.unread, 3);
  float bottom = scroll;
  // At the bottom no jump button: a click where it would be changes nothing.
  run.harness.click(560, 340, [&] { run.harness.frame(draw); });
  EXPECT_EQ(p->unread, 3);
  focused = 1;
  frames(1);
  EXPECT_EQ(p->unread, 0) << "the bottom with the focus reads them";
  EXPECT_EQ(a.unread, 0);
  // Scrolled up, a new line neither moves the log nor is read, and the button shows.
  scroll = 0;
  lineAt(p, "uusi", 1800000100);
  p->unread = 1;
  frames(2);
  EXPECT_EQ(scroll, 0);
  EXPECT_EQ(p->unread, 1);
  run.l->chat.status = CHAT_NO_KEYS;
  frames(1);
  run.harness.savePng("overlay-chat-jump.png");
  // The state line under the compose box is in the highlight colour.
  auto highlighted = [&] {
    int n = 0;
    const Color &h = uiColors()->highlight;
    uint32_t want = (uint32_t)(h.r * 255 + 0.5f) << 16 | (uint32_t)(h.g * 255 + 0.5f) << 8 | (uint32_t)(h.b * 255 + 0.5f);
    for (int y = 478; y < 494; y++)
      for (int x = 20; x < 200; x++) n += uiCloseColour(run.harness.pixel((float)x, (float)y), want);
    return n;
  };
  EXPECT_GT(highlighted(), 10);
  run.l->chat.status = 0;
  frames(1);
  EXPECT_EQ(highlighted(), 0);
  // The button jumps to the newest line and reads it.
  focused = 0;
  run.harness.click(560, 340, [&] { run.harness.frame(draw); });
  frames(1);
  EXPECT_EQ(p->unread, 0);
  EXPECT_GT(scroll, bottom - 1) << "at the bottom again";
  run.l->play = nullptr;
}

// A conversation's log as one of its two views draws it (the chat window or the overlay's chat
// column): one frame of it, its context, its scroll offset and the scroll area's name.
struct LogView {
  const char *what;
  std::function<void()> frame;
  std::function<Context *()> ctx;
  std::function<float()> offset;
  const char *area;
};

// The numbers of the "viesti N" lines the recorded frame showed inside the log, in drawing order.
std::vector<int> shownLines(const TextRecording &t, Context *ctx) {
  std::vector<int> out;
  for (const TextRun &r : t.shown(ctx))
    if (r.text.rfind("viesti ", 0) == 0) out.push_back(atoi(r.text.c_str() + 7));
  return out;
}
// The lines shown fill the view: at least `least` of them, in order and without a gap.
::testing::AssertionResult aRunOfLines(const std::vector<int> &lines, size_t least) {
  std::string list;
  for (int n : lines) list += std::to_string(n) + " ";
  if (lines.size() < least) return ::testing::AssertionFailure() << "only lines " << list;
  for (size_t i = 1; i < lines.size(); i++)
    if (lines[i] != lines[i - 1] + 1) return ::testing::AssertionFailure() << "a gap in " << list;
  return ::testing::AssertionSuccess();
}
// The last frame's track of the scroll area's bar (its hit carries the area's name).
bool barTrack(Context *ctx, const char *area, Rect *track) {
  for (int i = 0; i < ctx->hitPrevCount; i++)
    if (!strcmp(ctx->hitsPrev[i].label, area)) {
      *track = ctx->hitsPrev[i].drawn;
      return true;
    }
  return false;
}
// The drawn run with that text; false when the frame showed none.
bool shownRun(const TextRecording &t, Context *ctx, const char *text, TextRun *out) {
  for (const TextRun &r : t.shown(ctx))
    if (r.text == text) {
      *out = r;
      return true;
    }
  return false;
}

// A conversation three times taller than its view: opened at its end with the rows filling the view,
// and a new line followed there; a wheel scroll up shows earlier lines, which stay while frames pass
// and a new line arrives ("Uusia viestejä" then shows); that button brings the end back; the bar's
// thumb dragged to the top shows the privacy notice and the first lines, which stay the same way.
void scrolledLogStaysWhereTheUserPutIt(ChatRun &run, ChatPeer *p, const LogView &v, int lines) {
  SCOPED_TRACE(v.what);
  TextRecording t;
  auto frames = [&](int n) {
    for (int i = 0; i < n; i++) {
      t.clear();
      v.frame();
    }
  };
  auto arrives = [&](int n) {
    char text[32];
    snprintf(text, sizeof text, "viesti %d", n);
    lineAt(p, text, 1800000000 + n);
    p->unread++;
  };
  std::string png = std::string(v.area) + "-";
  run.harness.pointer(-100, -100, 0);
  frames(4);
  Rect track;
  ASSERT_TRUE(barTrack(v.ctx(), v.area, &track)) << "the log has its bar";
  std::vector<int> shown = shownLines(t, v.ctx());
  EXPECT_TRUE(aRunOfLines(shown, 4));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), lines) << "opened at the newest line";
  EXPECT_GE(v.offset(), 2 * track.h) << "the conversation is three views tall";
  run.harness.savePngOf(v.ctx(), (png + "end.png").c_str());
  arrives(++lines);
  frames(2);
  shown = shownLines(t, v.ctx());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), lines) << "a new line at the end is followed";
  EXPECT_TRUE(aRunOfLines(shown, 4));

  // The wheel, over the log.
  float end = v.offset();
  run.harness.pointer(track.x - 100, track.y + track.h / 2, 0);
  frames(1);
  for (int i = 0; i < 2; i++) {
    run.harness.wheel(3);
    frames(1);
    run.harness.wheel(0);  // one frame's turn (the chat window's frames are not the harness's)
  }
  float wheeled = v.offset();
  EXPECT_LT(wheeled, end - 100) << "the wheel moved the log up";
  frames(3);
  EXPECT_EQ(v.offset(), wheeled) << "and it stays there";
  std::vector<int> earlier = shownLines(t, v.ctx());
  EXPECT_TRUE(aRunOfLines(earlier, 4));
  ASSERT_FALSE(earlier.empty());
  EXPECT_LT(earlier.back(), lines);
  arrives(++lines);
  frames(2);
  EXPECT_EQ(v.offset(), wheeled) << "a new line does not move a log scrolled up";
  EXPECT_EQ(shownLines(t, v.ctx()), earlier);
  TextRun jump;
  EXPECT_TRUE(shownRun(t, v.ctx(), "Uusia viestejä", &jump));
  run.harness.savePngOf(v.ctx(), (png + "wheel.png").c_str());

  // "Uusia viestejä" goes to the end.
  run.harness.click(jump.x + jump.w / 2, jump.y + jump.h / 2, [&] { frames(1); });
  run.harness.pointer(-100, -100, 0);
  frames(2);
  shown = shownLines(t, v.ctx());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), lines) << "the button brought the newest line";
  EXPECT_FALSE(shownRun(t, v.ctx(), "Uusia viestejä", &jump));

  // The bar's thumb, at the bottom of its track, dragged to the top.
  ASSERT_TRUE(barTrack(v.ctx(), v.area, &track));
  float bx = track.x + track.w / 2;
  run.harness.pointer(bx, track.y + track.h - 2, 0);
  frames(1);
  run.harness.pointer(bx, track.y + track.h - 2, 1);
  frames(1);
  for (float y = track.y + track.h - 2; y > track.y - 40; y -= 60) {
    run.harness.pointer(bx, y, 1);
    frames(1);
  }
  run.harness.pointer(bx, track.y - 40, 0);
  frames(1);
  run.harness.pointer(-100, -100, 0);
  frames(3);
  EXPECT_EQ(v.offset(), 0) << "the drag took the log to its top";
  std::string text = t.text(v.ctx());
  EXPECT_NE(text.find("Älä lähetä henkilötietoja."), std::string::npos) << "the privacy notice shows: " << text;
  std::vector<int> first = shownLines(t, v.ctx());
  EXPECT_TRUE(aRunOfLines(first, 3));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), 1);
  arrives(++lines);
  frames(2);
  EXPECT_EQ(v.offset(), 0) << "a new line does not move it";
  EXPECT_EQ(shownLines(t, v.ctx()), first);
  EXPECT_TRUE(shownRun(t, v.ctx(), "Uusia viestejä", &jump));
  run.harness.savePngOf(v.ctx(), (png + "top.png").c_str());
}

TEST(ChatLog, ALogTallerThanItsViewScrollsAndStaysWhereTheUserPutIt) {
  const int lines = 28;
  {
    ChatRun run;
    ChatPeer *p = chatPeerGet(&run.l->chat, 901, nullptr, nullptr);
    ASSERT_TRUE(p);
    for (int i = 1; i <= lines; i++) lineAt(p, ("viesti " + std::to_string(i)).c_str(), 1800000000 + i);
    ChatWindow *w = run.openOn(901, 2);
    ASSERT_TRUE(w);
    LogView v = {"the chat window", [&] { run.frames(1); }, [&] { return run.l->chat.window; },
                 [&] { return w->shown.log.offset; }, "chatlog"};
    scrolledLogStaysWhereTheUserPutIt(run, p, v, lines);
  }
  {
    ChatRun run;
    ASSERT_TRUE(run.harness.open(600, 520));
    pagesVelvetTheme(run.harness);
    static PlayState play;
    playInit(&play);
    run.l->play = &play;
    wiringRunner(run.l);
    ChatPeer *p = chatPeerGet(&run.l->chat, 901, nullptr, nullptr);
    ASSERT_TRUE(p);
    p->online = 1;
    for (int i = 1; i <= lines; i++) lineAt(p, ("viesti " + std::to_string(i)).c_str(), 1800000000 + i);
    char compose[OVERLAY_COMPOSE] = "";
    int32_t keep = 0, stick = 1, jump = 1;
    float scroll = 0;
    OverlayChatArea a = {901, "Retro Rami", 20, 560, 40, 360, 420, compose, OVERLAY_COMPOSE, &keep, &scroll, &stick, &jump, 0};
    LogView v = {"the overlay",
                 [&] {
                   run.harness.frame([&](Context *ctx) {
                     uiColorsLoad(ctx);
                     uiFontsGet(ctx);
                     play.hooks.overlayChat(run.l, ctx, &a);
                   });
                 },
                 [&] { return run.harness.ctx; }, [&] { return scroll; }, "overlaylog"};
    scrolledLogStaysWhereTheUserPutIt(run, p, v, lines);
    run.l->play = nullptr;
  }
}

// The centre of the last frame's hit of the button with the label; false when there is none.
bool hitCentre(Context *ctx, const char *label, float *x, float *y) {
  uint32_t id = contextMakeId(ctx, label);
  for (int i = 0; i < ctx->hitPrevCount; i++)
    if (ctx->hitsPrev[i].id == id) {
      *x = ctx->hitsPrev[i].drawn.x + ctx->hitsPrev[i].drawn.w / 2;
      *y = ctx->hitsPrev[i].drawn.y + ctx->hitsPrev[i].drawn.h / 2;
      return true;
    }
  return false;
}

// An elevated start that waits for the test to let it end, with exit code 0.
struct HeldElevation {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  int calls = 0;
  HeldElevation() {
    FirewallSystem s = {run, this};
    firewallSystemSet(&s);
  }
  ~HeldElevation() {
    SetEvent(release);
    firewallSystemSet(nullptr);
    CloseHandle(release);
  }
  static int run(void *user, const char *, const char *, unsigned long *exitCode, unsigned long *) {
    HeldElevation *h = (HeldElevation *)user;
    h->calls++;
    WaitForSingleObject(h->release, 10000);
    *exitCode = 0;
    return 1;
  }
};

// Enter in the chat window's focused compose box.
void chatEnter(ChatRun &run) {
  run.harness.pointerRelease();
  uiPushEvent(run.l->chat.window, EVENT_KEY_DOWN, KEY_ENTER, 0x1C, 0);
  uiPushEvent(run.l->chat.window, EVENT_KEY_UP, KEY_ENTER, 0x1C, 0);
  run.frames(2);
}

// The overlay's chat column with a guest as the real hook draws it in a 1,000 x 700 game window;
// `enter` focuses the compose box and presses Enter. The hook's result.
int overlayColumn(ChatRun &run, OverlayChatArea *area, bool enter) {
  int result = 0;
  auto body = [&](Context *ctx) {
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    int r = run.l->play->hooks.overlayChat(run.l, ctx, area);
    if (r) result = r;
  };
  if (enter) {
    run.harness.click(area->x + 60, area->composeTop + 28, [&] { run.harness.frame(body); });
    run.harness.press(KEY_ENTER);
  }
  run.harness.frame(body);
  run.harness.frame(body);
  return result;
}

TEST(FirewallNotice, SendsWaitForTheRuleWhileTheFlagIsClear) {
  ChatRun run;
  ASSERT_TRUE(run.harness.open(1000, 700, "game"));
  pagesVelvetTheme(run.harness);
  run.l->play = (PlayState *)calloc(1, sizeof(PlayState));
  wiringRunner(run.l);
  ChatWindow *w = run.openOn(901, 3);
  ChatPeer *peer = chatPeerFind(&run.l->chat, 901);
  ASSERT_TRUE(w && peer);
  peer->online = 1;
  char compose[OVERLAY_COMPOSE] = "";
  int32_t keep = 1, stick = 1, jump = 1;
  float scroll = 0;
  OverlayChatArea area = {901, "Retro Rami", 308, 572, 148, 530, 570, compose, OVERLAY_COMPOSE, &keep, &scroll, &stick, &jump, 0};
  struct Case { int site, open; const char *name; };
  const Case cases[] = {
      {FIREWALL_SITE_CHAT, 0, "chat, flag clear"},
      {FIREWALL_SITE_CHAT, 1, "chat, flag set"},
      {FIREWALL_SITE_OVERLAY, 0, "overlay, flag clear"},
      {FIREWALL_SITE_OVERLAY, 1, "overlay, flag set"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memset(&run.l->firewall, 0, sizeof run.l->firewall);
    run.l->firewall.open = c.open;
    int lines = peer->lineCount, sent = 0;
    const char *text = nullptr;
    if (c.site == FIREWALL_SITE_CHAT) {
      snprintf(w->compose, sizeof w->compose, "Hei Rami");
      chatEnter(run);
      text = w->compose;
    } else {
      snprintf(compose, sizeof compose, "Hei isäntä");
      sent = overlayColumn(run, &area, true);
      EXPECT_EQ(sent, c.open);
      text = compose;
    }
    EXPECT_EQ(peer->lineCount, lines + c.open) << "sent only with the flag set";
    EXPECT_STREQ(text, c.open ? "" : (c.site == FIREWALL_SITE_CHAT ? "Hei Rami" : "Hei isäntä")) << "kept for later";
    EXPECT_EQ(run.l->firewall.notice[c.site], !c.open);
    if (!c.open) {
      if (c.site == FIREWALL_SITE_CHAT) run.frames(1);
      else overlayColumn(run, &area, false);
      float x, y;
      Context *window = c.site == FIREWALL_SITE_CHAT ? run.l->chat.window : run.harness.ctx;
      EXPECT_TRUE(hitCentre(window, "Avaa palomuuri", &x, &y)) << "the band's button";
      if (c.site == FIREWALL_SITE_CHAT) run.harness.savePngOf(window, "firewall-notice-chat.png");
      else run.harness.savePng("firewall-notice-overlay.png");
    }
  }
  chatWindowClose(run.l);
  free(run.l->play);
  run.l->play = nullptr;
}

TEST(FirewallNotice, TheBandsButtonAddsTheRuleAndASecondPressWaits) {
  ChatRun run;
  HeldElevation elevation;
  ChatWindow *view = run.openOn(901, 3);
  ASSERT_TRUE(view);
  snprintf(view->compose, sizeof view->compose, "Hei Rami");
  chatEnter(run);
  Context *w = run.l->chat.window;
  float x = 0, y = 0;
  ASSERT_TRUE(hitCentre(w, "Avaa palomuuri", &x, &y));
  run.harness.click(x, y, [&] { run.frames(1); });
  EXPECT_TRUE(firewallPending(&run.l->firewall));
  run.harness.click(x, y, [&] { run.frames(1); });  // the prompt is still open
  EXPECT_EQ(run.l->firewall.outcome, UI_FIREWALL_PROMPT_OPEN);
  EXPECT_STREQ(run.l->status, uiText(UI_FIREWALL_PROMPT_OPEN));
  run.harness.pointerAway();
  run.frames(2);
  run.harness.savePngOf(w, "firewall-notice-chat-pending.png");
  SetEvent(elevation.release);
  int text = 0;
  for (int i = 0; i < 500 && !text; i++, Sleep(10)) text = firewallPoll(&run.l->firewall, nullptr, launcherNow());
  EXPECT_EQ(text, UI_FIREWALL_OPENED);
  EXPECT_EQ(elevation.calls, 1);
  EXPECT_TRUE(run.l->firewall.open);
  ChatPeer *peer = chatPeerFind(&run.l->chat, 901);
  ASSERT_TRUE(peer);
  int lines = peer->lineCount;
  run.frames(2);
  EXPECT_FALSE(hitCentre(w, "Avaa palomuuri", &x, &y)) << "no button once open";
  EXPECT_EQ(run.l->firewall.notice[FIREWALL_SITE_CHAT], 1) << "the confirmation shows";
  run.harness.savePngOf(w, "firewall-notice-chat-opened.png");
  // The kept line went without another Enter, once.
  EXPECT_STREQ(view->compose, "");
  ASSERT_EQ(peer->lineCount, lines + 1);
  EXPECT_STREQ(peer->lines[lines].text, "Hei Rami");
  run.harness.advanceMs(5100);
  run.frames(1);
  EXPECT_EQ(run.l->firewall.notice[FIREWALL_SITE_CHAT], 0) << "gone after 5 s";
  EXPECT_EQ(peer->lineCount, lines + 1);
  // The compose box has the focus again: the next line goes with Enter.
  snprintf(view->compose, sizeof view->compose, "Toinen");
  chatEnter(run);
  EXPECT_STREQ(view->compose, "");
  EXPECT_EQ(peer->lineCount, lines + 2);
}

// A line held by the notice goes by itself once the rule is added (the flag set), in the chat window
// and in the overlay; one edited to empty, or held in another conversation, does not.
TEST(FirewallNotice, TheHeldLineGoesOnceTheRuleIsAdded) {
  struct Case { int site; const char *name; bool emptied, switched; int sent; };
  const Case cases[] = {
      {FIREWALL_SITE_CHAT, "chat", false, false, 1},
      {FIREWALL_SITE_CHAT, "chat, emptied", true, false, 0},
      {FIREWALL_SITE_CHAT, "chat, another conversation opened", false, true, 0},
      {FIREWALL_SITE_OVERLAY, "overlay", false, false, 1},
      {FIREWALL_SITE_OVERLAY, "overlay, emptied", true, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChatRun run;
    ASSERT_TRUE(run.harness.open(1000, 700, "game"));
    pagesVelvetTheme(run.harness);
    run.l->play = (PlayState *)calloc(1, sizeof(PlayState));
    wiringRunner(run.l);
    ChatWindow *w = run.openOn(901, 3);
    ChatPeer *peer = chatPeerFind(&run.l->chat, 901);
    ASSERT_TRUE(w && peer);
    peer->online = 1;
    char compose[OVERLAY_COMPOSE] = "";
    int32_t keep = 1, stick = 1, jump = 1;
    float scroll = 0;
    OverlayChatArea area = {901, "Retro Rami", 308, 572, 148, 530, 570, compose, OVERLAY_COMPOSE, &keep, &scroll, &stick, &jump, 0};
    int lines = peer->lineCount, sent = 0;
    if (c.site == FIREWALL_SITE_CHAT) {
      snprintf(w->compose, sizeof w->compose, "Hei Rami");
      chatEnter(run);
      if (c.emptied) w->compose[0] = 0;
      if (c.switched) chatOpen(run.l, 902);
    } else {
      snprintf(compose, sizeof compose, "Hei isäntä");
      sent += overlayColumn(run, &area, true);
      if (c.emptied) compose[0] = 0;
    }
    EXPECT_EQ(peer->lineCount, lines) << "held";
    run.l->firewall.open = 1;  // the rule was added
    run.l->firewall.outcome = UI_FIREWALL_OPENED;
    run.l->firewall.outcomeNs = launcherNow();
    for (int i = 0; i < 2; i++) {
      if (c.site == FIREWALL_SITE_CHAT) run.frames(1);
      else sent += overlayColumn(run, &area, false);
    }
    ASSERT_EQ(peer->lineCount, lines + c.sent);
    if (c.sent) EXPECT_STREQ(peer->lines[lines].text, c.site == FIREWALL_SITE_CHAT ? "Hei Rami" : "Hei isäntä");
    if (c.site == FIREWALL_SITE_OVERLAY) EXPECT_EQ(sent, c.sent) << "as a send with Enter";
    chatWindowClose(run.l);
    free(run.l->play);
    run.l->play = nullptr;
  }
}

// Enter in the overlay's compose box sends the line to the peer and shows it as the player's own
// toast (the peer's answer comes as a toast of its own); the box is emptied and keeps the focus.
TEST(OverlayChat, ASentLineBecomesTheOwnToast) {
  ChatRun run;
  ASSERT_TRUE(run.harness.open(600, 520));
  pagesVelvetTheme(run.harness);
  TestLogCapture log;
  static PlayState play;
  playInit(&play);
  run.l->play = &play;
  wiringRunner(run.l);
  run.l->firewall.open = 1;  // the rule is in place, so the send goes out at once
  ChatPeer *p = chatPeerGet(&run.l->chat, 901, nullptr, nullptr);
  ASSERT_TRUE(p);
  p->online = 1;
  char compose[OVERLAY_COMPOSE] = "";
  int32_t keep = 0, stick = 0, jump = 0;
  float scroll = 0;
  OverlayChatArea a = {901, "Retro Rami", 20, 560, 40, 360, 420, compose, OVERLAY_COMPOSE, &keep, &scroll, &stick, &jump, 0};
  int sent = 0;
  auto draw = [&](Context *ctx) {
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    sent += play.hooks.overlayChat(run.l, ctx, &a) == 1;
  };
  run.harness.frame(draw);
  run.harness.click(100, 448, [&] { run.harness.frame(draw); });
  run.harness.type("pelataanko?");
  run.harness.frame(draw);
  EXPECT_STREQ(compose, "pelataanko?");
  EXPECT_EQ(0, play.overlay.toastCount) << "nothing before Enter";
  run.harness.press(KEY_ENTER);
  run.harness.frame(draw);
  EXPECT_EQ(1, sent);
  EXPECT_STREQ(compose, "");
  ASSERT_EQ(1, play.overlay.toastCount);
  const char *own = run.l->account.displayName[0] ? run.l->account.displayName : "Sinä";
  EXPECT_STREQ(play.overlay.toasts[0].name, own);
  EXPECT_STREQ(play.overlay.toasts[0].text, "pelataanko?");
  EXPECT_TRUE(stick && jump) << "the log follows the new line";
  EXPECT_TRUE(log.contains("overlay: message sent"));
  // The box kept the focus: the next line goes without another click.
  run.harness.type("toinen");
  run.harness.frame(draw);
  EXPECT_STREQ(compose, "toinen");
  run.l->play = nullptr;
}

// The compose boxes of the chat window and the overlay take a whole 500-byte line ("500/500").
TEST(ChatCompose, TheComposeBoxesTakeAWholeLine) {
  ChatRun run;
  ASSERT_TRUE(run.harness.open(600, 520));
  pagesVelvetTheme(run.harness);
  const std::string almost(CHAT_TEXT_MAX - 1, 'a');
  ChatWindow *view = run.openOn(901, 3);
  ASSERT_TRUE(view);
  snprintf(view->compose, sizeof view->compose, "%s", almost.c_str());
  run.frames(1);
  PlatformEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.kind = EVENT_TEXT;
  snprintf(ev.text, sizeof ev.text, "xy");
  run.harness.pointerRelease();
  queuePushEvent(contextWindow(run.l->chat.window), &ev);
  run.frames(2);
  EXPECT_EQ(strlen(view->compose), (size_t)CHAT_TEXT_MAX);
  EXPECT_TRUE(strchr(view->compose, 'x') && !strchr(view->compose, 'y')) << "the x is the 500th byte";
  run.harness.savePngOf(run.l->chat.window, "chat-compose-full.png");

  static PlayState play;
  playInit(&play);
  run.l->play = &play;
  wiringRunner(run.l);
  ChatPeer *p = chatPeerGet(&run.l->chat, 901, nullptr, nullptr);
  ASSERT_TRUE(p);
  p->online = 1;
  char compose[OVERLAY_COMPOSE] = "";
  snprintf(compose, sizeof compose, "%s", almost.c_str());
  int32_t keep = 0, stick = 0, jump = 0;
  float scroll = 0;
  OverlayChatArea a = {901, "Retro Rami", 20, 560, 40, 360, 420, compose, OVERLAY_COMPOSE, &keep, &scroll, &stick, &jump, 0};
  auto draw = [&](Context *ctx) {
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    play.hooks.overlayChat(run.l, ctx, &a);
  };
  run.harness.frame(draw);
  run.harness.click(100, 448, [&] { run.harness.frame(draw); });
  run.harness.type("xy");
  run.harness.frame(draw);
  EXPECT_EQ(strlen(compose), (size_t)CHAT_TEXT_MAX);
  EXPECT_TRUE(strchr(compose, 'x') && !strchr(compose, 'y')) << "the x is the 500th byte";
  run.harness.frame(draw);
  run.harness.savePng("overlay-compose-full.png");
  run.l->play = nullptr;
}

// The host's overlay open over a 1,000 x 700 game window of the harness, with two guests in its
// roster (901 "Retro Rami", 902 "Pelle Poissa"); draw() is one frame of it.
struct HostOverlay {
  ChatRun &run;
  PlayState *play;
  HostOverlay(ChatRun &r, PlayState *p) : run(r), play(p) {
    EXPECT_TRUE(run.harness.open(1000, 700, "game"));
    pagesVelvetTheme(run.harness);
    playInit(play);
    run.l->play = play;
    wiringRunner(run.l);
    play->hooks.rosterGet = [](void *, PlayRoster *out) {
      memset(out, 0, sizeof *out);
      out->role = 1;
      out->count = 2;
      out->entries[0].userId = 901;
      snprintf(out->entries[0].name, sizeof out->entries[0].name, "Retro Rami");
      out->entries[1].userId = 902;
      snprintf(out->entries[1].name, sizeof out->entries[1].name, "Pelle Poissa");
      return 1;
    };
    play->hooks.fullPicture = nullptr;
  }
  ~HostOverlay() {
    overlayReset(run.l);
    run.l->play = nullptr;
  }
  void draw() {
    run.harness.frame([&](Context *ctx) {
      uiColorsLoad(ctx);
      uiFontsGet(ctx);
      overlayDraw(run.l, ctx, contextRenderer(ctx), 1000, 700, launcherNow());
    });
  }
};

// The chat window's user search takes its whole 95 bytes, and the overlay's compose box as the
// overlay draws it over the game (its own line buffer) takes a whole 500-byte line; neither more.
TEST(ChatCompose, TheUserSearchAndTheOverlaysLineTakeTheirWholeLimit) {
  ChatRun run;
  ChatWindow *w = run.openOn(0, 3);
  ASSERT_TRUE(w && run.l->chat.window);
  auto typed = [&](const char *text) {
    PlatformEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.kind = EVENT_TEXT;
    snprintf(ev.text, sizeof ev.text, "%s", text);
    run.harness.pointerRelease();
    queuePushEvent(contextWindow(run.l->chat.window), &ev);
  };
  EXPECT_EQ(pagesTypeAtLimit(run.l->chat.window, &w->shown.searchBox, w->search, 95, [&] { run.frames(1); }, typed),
            std::string(94, 'a') + "x");
  chatWindowClose(run.l);

  static PlayState play;
  HostOverlay overlay(run, &play);
  ChatPeer *p = chatPeerGet(&run.l->chat, 901, nullptr, nullptr);
  ASSERT_TRUE(p);
  p->online = 1;
  overlaySet(run.l, 1, "key");
  play.overlay.selected = 0;
  TextRecording t;
  run.harness.pointer(-100, -100, 0);
  overlay.draw();
  t.clear();
  overlay.draw();
  TextRun hint;
  ASSERT_TRUE(shownRun(t, run.harness.ctx, "Kirjoita viesti", &hint)) << "the compose box of the chat column";
  run.harness.click(hint.x + 4, hint.y + hint.h / 2, [&] { overlay.draw(); });
  const std::string almost(OVERLAY_COMPOSE - 2, 'a');
  snprintf(play.overlay.compose, sizeof play.overlay.compose, "%s", almost.c_str());
  run.harness.press(KEY_END);
  overlay.draw();
  run.harness.type("xy");
  overlay.draw();
  EXPECT_EQ(std::string(play.overlay.compose), almost + "x") << "500 bytes, the x the last";
}

// A toast's text wraps to the toast's width, an overlong word broken, and is cut with an ellipsis
// only past the lines that fit the band; each line begins on a character boundary.
TEST(OverlayToasts, ALongLineWrapsAndIsCutOnlyPastTheBand) {
  ChatRun run;
  ASSERT_TRUE(run.harness.open(720, 480, "game"));
  pagesVelvetTheme(run.harness);
  Font *f = contextFont(run.harness.ctx);
  ASSERT_TRUE(f);
  std::string many;
  for (int i = 0; i < 30; i++) many += "pelataanko tänään ";
  struct Case { const char *text; float width; int maxLines, lines; bool cut; };  // lines 0: two or more
  const Case cases[] = {
      {"moi", 400, 3, 1, false},
      {"pelataanko tänään illalla vai huomenna, ja kuka tuo eväät?", 200, 3, 2, false},
      {many.c_str(), 200, 3, 3, true},
      {"äääääääääääääääääääääääääääääääääääääääääääää", 100, 8, 0, false},
      {many.c_str(), 200, 1, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    OverlayToastText out;
    overlayToastWrap(f, c.text, c.width, c.maxLines, &out);
    if (c.lines) EXPECT_EQ(out.count, c.lines);
    else EXPECT_GE(out.count, 2);
    if (out.count < 1) continue;
    const char *last = out.lines[out.count - 1];
    size_t n = strlen(last);
    EXPECT_EQ(n >= 3 && strcmp(last + n - 3, "\xE2\x80\xA6") == 0, c.cut) << last;
    for (int i = 0; i < out.count; i++) {
      EXPECT_NE((unsigned char)out.lines[i][0] & 0xC0, 0x80) << "line " << i;
      EXPECT_LE(fontTextWidth(f, out.lines[i]), c.width + 0.5f) << out.lines[i];
    }
    EXPECT_LE(out.width, c.width + 0.5f);
  }
  // In the game window: the toast shows the line's end on its later lines, within the band.
  static PlayState play;
  playInit(&play);
  run.l->play = &play;
  overlayLineAdd(run.l, "Retro Rami", "Pelataanko tänään illalla Ralli 1000:ta? Minä hostaan, liity kun ehdit: "
                 "osoite on https://kvartelo.invalid/pelit/ralli-1000/istunto/12345", launcherNow());
  auto draw = [&](Context *ctx) { overlayDraw(run.l, ctx, contextRenderer(ctx), 720, 480, launcherNow()); };
  run.harness.frame(draw);
  run.harness.frame(draw);
  run.harness.savePng("overlay-toast-wrapped.png");
  int rows = 0;
  for (int y = 240 + 30; y < 360; y++) {
    int lit = 0;
    for (int x = 10; x < 440; x++) {
      uint32_t v = run.harness.pixel((float)x, (float)y);
      lit += ((v >> 16 & 255) + (v >> 8 & 255) + (v & 255)) > 450;
    }
    rows += lit > 0;
  }
  EXPECT_GT(rows, 30) << "the text takes more than one line under the name";
  run.l->play = nullptr;
}

// A chat line of 415 bytes as a toast over the game: in a tall window the whole line shows; where
// the band holds fewer lines, what shows is the line's start on a character boundary and an ellipsis.
TEST(OverlayToasts, AWholeChatLineShowsAndACutEndsInAnEllipsis) {
  std::string line;
  for (int i = 0; line.size() < 415; i++) line += i % 3 ? "pelataanko " : "tänään ";
  line.resize(415);
  while ((unsigned char)line.back() >= 0x80) line.pop_back();  // no half letter at the end
  line += std::string(415 - line.size(), 'x');
  ASSERT_EQ(line.size(), 415u);
  struct Case { float height; bool whole; };
  const Case cases[] = {{1000, true}, {400, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.height);
    ChatRun run;
    ASSERT_TRUE(run.harness.open(1000, (int)c.height, "game"));
    pagesVelvetTheme(run.harness);
    static PlayState play;
    playInit(&play);
    run.l->play = &play;
    overlayLineAdd(run.l, "Retro Rami", line.c_str(), launcherNow());
    auto draw = [&](Context *ctx) { overlayDraw(run.l, ctx, contextRenderer(ctx), 1000, c.height, launcherNow()); };
    TextRecording t;
    run.harness.frame(draw);
    t.clear();
    run.harness.frame(draw);
    if (!c.whole) run.harness.savePng("overlay-toast-cut.png");
    std::string shown = t.text(run.harness.ctx);
    ASSERT_EQ(shown.rfind("Retro Rami ", 0), 0u) << shown;
    shown = shown.substr(11);
    if (c.whole) {
      EXPECT_EQ(shown, line);
    } else {
      const std::string ellipsis = "\xE2\x80\xA6";
      ASSERT_GT(shown.size(), ellipsis.size());
      ASSERT_EQ(shown.substr(shown.size() - 3), ellipsis) << shown;
      std::string start = shown.substr(0, shown.size() - 3);
      while (!start.empty() && start.back() == ' ') start.pop_back();
      EXPECT_GT(start.size(), 100u);
      EXPECT_LT(start.size(), line.size());
      EXPECT_EQ(line.compare(0, start.size(), start), 0) << start;
      EXPECT_NE((unsigned char)line[start.size()] & 0xC0, 0x80) << "the cut lies on a character boundary";
    }
    run.l->play = nullptr;
  }
}

// The host's session panel in a 1,000 x 700 game window: every user row has its initials tile, a
// guest with unread chat lines has their badge whether selected or not, one without has none; the
// selected or hovered row wears the row skin; names and roles are drawn in their two faces; the
// close button's tooltip is "Sulje".
TEST(OverlayPanel, UserRowsShowTheirTileAndUnreadBadge) {
  ChatRun run;
  static PlayState play;
  HostOverlay host(run, &play);
  ChatPeer *rami = chatPeerGet(&run.l->chat, 901, nullptr, nullptr), *pelle = chatPeerGet(&run.l->chat, 902, nullptr, nullptr);
  ASSERT_TRUE(rami && pelle);
  overlaySet(run.l, 1, "key");
  ASSERT_TRUE(play.overlay.open);
  auto draw = [&](Context *ctx) {
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    overlayDraw(run.l, ctx, contextRenderer(ctx), 1000, 700, launcherNow());
  };
  // The panel at (50, 32); rows at x 70 from y 140, 56 apart; a guest row's badge left of "Poista".
  float sx = contextMetrics(run.harness.ctx)->spacing[0], area = 272 - 2 * sx - 64;
  auto count = [&](uint32_t want, float x0, float y0, float w, float h) {
    int n = 0;
    for (float y = y0; y < y0 + h; y++)
      for (float x = x0; x < x0 + w; x++) n += uiCloseColour(run.harness.pixel(x, y), want);
    return n;
  };
  auto rgb = [](const Color &c) {
    return (uint32_t)(c.r * 255 + 0.5f) << 16 | (uint32_t)(c.g * 255 + 0.5f) << 8 | (uint32_t)(c.b * 255 + 0.5f);
  };
  struct Case { int selected; int unread[2]; };
  const Case cases[] = {{0, {0, 4}}, {1, {2, 0}}, {0, {0, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selected);
    play.overlay.selected = c.selected;
    rami->unread = c.unread[0];
    pelle->unread = c.unread[1];
    run.harness.frame(draw);
    TextRecording t;
    skinRecordStart();
    run.harness.frame(draw);
    skinRecordStop();
    if (c.unread[1]) run.harness.savePng("overlay-user-rows.png");
    uint32_t accent = rgb(uiColors()->accent), highlight = rgb(uiColors()->highlight);
    Font *nameFace = uiFace(run.harness.ctx, UI_FACE_SECTION), *infoFace = uiFace(run.harness.ctx, UI_FACE_SMALL);
    ASSERT_NE(nameFace, infoFace);
    const char *names[3] = {run.l->account.displayName, "Retro Rami", "Pelle Poissa"};
    for (int row = 0; row < 3; row++) {
      float y = 140 + 56.0f * row;
      EXPECT_GT(count(highlight, 80, y + 10, 32, 32), 10) << "the initial of row " << row;
      bool badge = row > 0 && c.unread[row - 1] > 0;
      EXPECT_EQ(count(accent, 70 + area - 38, y + 13, 28, 26) > 40, badge) << "the badge of row " << row;
      // The selected guest's row (the player's own is never selected) wears the row skin, selected.
      int skins = 0;
      for (const SkinCall &k : skinCalls())
        if (k.name == "vq_row" && k.rect.y == y) skins += (k.state & CONTROL_SELECTED) != 0 ? 1 : 100;
      EXPECT_EQ(skins, row == c.selected + 1 ? 1 : 0) << "the row skin of row " << row;
      // The name in the name face, the role under it in the info face.
      const char *role = row == 0 ? "Isäntä" : "Vieras";
      int nameRuns = 0, roleRuns = 0;
      for (const TextRun &r : t.shown(run.harness.ctx)) {
        if (r.x < 70 || r.x > 70 + 272 || r.y < y || r.y > y + 52) continue;
        if (r.text == names[row]) {
          nameRuns++;
          EXPECT_NEAR(r.w, fontTextWidth(nameFace, names[row]), 0.5f) << names[row];
        } else if (r.text == role) {
          roleRuns++;
          EXPECT_NEAR(r.w, fontTextWidth(infoFace, role), 0.5f) << role << " of row " << row;
        }
      }
      EXPECT_EQ(nameRuns, 1) << "the name of row " << row;
      EXPECT_EQ(roleRuns, 1) << "the role of row " << row;
    }
  }
  // A hovered row wears the row skin too, hovered.
  run.harness.pointer(100, 140 + 56 * 2 + 26, 0);
  run.harness.frame(draw);
  skinRecordStart();
  run.harness.frame(draw);
  skinRecordStop();
  int hovered = 0;
  for (const SkinCall &k : skinCalls()) hovered += k.name == "vq_row" && k.rect.y == 140 + 56 * 2 && (k.state & CONTROL_HOVERED);
  EXPECT_EQ(hovered, 1);
  // Over the close button, after the tooltip's delay.
  run.harness.pointer(50 + 900 - 36, 32 + 32, 0);
  for (int i = 0; i < 40; i++) run.harness.frame(draw);
  EXPECT_STREQ(run.harness.ctx->tooltipText, "Sulje");
  run.harness.pointerRelease();
}

}  // namespace
