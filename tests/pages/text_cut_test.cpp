// Text limits of the program: every text box takes its text's whole maximum (the terminator
// aside), and the pages' cutting helpers and the texts read from the hub never end inside a
// character.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/textbox.h"
#include "core/arena.h"
#include "core/string_util.h"
#include "launcher/forum_data.h"
#include "launcher/json.h"
#include "launcher/profile.h"
#include "net/chat.h"
#include "pages/chat_window.h"
#include "pages/editors.h"
#include "pages/forum_page.h"
#include "pages/forum_ui.h"
#include "pages/home.h"
#include "pages/home_page.h"
#include "pages/profile_page.h"
#include "pages/selaa.h"
#include "pages/selaa_page.h"
#include "pages/signin.h"
#include "pages/term_picker.h"
#include "pages/ui.h"
#include "runner/play.h"
#include "catalog_builder.h"
#include "page_fixture.h"
#include "ui_harness.h"
#include "utf8_cases.h"

namespace {

// Types into a focused box over a buffer of `size` bytes that holds `before`; the text after.
std::string typeInto(UiHarness &h, size_t size, const std::string &before, const char *typed) {
  std::vector<char> buf(size, 0);
  memcpy(buf.data(), before.data(), before.size());
  TextBoxState st = {};
  st.anchor = st.selEnd = -1;
  auto run = [&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    textBoxHint(ctx, &st, buf.data(), (int)size, 300, "hint");
  };
  h.ctx->focusId = contextIdFromPointer(&st);
  h.frame(run);
  st.caret = (int32_t)before.size();
  h.type(typed);
  h.frame(run);
  return std::string(buf.data());
}

// The box itself over a buffer of limit + 1 bytes: it takes the limit whole, and a letter that does
// not fit whole in the last bytes is left out.
TEST(TextLimits, ABoxTakesItsWholeLimitOnCharacterBoundaries) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 120, "text limits"));
  h.pointer(-100, -100, 0);
  for (size_t limit : {7u, 95u, 127u, 255u, 500u, 1023u}) {
    const std::string almost(limit - 1, 'a');
    EXPECT_EQ(typeInto(h, limit + 1, almost, "xy"), almost + "x") << limit;
    EXPECT_EQ(typeInto(h, limit + 1, almost, "\xC3\xA4"), almost) << limit;
    const std::string room2(limit - 2, 'a');
    EXPECT_EQ(typeInto(h, limit + 1, room2, "\xC3\xA4!"), room2 + "\xC3\xA4") << limit;
  }
}

