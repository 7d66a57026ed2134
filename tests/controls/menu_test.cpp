/*
 * Runs the context menu frame by frame in a test window and checks which row is highlighted or
 * chosen, when the menu closes and where its list lands. An Owner plays the code that declares the
 * rows: contextMenuOpenAt comes first and the rows follow in the same frame. Input is set on the
 * harness before the frame that should see it. The menu is one record in the context, told apart
 * by the owner's address, so the loops that reuse a window close it and let a frame pass before
 * the next opening.
 */
#include <gtest/gtest.h>

#include "controls/contextmenu.h"

#include <stdlib.h>
#include "log_capture.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// An owner that opens its menu on a right click at (40, 40) and rebuilds it every frame while it
// runs: rows 10 "Avaa", a separator, 11 "Poista" (disabled), 12 "Nimea".
struct Owner {
  int owner = 0;
  bool rebuild = true;
  int chosen = -1, results = 0;
  int rows = 3;  // 0: no rows; -1: separators only
  // Rows are declared between Begin and End, and End is reached when Begin accepted this owner.
  // The chosen id comes back through an out parameter, so it is copied to chosen, and results
  // counts the reports to reveal a double one.
  void operator()(Context *ctx) {
    if (!rebuild || !contextMenuBegin(ctx, this)) return;
    if (rows > 0) {
      contextMenuItem(ctx, 10, "Avaa", "Ctrl+O", MENU_ENABLED);
      contextMenuSeparator(ctx);
      contextMenuItem(ctx, 11, "Poista", nullptr, 0);
      contextMenuItem(ctx, 12, "Nimea", nullptr, MENU_ENABLED | MENU_CHECKBOX | MENU_CHECKED);
    } else if (rows < 0) {
      contextMenuSeparator(ctx);
      contextMenuSeparator(ctx);
    }
    int id = -1;
    if (contextMenuEnd(ctx, this, &id)) {
      chosen = id;
      results++;
    }
  }
};

struct MenuCase {
  const char *name;
  std::vector<int> keys;
  // An index over all rows, separators included: 0 is "Avaa", 1 the separator, 2 "Poista", 3
  // "Nimea". Four Downs from no highlight give 0, 2, 3 and then 0 again.
  int wantHighlight;  // after the keys, -2 when closed
  int wantChosen;
};

TEST(ContextMenu, KeysMoveSkipSeparatorsWrapAndChooseEnabledRows) {
  const MenuCase cases[] = {
      {"down highlights the first row", {KEY_DOWN}, 0, -1},
      {"up highlights the last row", {KEY_UP}, 3, -1},
      {"down skips the separator", {KEY_DOWN, KEY_DOWN}, 2, -1},
      {"down wraps to the first", {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN}, 0, -1},
      {"end then home", {KEY_END, KEY_HOME}, 0, -1},
      {"enter on a disabled row keeps the menu", {KEY_DOWN, KEY_DOWN, KEY_ENTER}, 2, -1},
      {"enter chooses", {KEY_DOWN, KEY_ENTER}, -2, 10},
      {"space chooses", {KEY_END, ' '}, -2, 12},
      {"escape closes", {KEY_ESCAPE}, -2, -1},
  };
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "menu"));
  h.pointer(40, 40, 0);
  for (const MenuCase &c : cases) {
    Owner o;
    auto run = [&](Context *ctx) { o(ctx); };
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      ASSERT_EQ(contextMenuOpenAt(ctx, &o, 40, 40), 1);
      o(ctx);
    }));
    for (int k : c.keys) {
      h.press(k);
      ASSERT_TRUE(h.frame(run));
    }
    ContextMenu *m = h.ctx->contextMenu;
    // -2 stands for closed because -1 is what an open menu without a highlight holds.
    int got = m->open ? m->highlight : -2;
    EXPECT_EQ(got, c.wantHighlight) << c.name;
    EXPECT_EQ(o.chosen, c.wantChosen) << c.name;
    contextMenuClose(h.ctx, m);
    // A frame without the menu separates the cases, since contextMenuOpenAt returns 0 while
    // another popup owns the window.
    ASSERT_TRUE(h.tick());
  }
}

TEST(ContextMenu, ClosesOnOutsidePressAndWhenTheOwnerStopsRebuilding) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "menu"));
  struct Case {
    const char *name;
    int buttons;  // pressed outside in the second frame, 0 none
    bool rebuild;
    bool open;
  } const cases[] = {
      {"kept while rebuilt", 0, true, true},
      {"left press outside", 1, true, false},
      {"right press outside", 2, true, false},
      {"owner stops rebuilding", 0, false, false},
  };
  for (const Case &c : cases) {
    Owner o;
    auto run = [&](Context *ctx) { o(ctx); };
    h.pointer(40, 40, 0);
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      contextMenuOpenAt(ctx, &o, 40, 40);
      o(ctx);
    }));
    o.rebuild = c.rebuild;
    h.pointer(390, 290, c.buttons);
    ASSERT_TRUE(h.frame(run));
    // This frame carries the release, and gives the owner that stopped rebuilding another frame
    // without rows before the result is read.
    h.pointer(390, 290, 0);
    ASSERT_TRUE(h.frame(run));
    EXPECT_EQ(contextMenuIsOpenFor(h.ctx, &o) != 0, c.open) << c.name;
    // Closing must also free the window's popup slot, or other popups would stay locked out.
    EXPECT_EQ(h.ctx->popupOwner != 0, c.open) << c.name;
    contextMenuCloseFor(h.ctx, &o);
    ASSERT_TRUE(h.tick());
  }
}

