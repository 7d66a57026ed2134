// The forum views' rules: post numbers, the form and reply checks, length counters, relative
// dates, hub texts, links, the message layout rows and the reply box passing between threads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <map>
#include <string>

#include "launcher/drafts.h"
#include "launcher/forum_data.h"
#include "catalog_builder.h"
#include "page_fixture.h"
#include "pages/forum_page.h"
#include "pages/forum_ui.h"
#include "pages/profile_page.h"
#include "pages/thread_view.h"
#include "text_recorder.h"
#include "ui_harness.h"

namespace {

TEST(ForumView, PostNumbersTakeThePageInsideItsRange) {
  struct Case { int index, page, pages, number; };
  const Case cases[] = {
      {0, 1, 1, 0},   {29, 1, 2, 29},       {0, 3, 5, 60},  {29, 3, 5, 89},
      {5, 1000000, 2, 35},                  // the last page asked for, numbered as page 2
      {0, 2147483647, 2, 30},               // a saturated page from the hub
      {29, 2147483647, 2147483647, 2147483647},  // the sum would pass int32
      {0, 0, 0, 0},   {3, -7, 4, 3},
  };
  for (const Case &c : cases)
    EXPECT_EQ(forumPostNumber(c.index, c.page, c.pages), c.number) << c.index << " " << c.page << " " << c.pages;
}

TEST(ForumView, TopicAndReplyChecksStopAtTheFirstFailure) {
  std::string a200(200, 'a'), a201(201, 'a'), t10000(10000, 'x'), t10001(10001, 'x');
  std::string umlauts200;
  for (int i = 0; i < 200; i++) umlauts200 += "\xC3\xA4";  // 200 characters in 400 bytes
  struct Case { int signedIn, launcher, game; std::string title, content; const char *error; };
  const Case cases[] = {
      {1, 1, 0, a200, "ok", ""},
      {1, 1, 0, umlauts200, "ok", ""},
      {1, 1, 0, a201, "ok", "Otsikko on liian pitkä. Enintään 200 merkkiä."},
      {1, 1, 0, "   \t ", t10000, "Kirjoita ensin otsikko."},
      {1, 0, 0, "", "", "Valitse peli."},
      {1, 0, 1, "Peli", " \n ", "Kirjoita ensin viesti."},
      {1, 0, 1, "Peli", t10000, ""},
      {1, 0, 1, "Peli", t10001, "Viesti on liian pitkä. Enintään 10000 merkkiä."},
      {0, 1, 0, "Otsikko", "Viesti", "Kirjaudu sisään aloittaaksesi keskustelun."},
  };
  for (const Case &c : cases) {
    char error[160];
    forumTopicCheck(c.signedIn, c.launcher, c.game, c.title.c_str(), c.content.c_str(), error, sizeof error);
    EXPECT_STREQ(error, c.error) << c.title.substr(0, 20) << " / " << c.content.size();
  }
  // A reply longer than the limit is refused with the same kind of text; an exact one is sent.
  struct Reply { std::string text; const char *error; };
  const Reply replies[] = {
      {t10000, ""}, {t10001, "Viesti on liian pitkä. Enintään 10000 merkkiä."}, {"\n\n  ", "Kirjoita ensin viesti."},
      {"Hei \xF0\x9F\x98\x80", ""},
  };
  for (const Reply &r : replies) {
    char error[160];
    forumBodyCheck(r.text.c_str(), error, sizeof error);
    EXPECT_STREQ(error, r.error) << r.text.size();
  }
}

TEST(ForumView, LengthCountersShowPastFourFifthsAndWarnPastTheLimit) {
  struct Case { int count, limit, state; };
  const Case cases[] = {{0, 200, 0},     {160, 200, 0},     {161, 200, 1},     {200, 200, 1},  {201, 200, 2},
                        {8000, 10000, 0}, {8001, 10000, 1}, {10001, 10000, 2}};
  for (const Case &c : cases) EXPECT_EQ(forumLengthState(c.count, c.limit), c.state) << c.count << "/" << c.limit;
  EXPECT_EQ(forumCharCount("ääkköset"), 8);
  EXPECT_EQ(forumCharCount("\xF0\x9F\x98\x80"), 1);
}

int64_t localTime(int year, int month, int day, int hour, int minute) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return (int64_t)mktime(&t);
}

