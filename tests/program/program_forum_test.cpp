// The forum of the real program against the demo hub: the boards of the sync, a thread's pages,
// a reply typed into the reply box and sent, a draft that outlives a restart, and the new-topic
// form's title limit.
#include <gtest/gtest.h>

#include "program_kit.h"

namespace {

// The last page of a thread as the hub serves it.
std::string hubThreadEnd(int port, int thread) {
  std::string out;
  hubCall(port, HTTP_GET, "/wp-json/kvt/v1/launcher/thread/" + std::to_string(thread) + "?page=1000000", "", &out);
  return out;
}

}  // namespace

// The lower half of a 1440 x 900 window: where a page scrolled to its end shows its lower pager.
const RECT kLowerHalf = {0, 450, 1440, 900};

TEST(ProgramForum, BoardsThreadReplyDraftAndTopicLimit) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  ProgramRun run;
  ASSERT_TRUE(run.startShown(root)) << root.log();
  Input in = run.input();
  ASSERT_TRUE(programSignInDemo(in, root)) << root.log();
  ASSERT_TRUE(root.waitLog("catalog: 14 games", 15000)) << root.log();
  in.tap('4', VK_CONTROL);
  shot("forum-boards");
  ASSERT_TRUE(in.clickLabel("Moninpeli toimii hienosti"));  // 40 messages
  ASSERT_TRUE(in.waitLabel("pagenext"));
  shot("thread-page-1");
  in.wheelDown(500, 500, 60, 10, 0);
  ASSERT_TRUE(in.clickLabel(LabelQuery("pagenext", kLowerHalf)));  // the lower pager's next button
  EXPECT_TRUE(root.waitFor("the hub's request for page 2", 10000, [&] { return hub.saw("page=2"); }));
  shot("thread-page-2");
  in.tap(VK_HOME);
  in.wheelDown(500, 500, 60, 10, 0);
  ASSERT_TRUE(in.waitLabel(LabelQuery("pagenext", kLowerHalf)));
  shot("thread-page-2-end");
  ASSERT_TRUE(in.clickLabel(LabelQuery("Vastaa", -1)));  // on #39 (Retro Rami), the page's last post
  shot("reply-to");
  ASSERT_TRUE(in.clickLabel("textarea"));  // the reply box
  in.typeUtf8("väärin");
  in.tap('A', VK_CONTROL);
  const char *reply = "Hei Rami, äänet toimivat \xF0\x9F\x98\x80";
  in.typeUtf8(reply);
  in.tap('Z', VK_CONTROL);
  shot("reply-undone");
  in.tap('Y', VK_CONTROL);
  shot("reply-typed");
  ASSERT_TRUE(in.clickLabel("Lähetä"));
  EXPECT_TRUE(root.waitFor("the reply at the end of thread 302", 10000,
                           [&] { return hubThreadEnd(hub.port, 302).find(reply) != std::string::npos; }));
  shot("reply-sent");
  std::string end = hubThreadEnd(hub.port, 302);
  EXPECT_NE(end.find("toimivat \xF0\x9F\x98\x80\", \"quote\": {\"author\": \"Retro Rami\""), std::string::npos) << end;
  // A reply begun in another thread outlives a page change, the end of the run and a restart.
  in.tap('4', VK_CONTROL);
  ASSERT_TRUE(in.clickLabel("Kuun kaivos: tallennukset katoavat"));
  shot("draft-thread");
  const char *draft = "Kesken j\xC3\xA4i, jatkan huomenna";
  ASSERT_TRUE(in.clickLabel("textarea"));
  in.typeUtf8(draft);
  in.tap('1', VK_CONTROL);
  shot("draft-left");
  EXPECT_EQ(run.close(), 0);
  EXPECT_NE(testReadFile(root.config() + "/kvt-morvi/drafts-42").find(draft), std::string::npos);
  ProgramRun again;
  ASSERT_TRUE(programStartSynced(again, root)) << root.log();
  Input in2 = again.input();
  ASSERT_TRUE(in2.waitLabel("avatar"));
  in2.tap('4', VK_CONTROL);
  shot("drafts-listed");
  ASSERT_TRUE(in2.clickLabel("Jatka"));
  ASSERT_TRUE(in2.waitLabel("textarea"));
  shot("draft-restored");
  // The new-topic form refuses a 201-character title and sends nothing.
  in2.tap('4', VK_CONTROL);
  ASSERT_TRUE(in2.clickLabel("Aloita keskustelu"));
  shot("topic-form");
  ASSERT_TRUE(in2.clickLabel("Pelikeskustelu"));  // the topic's type
  in2.tap(VK_DOWN);
  in2.tap(VK_RETURN);
  ASSERT_TRUE(in2.clickLabel("Kirjoita otsikko"));
  std::string title(200, 'a');
  title += "\xC3\xA4";  // 201 characters in 202 bytes
  in2.typeUtf8(title.c_str());
  ASSERT_TRUE(in2.clickLabel("textarea"));
  in2.typeUtf8("Palautetta launcherista.");
  ASSERT_TRUE(in2.clickLabel("Lähetä"));
  shot("topic-refused");
  const std::string board = "\"path\": \"/wp-json/kvt/v1/launcher/forum/kvt-morvi/threads\"";
  EXPECT_FALSE(hub.saw("\"method\": \"POST\", " + board));
  ASSERT_TRUE(in2.clickLabel("Kirjoita otsikko"));
  in2.tap(VK_END);
  in2.tap(VK_BACK);  // 200 characters are sent
  ASSERT_TRUE(in2.clickLabel("Lähetä"));
  EXPECT_TRUE(root.waitFor("the hub's request for the new topic", 10000,
                           [&] { return hub.saw("\"method\": \"POST\", " + board); }));
  // The boards are asked for again after the posts the hub took, without waiting for the sync.
  EXPECT_TRUE(root.waitFor("the hub's request for the forum's threads", 10000,
                           [&] { return hub.saw("\"method\": \"GET\", " + board); }));
  shot("topic-created");
  // The game page's discussion rows open their thread; "Aloita keskustelu" opens the form for the game.
  ASSERT_TRUE(programSearchHome(in2, "kuun kaivos"));
  in2.wheelDown(700, 600, 40, 10, 0);
  shot("game-discussion");
  ASSERT_TRUE(in2.clickLabel("Pitkä ketju"));
  EXPECT_TRUE(root.waitFor("the hub's request for thread 1002", 10000, [&] { return hub.saw("thread/1002"); }));
  shot("game-thread");
  in2.tap(VK_LEFT, VK_MENU);
  ASSERT_TRUE(in2.waitLabel("gear"));
  in2.wheelDown(700, 600, 40, 10, 0);
  ASSERT_TRUE(in2.clickLabel("Aloita keskustelu"));
  ASSERT_TRUE(in2.waitLabel("Kirjoita otsikko"));
  shot("game-new-topic");
  // The game search lists its matches over the form; Enter picks the highlighted one.
  ASSERT_TRUE(in2.clickLabel("Hae peliä"));
  in2.type("tunnel");
  shot("game-search");
  in2.tap(VK_RETURN);
  in2.type("Tunnelin kartta");  // the title box has the focus after a pick
  shot("game-picked");
  EXPECT_TRUE(root.waitFor("the thread's saved draft", 8000, [&] {
    return testReadFile(root.config() + "/kvt-morvi/drafts-42").find("T 110 15 ") != std::string::npos;
  })) << testReadFile(root.config() + "/kvt-morvi/drafts-42");
  EXPECT_EQ(again.close(), 0);
}