TEST(ContextMenu, TheOpeningClickDoesNotChooseAndAReleaseOnARowDoes) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "menu"));
  Owner o;
  auto run = [&](Context *ctx) { o(ctx); };
  // The right button is already down at (60, 60), so the list opened at (50, 50) appears under the
  // pointer and the release lands on a row.
  h.pointer(60, 60, 2);
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    contextMenuOpenAt(ctx, &o, 50, 50);
    o(ctx);
  }));
  h.pointer(60, 60, 0);  // the right button's release over the first row
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(o.results, 0);
  ASSERT_TRUE(contextMenuIsOpenFor(h.ctx, &o));
  const PopupList &l = h.ctx->contextMenu->list;
  float rowY = l.y + controlMetrics(h.ctx)->popup_pad_y + 2;
  h.pointer(l.x + 20, rowY, 1);
  ASSERT_TRUE(h.frame(run));
  h.pointer(l.x + 20, rowY, 0);
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(o.results, 1);
  EXPECT_EQ(o.chosen, 10);
  EXPECT_FALSE(contextMenuIsOpenFor(h.ctx, &o));
}

TEST(ContextMenu, OpeningRefusalsAndEmptyMenus) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "menu"));
  h.pointer(40, 40, 0);
  Owner o;
  int other = 0;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    contextPopupOpen(ctx, &other);
    EXPECT_EQ(contextMenuOpenAt(ctx, &o, 10, 10), 0);  // another popup owns the window
    EXPECT_EQ(contextMenuOpenAt(ctx, nullptr, 10, 10), 0);
  }));
  ASSERT_TRUE(h.tick());
  ASSERT_TRUE(h.tick());
  TestLogCapture log;
  o.rows = 0;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    contextMenuOpenAt(ctx, &o, 10, 10);
    o(ctx);
  }));
  EXPECT_FALSE(contextMenuIsOpenFor(h.ctx, &o));
  EXPECT_TRUE(log.contains("context menu: closed, the owner gave no rows"));
  // Separators only: Down finds no row, within one lap.
  o.rows = -1;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    contextMenuOpenAt(ctx, &o, 10, 10);
    o(ctx);
  }));
  h.press(KEY_DOWN);
  ASSERT_TRUE(h.frame([&](Context *ctx) { o(ctx); }));
  EXPECT_EQ(h.ctx->contextMenu->highlight, -1);
  // A start index far beyond the two rows must end the search as well, not just a start from no
  // highlight.
  EXPECT_EQ(contextMenuStep(h.ctx->contextMenu, 1000, 1), -1);
}

// Rows or texts that cannot be stored close the menu with one error line instead of showing a part of it.
TEST(ContextMenu, StorageFailuresCloseTheMenu) {
  struct Case {
    const char *name;
    // The second replacement lets through just the request of 16 rows' size and fails the text's
    // 256 bytes, so the rows are stored before the text fails. It tells the two apart by size
    // alone.
    void *(*realloc)(void *, size_t);
    const char *line;
  } const cases[] = {
      {"no room for the rows", [](void *, size_t) -> void * { return nullptr; }, "context menu: cannot grow the rows to 16"},
      {"no room for the text",
       [](void *p, size_t n) -> void * { return n == 16 * sizeof(ContextMenuRow) ? realloc(p, n) : nullptr; },
       "context menu: cannot grow the text to 256 bytes"},
  };
  for (const Case &c : cases) {
    // A new window per case starts with an empty menu record; storage kept from an earlier menu
    // would make the growth under test unnecessary.
    UiHarness h;
    ASSERT_TRUE(h.open(400, 300, "menu"));
    h.pointer(40, 40, 0);
    Owner o;
    TestLogCapture log;
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      contextMenuOpenAt(ctx, &o, 10, 10);
      contextRealloc = c.realloc;  // only while the rows are built
      o(ctx);
      // contextRealloc is global, so it is put back before the frame goes on to other work.
      contextRealloc = realloc;
    }));
    EXPECT_FALSE(contextMenuIsOpenFor(h.ctx, &o)) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
    EXPECT_TRUE(log.contains("context menu: closed, the rows could not be stored")) << c.name;
  }
}

TEST(ContextMenu, WidthHoldsTheMinimumAndTheShortcutColumn) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "menu"));
  h.pointer(40, 40, 0);
  Owner o;
  ContextMenuLayout L = {};
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    contextMenuOpenAt(ctx, &o, 10, 10);
    o(ctx);
    contextMenuLayout(ctx, ctx->contextMenu, &L);
  }));
  // A theme value of 0 or less stands for a width of 220.
  float minimum = controlMetrics(h.ctx)->menu_min_width > 0 ? controlMetrics(h.ctx)->menu_min_width : 220;
  EXPECT_GE(L.width, minimum);
  EXPECT_FLOAT_EQ(L.shortcutWidth, controlTextWidth(h.ctx, "Ctrl+O"));
  EXPECT_EQ(L.rowCount, 4);
}

TEST(ContextMenu, NearTheBottomRightCornerItOpensUpwardsInsideTheWindow) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "menu"));
  h.pointer(-100, -100, 0);
  Owner o;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    contextMenuOpenAt(ctx, &o, 390, 290);
    o(ctx);
  }));
  const PopupList &l = h.ctx->contextMenu->list;
  EXPECT_LE(l.x + l.w, 400.01f);
  EXPECT_LE(l.y + l.h, 300.01f);
  // Just 10 units are left below y = 290, so the list's top has to move above the requested point.
  EXPECT_LT(l.y, 290);
  EXPECT_GE(l.x, 0);
}

}  // namespace
