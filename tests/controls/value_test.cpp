/*
 * Drives the numeric text field and the modal dialog through harness frames and checks the values,
 * texts and rectangles they leave behind. For the field, a fresh Field per case keeps the edit
 * state, buffer and value alive between frames, and the test sets focus and selection directly in
 * the context and state. For the dialog, each frame first tests a hit behind it and then shows it;
 * its body runs once to be measured and once to be drawn.
 */
#include <gtest/gtest.h>

#include "controls/frame.h"
#include "controls/textbox.h"
#include "ui/layout.h"
#include "ui_harness.h"

namespace {

// Everything valueField needs to keep between frames, plus a count of the frames that reported a
// change. The object must not move during a case, because the address of st also identifies the
// field for focus.
struct Field {
  TextBoxState st = {};
  char buf[32] = {};
  float value = 2.5f;
  int changes = 0;
  void operator()(Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    containerBeginColumn(ctx);
    containerSetWidth(ctx, 300);
    // The value runs from 0 to 10 in steps of 0.5 and is shown with two decimals, so 2.5 reads
    // "2.50" and one step up gives 3.
    if (valueField(ctx, "Tilavuus", &st, buf, sizeof buf, &value, 0, 10, 0.5f, 2, 120)) changes++;
    containerEnd(ctx);
  }
};

TEST(ValueField, CommitsOnEnterRestoresOnEscapeAndFormatsTheValue) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 120, "value"));
  struct Case {
    const char *name;
    const char *typed;
    int key;
    float want;
    const char *wantText;
    int wantChanges;
  } const cases[] = {
      {"shown with its decimals", nullptr, 0, 2.5f, "2.50", 0},
      {"typed and entered", "7.25", KEY_ENTER, 7.25f, "7.25", 1},
      {"clamped to the maximum", "99", KEY_ENTER, 10, "10.00", 1},
      {"escape restores the text", "3", KEY_ESCAPE, 2.5f, "2.50", 0},
      {"focus loss commits", "4", 0, 4, "4.00", 1},
      {"up steps and submits", nullptr, KEY_UP, 3, "3.00", 1},
  };
  for (const Case &c : cases) {
    Field f;
    auto run = [&](Context *ctx) { f(ctx); };
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.frame(run));
    // The first case does nothing but draw, so a single frame has to fill the empty buffer from
    // the value.
    if (c.typed || c.key || c.want != 2.5f) {
      h.ctx->focusId = contextIdFromPointer(&f.st);
      ASSERT_TRUE(h.frame(run));
      if (c.typed) {
        // Selecting from 0 to the end makes the typed text replace "2.50"; without it "7.25" would
        // be inserted into the old digits.
        f.st.anchor = 0;  // replace the whole text
        f.st.selEnd = f.st.caret = (int)strlen(f.buf);
        h.type(c.typed);
        ASSERT_TRUE(h.frame(run));
      }
      if (c.key) h.press(c.key);
      ASSERT_TRUE(h.frame(run));
      // Taking the focus away is what commits the "4" case. After Enter it must not count a second
      // change, and after Escape it must not bring the "3" back.
      h.ctx->focusId = 0;
      ASSERT_TRUE(h.frame(run));
    }
    EXPECT_FLOAT_EQ(f.value, c.want) << c.name;
    EXPECT_STREQ(f.buf, c.wantText) << c.name;
    EXPECT_EQ(f.changes, c.wantChanges) << c.name;
  }
}

void dialogBody(Context *ctx, void *user) {
  int *clicks = (int *)user;
  label(ctx, "Poistetaanko peli?");
  (void)clicks;
}

