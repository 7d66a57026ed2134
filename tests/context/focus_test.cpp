/*
 * Runs a UI context through whole frames and checks state that outlives one: focus and focus
 * traps, tooltips, overlay rectangles, popups, deferred draws, shortcuts and modal layers. Input
 * is queued on the harness first, and the next frame's begin consumes it before the test's lambda
 * registers controls. Much of what a frame registers takes effect only in the following one, so a
 * check often sits one frame after its cause. Some tests write context fields directly to reach a
 * starting state without the input that would lead there.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "log_capture.h"
#include "ui/layout.h"
#include "ui_harness.h"

namespace {

// Three focusable controls, optionally inside a trap keyed by trapKey.
void three(Context *c, const void *trapKey, uint32_t base) {
  // The trap has to be open before the ids are registered, or they would count as page controls. A
  // null key registers them outside a trap.
  if (trapKey) focusTrapBegin(c, trapKey);
  for (uint32_t i = 0; i < 3; i++) contextFocusRegister(c, base + i);
  if (trapKey) focusTrapEnd(c);
}

// Tab is handled while the frame begins, using the controls registered in the frame before. That
// is why the new focus is checked before three() runs again.
TEST(Focus, TabWrapsAndShiftTabGoesBack) {
  struct Case {
    uint32_t from;
    int modifiers;
    uint32_t want;
  } cases[] = {
      {3, 0, 1}, {1, 0, 2}, {1, MOD_SHIFT, 3}, {2, MOD_SHIFT, 1}, {3, MOD_CTRL, 3}, {77, 0, 1}, {77, MOD_SHIFT, 3},
  };
  // From 3, Tab wraps to 1, and Shift+Tab from 1 wraps to 3. Id 77 is registered by nobody, so Tab
  // enters at the first control and Shift+Tab at the last. Ctrl+Tab leaves the focus at 3.
  for (const Case &c : cases) {
    UiHarness h;
    ASSERT_TRUE(h.open());
    ASSERT_TRUE(h.frame([](Context *x) { three(x, nullptr, 1); }));
    h.ctx->focusId = c.from;
    h.key(EVENT_KEY_DOWN, KEY_TAB, c.modifiers);
    ASSERT_TRUE(h.frame([&](Context *x) {
      EXPECT_EQ(x->focusId, c.want) << c.from << " mods " << c.modifiers;
      // A Tab that moved the focus is used up and reads as not pressed. Ctrl+Tab moved nothing, so
      // controls can still see it.
      EXPECT_EQ(contextKeyPressed(x, KEY_TAB), c.want != c.from ? 0 : 1);
      three(x, nullptr, 1);
    }));
  }
}

TEST(Focus, TrapAppearingClearsAndDisappearingRestores) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  // Only the address matters: it is the trap's key and stays the same from frame to frame.
  int dialog = 0;
  ASSERT_TRUE(h.frame([](Context *c) {
    three(c, nullptr, 1);
    contextSetFocus(c, 2);
  }));
  ASSERT_TRUE(h.frame([&](Context *c) {
    three(c, nullptr, 1);
    three(c, &dialog, 10);  // the dialog opens
  }));
  // The page still registers 1 to 3 here, but the trap that appeared in the last frame has taken
  // the focus from 2 and left none.
  ASSERT_TRUE(h.frame([&](Context *c) {
    EXPECT_EQ(c->focusId, 0u);
    three(c, nullptr, 1);
    three(c, &dialog, 10);
    contextSetFocus(c, 12);
  }));
  // Tab inside the trap cycles through its own controls only.
  h.key(EVENT_KEY_DOWN, KEY_TAB);
  // Focus was on 12, the last of the trap's 10, 11 and 12, so Tab wraps to 10 and skips the page's
  // ids.
  ASSERT_TRUE(h.frame([&](Context *c) {
    EXPECT_EQ(c->focusId, 10u);
    three(c, nullptr, 1);
    three(c, &dialog, 10);
  }));
  // This frame registers 2 again, so the focus held before the trap has a control to return to.
  // The next frame shows it restored.
  ASSERT_TRUE(h.frame([](Context *c) { three(c, nullptr, 1); }));  // the dialog closes
  ASSERT_TRUE(h.frame([](Context *c) { EXPECT_EQ(c->focusId, 2u); }));
}

TEST(Focus, TrapClosingDoesNotRestoreAControlThatIsGone) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  int dialog = 0;
  ASSERT_TRUE(h.frame([](Context *c) {
    three(c, nullptr, 1);
    contextSetFocus(c, 3);
  }));
  ASSERT_TRUE(h.frame([&](Context *c) { three(c, &dialog, 10); }));
  ASSERT_TRUE(h.frame([&](Context *c) { three(c, &dialog, 10); }));
  // The frame without the trap registers only 1. The remembered id 3 finds no control, so the
  // focus ends at 0 instead of naming a missing one.
  ASSERT_TRUE(h.frame([](Context *c) { contextFocusRegister(c, 1); }));  // 3 is not there
  ASSERT_TRUE(h.frame([](Context *c) { EXPECT_EQ(c->focusId, 0u); }));
}

TEST(Focus, ByAddressAndUnclaimedPresses) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  int field = 0, other = 0;
  ASSERT_TRUE(h.frame([&](Context *c) {
    EXPECT_EQ(contextFocusTest(c, &field), 0);
    // A focus request made during measuring is ignored, so the test after contextMeasureEnd still
    // answers 0. The same request outside the measuring pass takes effect at once.
    contextMeasureBegin(c);
    contextFocusSet(c, &field);
    contextMeasureEnd(c);
    EXPECT_EQ(contextFocusTest(c, &field), 0);
    contextFocusSet(c, &field);
    EXPECT_EQ(contextFocusTest(c, &field), 1);
    EXPECT_EQ(contextFocusTest(c, &other), 0);
    EXPECT_EQ(contextFocusTest(c, nullptr), 0);
  }));
  h.pointer(5, 5, 1);  // a press nobody claims drops the focus at once with a mouse
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(contextHasFocus(h.ctx), 0);
  // With touch the focus goes when the finger lifts without moving.
  h.pointer(5, 5, 0);
  // The button goes up first so that the touch below counts as a new press, and the focus is set
  // again because the mouse press dropped it.
  ASSERT_TRUE(h.frame([&](Context *c) { contextFocusSet(c, &field); }));
  h.ctx->pointerKind = POINTER_TOUCH;
  h.pointer(5, 5, 1);
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(contextFocusTest(h.ctx, &field), 1);
  h.pointer(5, 5, 0);
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(contextHasFocus(h.ctx), 0);
}

TEST(Tooltip, ShowsAfterTheDelayAndRestartsOnPress) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  std::vector<int> shown;
  // Nothing else here defers a draw, so deferredCount right after the request tells whether the
  // tooltip is showing: 0 hidden, 1 queued.
  auto hovered = [&](Context *c) {
    controlHit(c, 0, 0, 100, 30, 5);
    contextTooltip(c, "Asetukset");
    shown.push_back(c->deferredCount);
  };
  h.pointer(10, 10, 0);
  for (int i = 0; i < 21; i++) ASSERT_TRUE(h.frame(hovered, 20));  // 0.02 s a frame
  // The timer grows by dt each frame: frame 21 starts at 0.40 s of hover and shows nothing.
  for (int i = 0; i < 21; i++) EXPECT_EQ(shown[i], 0) << i;
  // Six more frames of 0.02 s take the timer from 0.40 s to 0.52 s at the start of frame 27, and
  // by then the tooltip shows.
  for (int i = 0; i < 6; i++) ASSERT_TRUE(h.frame(hovered, 20));
  EXPECT_EQ(shown.back(), 1);
  EXPECT_STREQ(h.ctx->tooltipText, "Asetukset");
  shown.clear();
  h.pointer(10, 10, 1);  // pressing hides it
  ASSERT_TRUE(h.frame(hovered, 20));
  EXPECT_EQ(shown.back(), 0);
  // The press puts the timer back to zero, so the frame after the release has to wait out the
  // whole delay again.
  EXPECT_FLOAT_EQ(h.ctx->tooltipTimer, 0.0f);
  h.pointer(10, 10, 0);
  ASSERT_TRUE(h.frame(hovered, 20));
  EXPECT_EQ(shown.back(), 0);
  // A frame without the request forgets the owner.
  ASSERT_TRUE(h.tick());
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(h.ctx->tooltipOwner, 0u);
}

TEST(Overlays, ListGrowsFromEightToSixteenAndLogsWhenItCannot) {
  TestLogCapture log;
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.frame([](Context *c) {
    for (int i = 0; i < 8; i++) contextOverlayAdd(c, (float)i, 0, 1, 1);
    EXPECT_EQ(c->overlayNextCapacity, 8);
    // Eight entries fill the first allocation, so the ninth doubles it to 16.
    contextOverlayAdd(c, 9, 0, 1, 1);
    EXPECT_EQ(c->overlayNextCapacity, 16);
    EXPECT_EQ(c->overlayNextCount, 9);
    for (int i = 9; i < 16; i++) contextOverlayAdd(c, (float)i, 0, 1, 1);
    // contextRealloc is a global hook. The 17th entry needs room for 32, the allocation fails and
    // the entry is dropped while the 16 stored ones stay. The hook is put back at once, because
    // later growth in this process uses it too.
    contextRealloc = [](void *, size_t) -> void * { return nullptr; };
    contextOverlayAdd(c, 99, 0, 1, 1);
    contextRealloc = realloc;
    EXPECT_EQ(c->overlayNextCount, 16);
  }));
  EXPECT_TRUE(log.contains("overlay: cannot grow the popup rectangle list to 32 entries"));
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(h.ctx->overlayCount, 16);  // they were the next frame's
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(h.ctx->overlayCount, 0);  // and only that frame's
}

TEST(Popups, OpenPopupBlocksTheControlsUnderItForOneFrame) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  int combo = 0;
  h.pointer(20, 20, 0);
  auto page = [](Context *c) { return controlHit(c, 10, 10, 50, 20, 3); };
  // The page is asked before the popup opens, so it still answers 1. The popup and its rectangle
  // count from the next frame.
  ASSERT_TRUE(h.frame([&](Context *c) {
    EXPECT_EQ(page(c), 1);
    contextPopupOpen(c, &combo);
    contextOverlayAdd(c, 0, 0, 100, 100);
  }));
  ASSERT_TRUE(h.frame([&](Context *c) {
    EXPECT_EQ(contextPopupActive(c), 1);
    EXPECT_EQ(page(c), 0);
    EXPECT_EQ(contextMousePressed(c), 0);
    // The popup stops asking: the block ends with this frame.
  }));
  ASSERT_TRUE(h.frame([&](Context *c) {
    EXPECT_EQ(contextPopupActive(c), 0);
    EXPECT_EQ(page(c), 1);
  }));
}

TEST(Deferred, RunInOrderInsideTheirLayersIncludingLateOnes) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  // Static, because the draw callbacks are plain function pointers and cannot capture a local. It
  // is cleared since it would keep its values if the test ran twice in one process.
  static std::vector<int> order;
  order.clear();
  ASSERT_TRUE(h.frame([](Context *c) {
    addDeferredDraw(c, 2, [](Context *x, void *) {
      order.push_back(x->renderer->layer);
      // Added while the deferred draws already run, this one comes after the layer 3 draw. It sees
      // renderer layer 0, not 7, and so records 100 + 0.
      addDeferredDraw(x, 7, [](Context *y, void *) { order.push_back(100 + y->renderer->layer); }, nullptr);
    }, nullptr);
    addDeferredDraw(c, 3, [](Context *x, void *) { order.push_back(x->renderer->layer); }, nullptr);
  }));
  EXPECT_EQ(order, (std::vector<int>{2, 3, 100}));
  EXPECT_EQ(h.ctx->deferredCount, 0);
}

struct Fired {
  std::vector<int> actions;
};
// The user pointer given to contextSetShortcutHandler comes back here unchanged, so it must point
// to a Fired that is still alive whenever a shortcut fires.
void onShortcut(Context *, int action, const KeyEvent *, void *user) { ((Fired *)user)->actions.push_back(action); }

TEST(Shortcuts, DispatchRespectsTheFocusedControl) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  Fired fired;
  const Shortcut table[] = {
      {'f', MOD_CTRL, 1, 0}, {'c', MOD_CTRL, 2, 0}, {KEY_F1 + 4, 0, 3, 0}, {'x', 0, 4, 0}, {KEY_TAB, 0, 5, 0},
  };
  ASSERT_EQ(contextShortcutsReplace(h.ctx, table, 5), 1);
  contextSetShortcutHandler(h.ctx, onShortcut, &fired);
  // With a control focused, Ctrl+C and plain x are left to that control, while Ctrl+F and the
  // function key still fire. Modifiers must match exactly: Ctrl+Shift+F does not fire the Ctrl+F
  // binding.
  struct Case {
    int key, mods, focused;
    int want;  // action, 0 none
  } cases[] = {
      {'f', MOD_CTRL, 0, 1}, {'f', MOD_CTRL, 1, 1}, {'c', MOD_CTRL, 0, 2}, {'c', MOD_CTRL, 1, 0},
      {KEY_F1 + 4, 0, 1, 3}, {'x', 0, 0, 4},        {'x', 0, 1, 0},        {'f', MOD_CTRL | MOD_SHIFT, 0, 0},
  };
  for (const Case &c : cases) {
    fired.actions.clear();
    // Id 9 belongs to no registered control; a nonzero focusId is enough to count as focused.
    h.ctx->focusId = c.focused ? 9 : 0;
    h.key(EVENT_KEY_DOWN, c.key, c.mods);
    ASSERT_TRUE(h.tick());
    EXPECT_EQ(fired.actions.size(), c.want ? 1u : 0u) << c.key << " " << c.mods << " " << c.focused;
    // A failed EXPECT does not end the test, so the empty check keeps actions[0] from reading past
    // an empty vector.
    if (c.want && !fired.actions.empty()) {
      EXPECT_EQ(fired.actions[0], c.want);
    }
  }
  // Replacement: a failed copy keeps the table; an empty one removes everything.
  TestLogCapture log;
  contextRealloc = [](void *, size_t) -> void * { return nullptr; };
  EXPECT_EQ(contextShortcutsReplace(h.ctx, table, 2), 0);
  contextRealloc = realloc;
  EXPECT_EQ(h.ctx->shortcutCount, 5);
  EXPECT_TRUE(log.contains("shortcuts: cannot allocate 2 bindings, the previous table stays"));
  // A null table with count 0 is a valid request to clear and returns 1, unlike the failed copy
  // above or the null context below, which return 0.
  EXPECT_EQ(contextShortcutsReplace(h.ctx, nullptr, 0), 1);
  EXPECT_EQ(h.ctx->shortcutCount, 0);
  EXPECT_EQ(contextShortcutsReplace(nullptr, table, 1), 0);
}

TEST(Modal, OnlyTheTopLayerOfThePreviousFrameReacts) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  h.pointer(20, 20, 0);
  auto frame = [](Context *c, int *pageHit, int *dialogHit) {
    *pageHit = controlHit(c, 0, 0, 100, 100, 1);
    contextModalBegin(c);
    *dialogHit = controlHit(c, 10, 10, 50, 50, 2);
    contextModalEnd(c);
  };
  int p = 0, d = 0;
  ASSERT_TRUE(h.frame([&](Context *c) { frame(c, &p, &d); }));
  // The first frame has no earlier one to tell it which layer is on top. The second overwrites p
  // and d, so only its answers count: (20, 20) lies in both rectangles, yet only the dialog
  // reacts.
  ASSERT_TRUE(h.frame([&](Context *c) { frame(c, &p, &d); }));
  EXPECT_EQ(p, 0);
  EXPECT_EQ(d, 1);
}

}  // namespace
