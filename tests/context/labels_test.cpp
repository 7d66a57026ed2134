// The label list the program's tests read: each labelled hit of a window's last frame, the text an
// id was made from standing in for a missing label, and a label never carried past its control.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "controls/button.h"
#include "controls/control.h"
#include "testkit.h"
#include "ui/context_internal.h"
#include "ui_harness.h"

namespace {

// Turns the list on for one test and off again, whatever the test does.
struct LabelFolder {
  std::string path = testMakeDir("labels");
  LabelFolder() { contextLabelListOpen(path.c_str()); }
  ~LabelFolder() { contextLabelListOpen(nullptr); }
  std::string file(Context *ctx) const {
    char name[32];
    snprintf(name, sizeof name, "/%llx.txt", (unsigned long long)(uintptr_t)ctx->window->hwnd);
    return path + name;
  }
};

// The labels of the last frame's hits, in order, one a line.
std::string hitLabels(Context *ctx) {
  std::string out;
  for (int i = 0; i < ctx->hitPrevCount; i++) out += std::string(ctx->hitsPrev[i].label) + "\n";
  return out;
}

TEST(LabelList, EachLabelledHitOfTheLastFrameWithItsRectangle) {
  LabelFolder folder;
  UiHarness h;
  ASSERT_TRUE(h.open(320, 240, "Nimetty ikkuna"));
  auto page = [](Context *c) {
    contextSetCursorX(c, 10);
    contextSetCursorY(c, 20);
    button(c, "Tallenna");                                    // its own label
    controlHit(c, 200, 30, 40, 20, contextMakeId(c, "gear"));  // the text of its id
    controlHit(c, 200, 100, 40, 20, 77);                      // neither: not listed
    Rect box = {200, 150, 50, 0};
    contextSetHitLabel(c, "tyhjä");
    controlHitRect(c, 78, &box, &box);                        // nothing to click
  };
  ASSERT_TRUE(h.frame(page));
  std::string text = testReadFile(folder.file(h.ctx));
  char head[96];
  snprintf(head, sizeof head, "window %llx scale 1.000\ntitle Nimetty ikkuna\n",
           (unsigned long long)(uintptr_t)h.ctx->window->hwnd);
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  size_t save = text.find("label 10 20 ");
  ASSERT_NE(save, std::string::npos) << text;
  std::string line = text.substr(save, text.find('\n', save) - save);
  EXPECT_EQ(line.substr(line.size() - 9), " Tallenna") << line;
  EXPECT_NE(text.find("label 200 30 40 20 gear\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("label 200 100 "), std::string::npos) << text;
  EXPECT_EQ(text.find("tyhjä"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "end\n");
  // The next frame without the button: the list follows it; the window's end removes its file.
  ASSERT_TRUE(h.frame([](Context *c) { controlHit(c, 5, 5, 10, 10, contextMakeId(c, "Peruuta")); }));
  text = testReadFile(folder.file(h.ctx));
  EXPECT_EQ(text.find("Tallenna"), std::string::npos) << text;
  EXPECT_NE(text.find("label 5 5 10 10 Peruuta\n"), std::string::npos) << text;
  std::string file = folder.file(h.ctx);
  h.close();
  EXPECT_FALSE(testFileExists(file));
}

// A label set for a control whose registration does not happen stays with that control: the next
// control registered gets none (the colliders overlay and the list named the wrong control).
TEST(LabelList, ALabelOfAControlNotRegisteredGoesNoFurther) {
  LabelFolder folder;
  UiHarness h;
  ASSERT_TRUE(h.open());
  struct Case {
    const char *why;
    void (*skipped)(Context *c);
  } cases[] = {
      {"clipped away",
       [](Context *c) {
         rendererClipPush(contextRenderer(c), 0, 0, 10, 10);
         ControlState st;
         Rect outside = {100, 100, 30, 10};
         contextSetHitLabel(c, "Englanti");
         controlClick(c, 5, &outside, 1, 0, &st);
         rendererClipPop(contextRenderer(c));
       }},
      {"measure pass",
       [](Context *c) {
         c->measurePass = 1;
         contextSetHitLabel(c, "Englanti");
         controlHit(c, 100, 100, 30, 10, 5);
         c->measurePass = 0;
       }},
      {"below the modal level",
       [](Context *c) {
         c->modalLevel = 1;
         contextSetHitLabel(c, "Englanti");
         controlHit(c, 100, 100, 30, 10, 5);
         c->modalLevel = 0;
       }},
  };
  for (const Case &k : cases) {
    ASSERT_TRUE(h.frame([&](Context *c) {
      k.skipped(c);
      controlHit(c, 0, 0, 20, 20, 6);
    }));
    EXPECT_EQ(hitLabels(h.ctx), "\n") << k.why;
  }
}

}  // namespace