TEST(ForumView, DatesAreTodayYesterdayThisYearOrWithTheYear) {
  struct Case { int64_t t, now; const char *text; };
  int64_t noon = localTime(2026, 6, 15, 12, 0);
  const Case cases[] = {
      {0, noon, ""},
      {localTime(2026, 6, 15, 8, 5), noon, "Tänään 8:05"},
      {localTime(2026, 6, 14, 23, 59), noon, "Eilen 23:59"},
      {localTime(2026, 6, 14, 13, 0), noon, "Eilen 13:00"},  // 23 hours ago, yesterday's date
      {localTime(2026, 1, 1, 0, 5), localTime(2026, 1, 2, 12, 0), "Eilen 0:05"},
      {localTime(2026, 3, 5, 14, 7), noon, "5.3. 14:07"},
      {localTime(2024, 3, 5, 14, 7), noon, "5.3.2024"},
  };
  for (const Case &c : cases) {
    char text[48];
    forumDateTextAt(c.t, c.now, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(ForumView, HubTextsAreCutAtCharactersAndLoseTheirControlBytes) {
  struct Case { const char *in; size_t size; int keepLines; const char *out; };
  const Case cases[] = {
      {"Nimi\x1b[31m", 64, 0, "Nimi [31m"},
      {"a\nb\tc\x7f", 64, 0, "a b c "},
      {"a\nb", 64, 1, "a\nb"},
      {"a\xC3\xA4\xC3\xA4", 4, 0, "a\xC3\xA4"},   // the second ä does not fit whole
      {"a\xC3\xA4", 3, 0, "a"},
      {"ab\xC3", 64, 0, "ab"},                    // a buffer cut inside a character
      {"\xF0\x9F\x98", 64, 0, ""},
      {nullptr, 8, 0, ""},
  };
  for (const Case &c : cases) {
    char out[64];
    forumCleanText(c.in, out, c.size, c.keepLines);
    EXPECT_STREQ(out, c.out) << (c.in ? c.in : "(null)");
  }
}

TEST(ForumView, LinksNeedAScheme9BytesAndLoseTrailingPunctuation) {
  struct Case { const char *word; const char *target; };
  const Case cases[] = {
      {"www.example.fi.", "https://www.example.fi"},
      {"https://hub.fi/a),", "https://hub.fi/a"},
      {"http://a", nullptr},          // 8 bytes
      {"http://ab", "http://ab"},
      {"www.a!?", nullptr},
      {"ftp://example.fi", nullptr},
      {"sana", nullptr},
  };
  for (const Case &c : cases) {
    char out[600];
    int link = forumLinkTarget(c.word, strlen(c.word), out, sizeof out);
    EXPECT_EQ(link, c.target != nullptr) << c.word;
    if (c.target) EXPECT_STREQ(out, c.target) << c.word;
  }
}

struct ForumLayoutTest : ::testing::Test {
  UiHarness h;
  Font *body = nullptr;
  void SetUp() override {
    ASSERT_TRUE(h.open(640, 480, "forum view"));
    pagesVelvetTheme(h);
    uiFontsGet(h.ctx);
    h.frame([&](Context *ctx) { body = uiFace(ctx, UI_FACE_BODY); });
    ASSERT_NE(body, nullptr);
  }
  void TearDown() override {
    uiFontsRemove(h.ctx);
    h.close();
  }
};

TEST_F(ForumLayoutTest, MessageRowsGapsAndPostHeights) {
  float pitch = fontLinePitch(body), gap = 0.6f * pitch;
  std::string longWord(700, 'x');
  struct Case { const char *text; float width; float height; };
  const Case cases[] = {
      {"", 400, 0},
      {"yksi", 400, pitch},
      {"\n\n\n  yksi", 400, pitch},                 // empty lines at the start add nothing
      {"yksi\n\n\n\nkaksi", 400, 2 * pitch + gap},  // several empty lines: one gap
      {"yksi\nkaksi", 400, 2 * pitch},
      {"yksi   \n \t \nkaksi\n", 400, 2 * pitch + gap},
      {longWord.c_str(), 400, pitch},               // cut to the width, one row
  };
  for (const Case &c : cases) EXPECT_FLOAT_EQ(forumMessageText(nullptr, body, c.text, 0, 0, c.width, 0), c.height) << c.text;
  // Words wrap: as many rows as the width holds.
  float word = fontTextWidth(body, "sana"), space = fontTextWidth(body, " ");
  EXPECT_FLOAT_EQ(forumMessageText(nullptr, body, "sana sana sana sana", 0, 0, 2 * word + space + 1, 0), 2 * pitch);
  // A post card: the text, at least one line, plus 70, or 100 with a quote.
  ForumPost post = {};
  post.content = "";
  post.quoteExcerpt = "";
  EXPECT_FLOAT_EQ(forumPostHeight(body, &post, 400), pitch + 70);
  post.content = "yksi\n\nkaksi";
  post.quoteExcerpt = "lainaus";
  EXPECT_FLOAT_EQ(forumPostHeight(body, &post, 400), 2 * pitch + gap + 100);
}

// The reply box's text through stand-in hooks: a map from the model's address to its text.
std::map<void *, std::string> g_texts;
char *textGet(void *model, size_t *length) {
  const std::string &t = g_texts[model];
  *length = t.size();
  return strdup(t.c_str());
}
void textSet(void *model, const char *text) { g_texts[model] = text; }

TEST(ForumView, TheReplyBoxKeepsEachThreadsTextAsItsDraft) {
  ForumState *f = (ForumState *)calloc(1, sizeof(ForumState));
  int box = 0;
  f->text.get = textGet;
  f->text.set = textSet;
  f->replyModel = &box;
  forumReplyBoxTake(f, 11);
  g_texts[&box] = "A:n vastaus";
  f->replyTo = 1105;
  strcpy(f->replyAuthor, "Retro Rami");
  f->threadId = 11;
  strcpy(f->title, "Ketju A");
  forumReplyBoxTake(f, 22);  // to thread B: A's text becomes a draft, the box empties
  EXPECT_EQ(g_texts[&box], "");
  ASSERT_EQ(f->draftCount, 1);
  EXPECT_STREQ(f->drafts[0].title, "Ketju A");
  EXPECT_EQ(f->replyTo, 0);
  g_texts[&box] = "   \n";  // only white space: nothing kept for B
  forumReplyBoxTake(f, 11);  // back to A: its text, reply-to id and author return
  EXPECT_EQ(g_texts[&box], "A:n vastaus");
  EXPECT_EQ(f->replyTo, 1105);
  EXPECT_STREQ(f->replyAuthor, "Retro Rami");
  EXPECT_EQ(f->replyChars, 11);
  EXPECT_EQ(f->draftCount, 0);
  EXPECT_EQ(f->replyThread, 11);
  f->replyModel = nullptr;
  forumRelease(f);
  free(f);
}

TEST(ForumView, GameSearchFoldsLatinOneAndKeepsTheFirstSix) {
  EXPECT_TRUE(forumFoldedHas("Äänimaailma", "ääni"));
  EXPECT_TRUE(forumFoldedHas("kuun kaivos", "KAIV"));
  EXPECT_FALSE(forumFoldedHas("Kuun kaivos", "kaivot"));
  EXPECT_TRUE(forumFoldedHas("mitä tahansa", ""));
  CatalogBuilder cb;
  const char *titles[] = {"Pako 1", "Toinen", "Pako 2", "pako 3", "Pako 4", "Pako 5", "PAKO 6", "Pako 7"};
  for (int i = 0; i < 8; i++) cb.game(100 + i, titles[i]);
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  l->catalog = *cb.live();
  int32_t picks[FORUM_PICKS_MAX];
  ASSERT_EQ(forumGameMatches(l, "pako", picks), 6);
  const int32_t expected[FORUM_PICKS_MAX] = {0, 2, 3, 4, 5, 6};  // catalogue order, the seventh left out
  for (int i = 0; i < 6; i++) EXPECT_EQ(picks[i], expected[i]);
  EXPECT_EQ(forumGameMatches(l, "", picks), 0);
  free(l);
}

// Pixels of the theme's "warn" colour (#f0c430) in the window; the success green has none.
int warnPixels(const UiHarness &h, float w, float hgt) {
  int n = 0;
  for (float y = 0; y < hgt; y += 1)
    for (float x = 0; x < w; x += 1) {
      uint32_t p = h.pixel(x, y);
      int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      n += r > 200 && g > 160 && g < 215 && b < 90;
    }
  return n;
}

// How often text occurs in what a frame drew.
int drawnCount(const std::string &drawn, const char *text) {
  int n = 0;
  for (size_t at = drawn.find(text); at != std::string::npos; at = drawn.find(text, at + 1)) n++;
  return n;
}

// The forms' errors (the new topic, a thread's reply and a comment's removal on the profile page):
// drawn in the warning colour and once, none of it (colour or text) without the error; a check's
// error goes once the form no longer fails that check, a hub's error stays until the next send. The
// games board's game search is labelled with its field's name, not with the error that asks for it.
TEST(ForumView, FormErrorsShowAsWarningsAndGoWhenMended) {
  const float W = 1200, H = 1000;  // a thread's reply box whole under its placeholder cards
  Launcher *l = &g_launcher;
  UiHarness h;
  PagesWindow window(h, l, (int)W, (int)H, "topic form");
  ASSERT_TRUE(window.ok);
  CatalogBuilder cb;
  cb.game(101, "Kuun kaivos");
  l->catalog = *cb.live();
  ForumState *f = &l->forum;
  f->text = ForumTextHooks{forumModelGet, forumModelSet};
  ForumPage *page = &pagesOf(l)->forum;
  ProfileState *profile = (ProfileState *)calloc(1, sizeof(ProfileState));
  profile->state = PROFILE_READY;
  strcpy(profile->profile.name, "Pelle Poissa");
  profile->profile.commentCount = 1;
  ProfileComment &comment = profile->profile.comments[0];
  comment.id = 7;
  strcpy(comment.author, "Retro Rami");
  strcpy(comment.text, "Hyvä peli!");
  ScrollArea profileScroll = {};
  enum { TOPIC, REPLY, REMOVAL };
  struct Form {
    std::function<void(Context *, const Rect *)> draw;
    char *error;
    int32_t *checkFailed;
  };
  const Form forms[] = {
      {[&](Context *ctx, const Rect *all) { forumTopicFormDraw(ctx, l, page, all); }, f->topicError, &f->topicCheckFailed},
      {[&](Context *ctx, const Rect *all) { forumThreadDraw(ctx, l, &page->thread, all); }, f->replyError,
       &f->replyCheckFailed},
      {[&](Context *ctx, const Rect *all) { profileDraw(ctx, l, profile, &profileScroll, 0, 16, all); },
       profile->removalError, nullptr},
  };
  int form = TOPIC;
  auto frame = [&] {
    h.frame([&](Context *ctx) {
      uiColorsLoad(ctx);
      Rect all = {0, 0, W, H};
      forms[form].draw(ctx, &all);
    });
  };
  auto body = [&](const char *text) { f->text.set(f->topicModel, text); };
  auto reply = [&](const char *text) { f->text.set(f->replyModel, text); };
  // A new topic's fields; the error its check gives them (fromCheck) or a hub's.
  auto topic = [&](int launcher, int game, const char *title, const char *content) {
    return [=, &f, &body](int fromCheck, char *error, size_t size) {
      f->topicLauncher = launcher;
      f->topicGameId = game;
      strcpy(f->topicTitle, title);
      body(content);
      if (fromCheck) forumTopicCheck(1, launcher, game != 0, title, content, error, size);
    };
  };
  auto replying = [&](const char *text) {
    return [=, &reply](int fromCheck, char *error, size_t size) {
      reply(text);
      if (fromCheck) forumBodyCheck(text, error, size);
    };
  };
  auto nothing = [](int, char *, size_t) {};
  struct Case {
    const char *what;
    int form;
    std::function<void(int fromCheck, char *error, size_t size)> arrange;
    int fromCheck;               // 0: a hub's error text
    std::function<void()> mend;  // what the user changes next
    int stays;
  };
  const Case cases[] = {
      {"no game", TOPIC, topic(0, 0, "Otsikko", "Viesti"), 1, [&] { f->topicGameId = 101; }, 0},
      {"no title", TOPIC, topic(1, 0, "  ", "Viesti"), 1, [&] { strcpy(f->topicTitle, "Otsikko"); }, 0},
      {"no content", TOPIC, topic(1, 0, "Otsikko", " "), 1, [&] { body("Nyt on tekstiä"); }, 0},
      {"title fixed, content still empty", TOPIC, topic(1, 0, "", ""), 1, [&] { strcpy(f->topicTitle, "Otsikko"); }, 0},
      {"unrelated change", TOPIC, topic(0, 0, "Otsikko", "Viesti"), 1, [&] { strcpy(f->topicTitle, "Toinen"); }, 1},
      {"hub error", TOPIC, topic(1, 0, "Otsikko", "Viesti"), 0, [&] { strcpy(f->topicTitle, "Toinen"); }, 1},
      {"reply without text", REPLY, replying(" \n "), 1, [&] { reply("Nyt on vastaus"); }, 0},
      {"reply refused by the hub", REPLY, replying("Vastaus"), 0, [&] { reply("Toinen vastaus"); }, 1},
      {"comment removal refused by the hub", REMOVAL, nothing, 0, [&] { profileScroll.offset = 0; }, 1},
  };
  frame();  // the topic body's model is made
  ASSERT_NE(f->topicModel, nullptr);
  f->threadId = f->replyThread = 11;  // the thread whose reply box shows
  strcpy(f->title, "Ketju");
  form = REPLY;
  frame();
  ASSERT_NE(f->replyModel, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    form = c.form;
    const Form &shown = forms[c.form];
    char error[160] = "HTTP 500";
    c.arrange(c.fromCheck, error, sizeof error);
    ASSERT_NE(error[0], 0);
    shown.error[0] = 0;
    TextRecording t;
    frame();
    EXPECT_EQ(warnPixels(h, W, H), 0) << "no warning colour without the error";
    EXPECT_EQ(drawnCount(t.text(h.ctx), error), 0) << "no error text without the error";
    if (c.form == TOPIC && !f->topicLauncher) {
      // The game search's label names its field beside the board's.
      std::string drawn = t.text(h.ctx);
      EXPECT_NE(drawn.find(std::string(uiText(UI_DISCUSSION_TYPE)) + " " + uiText(UI_TOPIC_GAME) + " "), std::string::npos)
          << drawn;
    }
    strcpy(shown.error, error);
    if (shown.checkFailed) *shown.checkFailed = c.fromCheck;
    t.clear();
    frame();
    EXPECT_STREQ(shown.error, error) << "shown until mended";
    EXPECT_GT(warnPixels(h, W, H), 20) << "in the warning colour";
    EXPECT_EQ(drawnCount(t.text(h.ctx), error), 1) << "the error text once";
    h.savePng(("forum-form-error-" + std::to_string(&c - cases) + ".png").c_str());
    c.mend();
    frame();
    EXPECT_STREQ(shown.error, c.stays ? error : "");
    if (!c.stays) EXPECT_EQ(warnPixels(h, W, H), 0);
  }
  forumModelsFree(f);
  free(profile);
}

}  // namespace