// The pages' own boxes, each drawn by its page: one short of the text's maximum, typing "xy" there
// adds the x only, so the page hands its box the whole maximum (the terminator aside) and no more.
// The chat window's and the overlay's boxes are typed into by the chat tests, the start rows' by
// the editors' tests.
TEST(TextLimits, EveryBoxTakesItsWholeLimit) {
  Launcher *l = &g_launcher;
  UiHarness h;
  PagesWindow window(h, l, 1200, 800, "text limits");
  ASSERT_TRUE(window.ok);
  l->account.administrator = 1;  // the players editor is an administrator's
  CatalogBuilder cb;
  cb.game(101, "Kuun kaivos");
  cb.term(TERM_GENRES, "Toiminta", {0}, 77);
  l->catalog = *cb.live();
  PageState *ps = pagesOf(l);
  ForumState *f = &l->forum;
  f->text = ForumTextHooks{forumModelGet, forumModelSet};
  static EditorsState editors;
  memset(&editors, 0, sizeof editors);
  const Rect all = {0, 0, 1200, 800};
  struct Box {
    const char *box;
    size_t limit;
    TextBoxState *state;
    char *buffer;
    size_t bufferSize;
    std::function<void(Context *)> draw;  // the page's part that holds the box
  };
  auto signIn = [&](int mode) {
    return [&, mode](Context *ctx) {
      ps->signIn.mode = mode;
      signInPanelDraw(ctx, l, &ps->signIn);
    };
  };
  const Box boxes[] = {
      {"home search", 95, &ps->home.search, ps->home.rows.searchText, sizeof ps->home.rows.searchText,
       [&](Context *ctx) { homeDraw(ctx, l, &ps->home, &all); }},
      {"browse member search", 95, &ps->selaa.memberBox, ps->selaa.state.memberSearch,
       sizeof ps->selaa.state.memberSearch,
       [&](Context *ctx) {
         if (ps->selaa.state.mode != 1) selaaPageOpen(&ps->selaa, TERM_GENRES, 0);
         ps->selaa.state.memberList = 1;  // an administrator's member editing of the genre
         selaaDraw(ctx, l, &ps->selaa, &ps->picker, &all);
       }},
      {"term picker", 95, &ps->picker.box, ps->picker.text, sizeof ps->picker.text,
       [&](Context *ctx) { termPickerStrip(ctx, l, &ps->picker, 1, 1, nullptr, 20, 20, 400); }},
      {"forum search", 127, &ps->forum.searchBox, ps->forum.search, sizeof ps->forum.search,
       [&](Context *ctx) { forumDiscussionsDraw(ctx, l, &ps->forum, 20, 20, 800); }},
      {"forum game search", 127, &ps->forum.gameBox, ps->forum.gameSearch, sizeof ps->forum.gameSearch,
       [&](Context *ctx) { forumTopicFormDraw(ctx, l, &ps->forum, &all); }},
      {"forum topic title", 1023, &ps->forum.titleBox, f->topicTitle, sizeof f->topicTitle,
       [&](Context *ctx) { forumTopicFormDraw(ctx, l, &ps->forum, &all); }},
      {"sign-in user name", 127, &ps->signIn.usernameBox, ps->signIn.username, sizeof ps->signIn.username, signIn(0)},
      {"sign-in password", 255, &ps->signIn.passwordBox, ps->signIn.password, sizeof ps->signIn.password, signIn(0)},
      {"sign-in name", 127, &ps->signIn.nameBox, ps->signIn.name, sizeof ps->signIn.name, signIn(1)},
      {"sign-in e-mail", 255, &ps->signIn.emailBox, ps->signIn.email, sizeof ps->signIn.email, signIn(1)},
      {"players minimum", 7, &editors.players.minBox, editors.players.min, sizeof editors.players.min,
       [&](Context *ctx) { playersEditorDraw(ctx, l, &editors, 0, 20, 20, 600); }},
      {"players maximum", 7, &editors.players.maxBox, editors.players.max, sizeof editors.players.max,
       [&](Context *ctx) { playersEditorDraw(ctx, l, &editors, 0, 20, 20, 600); }},
  };
  h.pointer(-100, -100, 0);
  for (const Box &b : boxes) {
    SCOPED_TRACE(b.box);
    ASSERT_GE(b.bufferSize, b.limit + 1) << "room for the test's text";
    auto frame = [&] {
      h.frame([&](Context *ctx) {
        uiColorsLoad(ctx);
        uiFontsGet(ctx);
        b.draw(ctx);
      });
    };
    EXPECT_EQ(pagesTypeAtLimit(h.ctx, b.state, b.buffer, b.limit, frame, [&](const char *t) { h.type(t); }),
              std::string(b.limit - 1, 'a') + "x");
  }
  h.savePng("text-limits-last-box.png");
  forumModelsFree(f);
}

TEST(TextLimits, PageHelpersCutOnACharacterBoundary) {
  for (const Utf8CutCase &t : utf8CutCases()) {
    for (size_t limit = 0; limit <= t.text.size(); limit++) {
      const std::string want = t.text.substr(0, utf8CutWholeLength(t, limit));
      char buf[64];
      // uiCutUtf8 on the whole text, and on a text a byte cut already shortened.
      strCopy(buf, t.text.c_str(), sizeof buf);
      uiCutUtf8(buf, limit);
      EXPECT_EQ(std::string(buf), want) << t.name << " uiCutUtf8 " << limit;
      memcpy(buf, t.text.data(), limit);
      buf[limit] = 0;
      uiCutUtf8(buf, limit);
      EXPECT_EQ(std::string(buf), want) << t.name << " uiCutUtf8 after a byte cut " << limit;
      uiFormatText(buf, limit + 1, "%s", t.text.c_str());
      EXPECT_EQ(std::string(buf), want) << t.name << " uiFormatText " << limit;
      forumCleanText(t.text.c_str(), buf, limit + 1, 0);
      EXPECT_EQ(std::string(buf), want) << t.name << " forumCleanText " << limit;
    }
  }
}

