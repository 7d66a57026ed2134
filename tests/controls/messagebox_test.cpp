/*
 * Runs a real message box above a parent window, one 20 ms frame at a time on a fake clock, and
 * checks its answers, button places, size and tie to the parent. BoxRun owns the harness, the app
 * and the box; open() has to succeed before events are queued, because they go to the box window's
 * own queue and are read by the frames that follow. Button places come from the hits of frames
 * already drawn, so frames also have to run before a click. A frame returns 0 until the box
 * answers; with the answer the box closes itself and gives back its app slot.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "controls/messagebox.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// The harness is declared first, so it is constructed before the app and the box and destroyed
// after them.
struct BoxRun {
  UiHarness harness;  // the fake clock and the system buttons
  App app = {};
  MessageBox box = {};

  // Null labels leave the choice to the box, which then shows OK and Cancel. A scale of 0 keeps
  // the parent's own uiScale; any other has to be set before messageBoxOpen, since the box takes
  // its size from it.
  bool open(const char *l1 = nullptr, const char *l2 = nullptr, const char *l3 = nullptr, float scale = 0) {
    appInit(&app, "main", 640, 480);
    if (!app.slots[0]) return false;
    if (scale > 0) app.slots[0]->uiScale = scale;
    MessageBoxDesc d = {};
    d.app = &app;
    d.parent = app.slots[0];
    d.title = "Vahvista";
    d.text = "Palautetaanko oletusasetukset?";
    d.labels[0] = l1;
    d.labels[1] = l2;
    d.labels[2] = l3;
    return messageBoxOpen(&box, &d) == 1;
  }
  // Also runs after the box has answered and closed itself, or after a failed open(). The box goes
  // first because its window lives in one of the app's slots.
  ~BoxRun() {
    messageBoxClose(&box);
    appCloseAll(&app);
  }
  // The redraw request is skipped once box.box is null, so a test can call this on a closed box
  // and still read the 0 from messageBoxFrame.
  int frame() {
    harness.advanceMs(20);
    if (box.box) contextRequestRedraw(box.box);
    return messageBoxFrame(&box);
  }
  // Only queues the event: the box reacts in a later frame(). The box must be open, as its window
  // is reached through box.box.
  void keyEvent(int key) {
    PlatformEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.kind = EVENT_KEY_DOWN;
    ev.key = key;
    ev.scanCode = 1;
    queuePushEvent(box.box->window, &ev);
  }
  void closeEvent() {
    PlatformEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.kind = EVENT_CLOSE;
    queuePushEvent(box.box->window, &ev);
  }
  // The centre of the button with this label, from the box's last registered hits.
  bool buttonCentre(const char *label, float *x, float *y) {
    // The id is made from the label in the context's current id scope, so it matches only a button
    // drawn in that same scope. x and y stay untouched when nothing matches.
    uint32_t id = contextMakeId(box.box, label);
    for (int i = 0; i < box.box->hitPrevCount; i++)
      if (box.box->hitsPrev[i].id == id) {
        const Rect &r = box.box->hitsPrev[i].drawn;
        *x = r.x + r.w / 2;
        *y = r.y + r.h / 2;
        return true;
      }
    return false;
  }
};

TEST(MessageBox, AnswersByKeyButtonAndClose) {
  // BOTH_KEYS queues Escape ahead of Enter and still expects 1, so the order within one frame does
  // not decide. With three labels the middle one answers 3 and the last one 2, which keeps 2 as
  // the answer for Cancel, Escape and a closed window.
  enum How { ENTER, ESCAPE, BOTH_KEYS, CLOSE, CLICK };
  const struct {
    const char *name;
    const char *labels[3];
    How how;
    const char *click;
    int answer;
  } cases[] = {
      {"Enter", {nullptr, nullptr, nullptr}, ENTER, nullptr, 1},
      {"Escape", {nullptr, nullptr, nullptr}, ESCAPE, nullptr, 2},
      {"Escape then Enter in one frame", {nullptr, nullptr, nullptr}, BOTH_KEYS, nullptr, 1},
      {"window closed", {nullptr, nullptr, nullptr}, CLOSE, nullptr, 2},
      {"OK", {nullptr, nullptr, nullptr}, CLICK, "OK", 1},
      {"Cancel", {nullptr, nullptr, nullptr}, CLICK, "Cancel", 2},
      {"button 2", {"Tallenna", "Hylkää", "Peru"}, CLICK, "Hylkää", 3},
      {"button 3 of three", {"Tallenna", "Hylkää", "Peru"}, CLICK, "Peru", 2},
      {"button 1 of three", {"Tallenna", "Hylkää", "Peru"}, CLICK, "Tallenna", 1},
  };
  for (const auto &c : cases) {
    BoxRun run;
    ASSERT_TRUE(run.open(c.labels[0], c.labels[1], c.labels[2])) << c.name;
    // While the pointer is overridden the window's events are not read, and the queued keys would
    // never reach the box.
    run.harness.pointerRelease();
    EXPECT_EQ(run.frame(), 0) << c.name;
    EXPECT_EQ(run.frame(), 0) << c.name;
    int answer = 0;
    if (c.how == CLICK) {
      float x = 0, y = 0;
      ASSERT_TRUE(run.buttonCentre(c.click, &x, &y)) << c.name;
      PointerOverride p = {};
      p.x = x;
      p.y = y;
      contextPointerOverride(&p);
      // Hover, press and release each get a frame of their own, since a click is a change between
      // frames. Once an answer has come no more frames run, or the 0 of a closed box would
      // overwrite it.
      for (int buttons : {0, 1, 0}) {
        p.buttons = buttons;
        contextPointerOverride(&p);
        if (!answer) answer = run.frame();
      }
      contextPointerOverrideEnd();
    } else {
      if (c.how == ESCAPE || c.how == BOTH_KEYS) run.keyEvent(KEY_ESCAPE);
      if (c.how == ENTER || c.how == BOTH_KEYS) run.keyEvent(KEY_ENTER);
      if (c.how == CLOSE) run.closeEvent();
      for (int i = 0; i < 3 && !answer; i++) answer = run.frame();
    }
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(run.box.box, nullptr) << c.name;
    // The parent holds slot 0, so the box had taken slot 1.
    EXPECT_EQ(run.app.slots[1], nullptr) << c.name << ": the slot is released";
    EXPECT_EQ(run.frame(), 0) << c.name << ": a closed box answers nothing";
  }
}

TEST(MessageBox, DefaultLabelsPutCancelLeftOfOk) {
  BoxRun run;
  ASSERT_TRUE(run.open());
  run.harness.pointerRelease();
  run.frame();
  run.frame();
  float okX = 0, okY = 0, cancelX = 0, cancelY = 0;
  ASSERT_TRUE(run.buttonCentre("OK", &okX, &okY));
  ASSERT_TRUE(run.buttonCentre("Cancel", &cancelX, &cancelY));
  EXPECT_LT(cancelX, okX);
  EXPECT_FLOAT_EQ(cancelY, okY);
  EXPECT_GT(okY, 160 / 2);  // the row sits at the bottom
  UiHarness view;  // the box's frame as a picture when KVT_UI_PNG_DIR names a folder
  // The view only borrows the box's context; the pointer is cleared before the view is destroyed,
  // as BoxRun closes that window.
  view.ctx = run.box.box;
  view.savePng("message_box.png");
  view.ctx = nullptr;
}

// The size is 440 x 160 times the parent's scale: 1.5 gives 660 x 240 and 1.25 gives 550 x 200. A
// scale of 0.001 gives the same size as 1 instead of a window of no size.
TEST(MessageBox, SizeFollowsTheParentScale) {
  const struct {
    float scale;
    int w, h;
  } cases[] = {{1, 440, 160}, {1.5f, 660, 240}, {1.25f, 550, 200}, {0.001f, 440, 160}};
  for (const auto &c : cases) {
    BoxRun run;
    ASSERT_TRUE(run.open(nullptr, nullptr, nullptr, c.scale)) << c.scale;
    EXPECT_EQ(run.box.box->window->minWidth, c.w) << c.scale;
    EXPECT_EQ(run.box.box->window->minHeight, c.h) << c.scale;
    EXPECT_EQ(run.box.box->width, c.w) << c.scale;
    EXPECT_EQ(run.box.box->height, c.h) << c.scale;
  }
}

TEST(MessageBox, OpenTwiceKeepsTheFirstAndNeedsAppAndParent) {
  BoxRun run;
  ASSERT_TRUE(run.open());
  Context *first = run.box.box;
  MessageBoxDesc d = {};
  d.app = &run.app;
  d.parent = run.app.slots[0];
  d.text = "toinen";
  // Opening an open box reports success but ignores the new description, so the context and the
  // text stay those of the first call.
  EXPECT_EQ(messageBoxOpen(&run.box, &d), 1);
  EXPECT_EQ(run.box.box, first);
  EXPECT_STREQ(run.box.text, "Palautetaanko oletusasetukset?");
  MessageBox other = {};
  d.app = nullptr;
  EXPECT_EQ(messageBoxOpen(&other, &d), 0);
  d.app = &run.app;
  d.parent = nullptr;
  EXPECT_EQ(messageBoxOpen(&other, &d), 0);
  EXPECT_EQ(other.box, nullptr);
}

// The box copies the parent's metrics while the parent lives and keeps the last copy after the
// parent is gone, never a pointer into the parent.
TEST(MessageBox, MetricsFollowTheLiveParentAndOutliveIt) {
  BoxRun run;
  ASSERT_TRUE(run.open());
  Context *parent = run.app.slots[0];
  ASSERT_NE(parent->metrics, nullptr);
  ASSERT_NE(run.box.box->metrics, nullptr);
  parent->metrics->padding[0] = 13;
  run.harness.pointerRelease();
  run.frame();
  EXPECT_FLOAT_EQ(run.box.box->metrics->padding[0], 13);
  // Equal values in different memory: the box has its own copy, which is what lets it outlive the
  // parent.
  EXPECT_NE(run.box.box->metrics, parent->metrics);
  parent->metrics->padding[0] = 17;
  parent->metrics->spacing[0] = 9;
  run.frame();
  EXPECT_FLOAT_EQ(run.box.box->metrics->padding[0], 17);
  // The new spacing reaches the view in the same frame, so the copy is taken before the view is
  // set up.
  EXPECT_FLOAT_EQ(run.box.box->view.spacingX, 9);
  // The parent pointer is dead after this call; from here on only the box's copy is read.
  appWindowClose(&run.app, parent);
  EXPECT_EQ(run.frame(), 0);
  EXPECT_FLOAT_EQ(run.box.box->metrics->padding[0], 17);
  run.keyEvent(KEY_ENTER);
  int answer = 0;
  for (int i = 0; i < 3 && !answer; i++) answer = run.frame();
  EXPECT_EQ(answer, 1);
}

}  // namespace
