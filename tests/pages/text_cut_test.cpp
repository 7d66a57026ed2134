// Text limits of the program: every text box takes its text's whole maximum (the terminator
// aside), and the pages' cutting helpers and the texts read from the hub never end inside a
// character.
#include <gtest/gtest.h>
#include <string.h>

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
#include "pages/profile_page.h"
#include "pages/selaa.h"
#include "pages/signin.h"
#include "pages/term_picker.h"
#include "pages/ui.h"
#include "runner/play.h"
#include "page_fixture.h"
#include "ui_harness.h"
#include "utf8_cases.h"

namespace {

// The boxes of the program: the buffer their owner passes and the text's stated maximum.
struct BoxLimit {
  const char *box;
  size_t bufferSize;
  size_t limit;
};

const BoxLimit kBoxes[] = {
    {"chat window compose", sizeof(ChatWindow::compose), 500},
    {"chat window user search", sizeof(ChatWindow::search), 95},
    {"overlay compose", sizeof(OverlayState::compose), 500},
    {"home search", sizeof(HomeRows::searchText), 95},
    {"browse member search", sizeof(SelaaState::memberSearch), 95},
    {"term picker", sizeof(TermPicker::text), 95},
    {"forum search", sizeof(ForumPage::search), 127},
    {"forum game search", sizeof(ForumPage::gameSearch), 127},
    {"forum topic title", sizeof(ForumState::topicTitle), 1023},
    {"sign-in user name", sizeof(SignInForm::username), 127},
    {"sign-in name", sizeof(SignInForm::name), 127},
    {"sign-in e-mail", sizeof(SignInForm::email), 255},
    {"sign-in password", sizeof(SignInForm::password), 255},
    {"start row parameters", sizeof(StartRow::arguments), 127},
    {"start row caption", sizeof(StartRow::label), 127},
    {"players minimum", sizeof(PlayersEditor::min), 7},
};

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

TEST(TextLimits, EveryBoxTakesItsWholeLimit) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 120, "text limits"));
  h.pointer(-100, -100, 0);
  for (const BoxLimit &b : kBoxes) {
    ASSERT_EQ(b.bufferSize, b.limit + 1) << b.box << ": the buffer holds the limit and the terminator";
    const std::string almost(b.limit - 1, 'a');
    EXPECT_EQ(typeInto(h, b.bufferSize, almost, "xy"), almost + "x") << b.box;
    // A two-byte letter in the last byte's place does not fit whole and is left out.
    EXPECT_EQ(typeInto(h, b.bufferSize, almost, "\xC3\xA4"), almost) << b.box;
    if (b.limit >= 2) {
      const std::string room2(b.limit - 2, 'a');
      EXPECT_EQ(typeInto(h, b.bufferSize, room2, "\xC3\xA4!"), room2 + "\xC3\xA4") << b.box;
    }
  }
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