// The clipboard's text as UTF-8 ("" when it holds none).
static std::string clipboardText() {
  std::string out;
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t *w = (const wchar_t *)GlobalLock(h)) {
      int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
      if (n > 1) {
        out.resize(n - 1);
        WideCharToMultiByte(CP_UTF8, 0, w, -1, &out[0], n, nullptr, nullptr);
      }
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

TEST(ProgramForum, ProfilePageRemovesAnOwnCommentAndAnAuthorOpensTheirWindow) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  root.saveAccount(kDemoAccount);
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  Input in = run.input();
  ASSERT_TRUE(in.waitLabel("avatar"));
  in.tap('5', VK_CONTROL);
  shot("profile-page");
  // The own page's build box copies "KVT Morvi <build>".
  ASSERT_TRUE(in.clickLabel("version"));
  std::string copied;
  EXPECT_TRUE(root.waitFor("the build text on the clipboard", 5000, [&] {
    return (copied = clipboardText()).rfind("KVT Morvi ", 0) == 0;
  })) << copied;
  EXPECT_EQ(copied, "KVT Morvi " KVT_VERSION_TEXT);  // the build's version and commit
  shot("profile-build-copied");
  ASSERT_TRUE(in.clickLabel("remove"));  // "Poista" on the administrator's comment; Retro Rami's has none
  auto own = [&] {
    std::string out;
    hubCall(hub.port, HTTP_GET, "/wp-json/kvt/v1/launcher/profile/42", "", &out);
    return out;
  };
  EXPECT_TRUE(root.waitFor("the comment removed from the profile", 10000, [&] {
    return own().find("Tervetuloa mukaan") == std::string::npos;
  })) << own();
  EXPECT_NE(own().find("Moninpeli-ilta"), std::string::npos);
  // Retro Rami's comment, now first, offers no "Poista".
  EXPECT_TRUE(in.waitNoLabel("remove"));
  shot("profile-comment-removed");
  EXPECT_FALSE(hub.saw("comment/502"));
  // A post's author opens the profile window titled with that user's name.
  in.tap('4', VK_CONTROL);
  ASSERT_TRUE(in.clickLabel("Moninpeli toimii hienosti"));
  ASSERT_TRUE(in.clickLabel("author"));  // its first post's author, Retro Rami
  HWND window = nullptr;
  EXPECT_TRUE(root.waitFor("the profile window of Retro Rami", 10000,
                           [&] { return (window = programWindow(run.pi.dwProcessId, "Retro Rami")) != nullptr; }));
  shot("profile-window");
  EXPECT_TRUE(hub.saw("profile/901"));
  EXPECT_EQ(run.close(), 0);
}