// A long "äöä…" story, traits and comment from the hub fill their fields and end on whole letters.
TEST(TextLimits, ProfileTextsFromTheHubEndOnWholeLetters) {
  std::string letters;
  while (letters.size() < 6000) letters += "\xC3\xA4\xC3\xB6";
  const std::string odd = "x" + letters;  // the cut falls inside a letter either way
  for (const std::string &text : {letters, odd}) {
    std::string body = "{\"name\":\"" + text + "\",\"story\":\"" + text + "\",\"traits\":\"" + text +
                       "\",\"comments\":[{\"id\":1,\"author\":\"" + text + "\",\"text\":\"" + text + "\"}]}";
    Arena *arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    const JsonValue *root = jsonParse(arena, body.c_str(), body.size(), error);
    ASSERT_TRUE(root) << error;
    static ProfileState s;
    memset(&s, 0, sizeof s);
    profileParse(&s, root);
    const Profile *p = &s.profile;
    const struct {
      const char *field;
      const char *value;
      size_t size;
    } fields[] = {
        {"name", p->name, sizeof p->name},
        {"story", p->story, sizeof p->story},
        {"traits", p->traits, sizeof p->traits},
        {"comment author", p->comments[0].author, sizeof p->comments[0].author},
        {"comment text", p->comments[0].text, sizeof p->comments[0].text},
    };
    for (const auto &f : fields) {
      size_t n = strlen(f.value);
      EXPECT_GE(n + 2, f.size - 1) << f.field << ": the field is filled up to its last whole letter";
      EXPECT_EQ(utf8WholeLength(f.value, n), n) << f.field << " ends inside a letter";
      EXPECT_EQ(0, memcmp(f.value, text.data(), n)) << f.field;
    }
    arenaFree(arena);
  }
}

// The profile drawn with a story, traits and a comment longer than their fields: the picture ends
// each on whole letters (look at "profile-long-story.png").
TEST(TextLimits, ProfileWithALongStoryDraws) {
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  ASSERT_TRUE(pagesLauncherStart(l));
  UiHarness h;
  ASSERT_TRUE(h.open(1000, 900, "profile"));
  char oldDir[1024] = "";
  GetCurrentDirectoryA(sizeof oldDir, oldDir);
  SetCurrentDirectoryA(binDir().c_str());
  pagesVelvetTheme(h);
  l->main = h.ctx;
  pagesSignInDemo(l);
  std::string words;
  while (words.size() < 5000) words += "\xC3\xA4\xC3\xB6\xC3\xA4 \xC3\xB6\xC3\xA4\xC3\xB6\xC3\xB6 ";
  std::string body = "{\"name\":\"P\xC3\xA4ivi\",\"login\":\"paivi\",\"level\":3,\"xp\":40,\"xp_next\":100,\"story\":\"x" +
                     words + "\",\"traits\":\"" + words + "\",\"comments\":[{\"id\":1,\"author\":\"Rami\",\"text\":\"" + words + "\"}]}";
  Arena *arena = arenaCreate(0);
  char error[JSON_ERROR_MAX];
  const JsonValue *root = jsonParse(arena, body.c_str(), body.size(), error);
  ASSERT_TRUE(root) << error;
  static ProfileState s;
  memset(&s, 0, sizeof s);
  profileParse(&s, root);
  s.state = PROFILE_READY;
  s.userId = 901;
  ScrollArea scroll = {};
  auto draw = [&](Context *ctx) {
    uiColorsLoad(ctx);
    uiFontsGet(ctx);
    Rect all = {0, 0, contextLogicalWidth(ctx), contextLogicalHeight(ctx)};
    profileDraw(ctx, l, &s, &scroll, 0, 16, &all);
  };
  h.frame(draw);
  // The end of the story in view.
  scroll.offset = 450;
  h.frame(draw);
  h.frame(draw);
  h.savePng("profile-long-story.png");
  EXPECT_EQ(utf8WholeLength(s.profile.story, strlen(s.profile.story)), strlen(s.profile.story));
  arenaFree(arena);
  httpClose(s.fetch);
  launcherClockSet(nullptr);
  h.close();
  l->main = nullptr;
  pagesFree(l);
  UiFontTable *t = uiFontTable();
  while (t->count > 0) uiFontsRemove(t->sets[t->count - 1].window);
  SetCurrentDirectoryA(oldDir);
  free(l);
}

}  // namespace