TEST(Dialog, ModalFrameCentresTheMeasuredBodyAndBlocksWhatIsBehind) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "dialog"));
  h.pointer(20, 20, 0);
  Rect box = {};
  int behindHit = 0;
  int clicks = 0;
  auto run = [&](Context *ctx) {
    // Runs before the dialog in the same frame, so what blocks it can only be the dialog of the
    // frame before. That is why two frames are run and the second result is checked.
    behindHit = controlHit(ctx, 0, 0, 60, 60, 4711);
    Rect area{0, 0, contextLogicalWidth(ctx), contextLogicalHeight(ctx)};
    box = dialogModal(ctx, &area, "Vahvista", dialogBody, &clicks, DIALOG_NO_SHEET, 0, 0);
  };
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(behindHit, 0);
  EXPECT_NEAR(box.x + box.w / 2, 200, 0.5f);
  EXPECT_NEAR(box.y + box.h / 2, 150, 0.5f);
  EXPECT_GT(box.w, controlTextWidth(h.ctx, "Poistetaanko peli?"));
  EXPECT_EQ(h.ctx->measurePass, 0);
}

// Refuses exactly the request for one Context, the size of the measuring snapshot, and passes
// other sizes on to realloc.
void *failContextSnapshot(void *p, size_t bytes) { return bytes == sizeof(Context) ? nullptr : realloc(p, bytes); }

void countingBody(Context *ctx, void *user) {
  // Counts the measuring run too, so one frame that shows the dialog adds 2.
  ++*(int *)user;
  label(ctx, "Poistetaanko peli?");
}

// Without room for the measuring pass the dialog is not shown in that frame: its body is not run
// live, nothing behind it is blocked, and the next frame with memory shows it whole.
TEST(Dialog, NoMemoryToMeasureFailsTheFrame) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "dialog"));
  h.pointer(20, 20, 0);
  // Drops the snapshot buffer so that the next measuring pass has to allocate it again and meets
  // the failing hook.
  free(h.ctx->snapshot);
  h.ctx->snapshot = nullptr;
  int runs = 0, behindHit = 0;
  Rect box = {};
  auto run = [&](Context *ctx) {
    behindHit = controlHit(ctx, 0, 0, 60, 60, 4711);
    Rect area{0, 0, contextLogicalWidth(ctx), contextLogicalHeight(ctx)};
    box = dialogModal(ctx, &area, "Vahvista", countingBody, &runs, DIALOG_NO_SHEET, 0, 0);
  };
  contextRealloc = failContextSnapshot;
  bool ok = h.frame(run);
  // Put back before the ASSERT, which returns from the test on failure and would otherwise leave
  // the failing hook in place for later tests.
  contextRealloc = realloc;
  ASSERT_TRUE(ok);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(box.w, 0);
  EXPECT_EQ(box.h, 0);
  EXPECT_EQ(h.ctx->measurePass, 0);
  EXPECT_EQ(h.ctx->modalDepth, 0);
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(runs, 2) << "measured, then drawn";
  EXPECT_GT(box.w, controlTextWidth(h.ctx, "Poistetaanko peli?"));
}

TEST(Dialog, CompactWindowShowsASheetThatSlidesInOnTouch) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "dialog"));
  ASSERT_EQ(contextSizeClass(h.ctx), 0);
  int clicks = 0;
  Rect box = {};
  auto run = [&](Context *ctx) {
    Rect area{0, 0, contextLogicalWidth(ctx), contextLogicalHeight(ctx)};
    // Flags 0 instead of DIALOG_NO_SHEET allow the sheet form in this narrow window.
    box = dialogModal(ctx, &area, "Vahvista", dialogBody, &clicks, 0, 0, 0);
  };
  h.pointerKind(POINTER_TOUCH);
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run, 16));
  EXPECT_FLOAT_EQ(box.w, 400);  // the sheet spans the safe area
  EXPECT_GT(box.y, 100);        // it starts low and rises
  // box is overwritten by each frame, so the first y is kept to show that the next frame is higher
  // up.
  float first = box.y;
  ASSERT_TRUE(h.frame(run, 60));
  EXPECT_LT(box.y, first);
  for (int i = 0; i < 5; i++) ASSERT_TRUE(h.frame(run, 60));
  EXPECT_FLOAT_EQ(box.y, 0);
  h.pointerKind(POINTER_MOUSE);
}

}  // namespace
