/*
 * Runs drop-down menus, from a menu bar and from an app bar's button, through scripted keys,
 * pointer moves and touches, and checks the open title, highlight, submenu and reported choice.
 * Bar is the per-frame callable: it draws a button, then the bar over it, and declares the items
 * of whichever title is open. The tests set input, run a frame and read MenuState, which carries
 * everything from one frame to the next. Choices are collected afterwards with the take calls,
 * which clear what they return. The pointer helpers read the list's position, so a frame must have
 * placed the list before they are used.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "controls/button.h"
#include "controls/menu.h"
#include "controls/pagebar.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "testkit.h"
#include "ui_harness.h"

namespace {

// The shapes of menus the tests open as title `index` of one bar.
enum Shape { FULL, EMPTY_SUB, ALL_DISABLED, SEPARATORS, NO_ITEMS, SHAPES };

// FULL: 0 separator, 1 "Avaa" Ctrl+O, 2 "Tallenna" (disabled), 3 separator, 4 "Viimeiset" > {0 "a.txt",
// 1 "b.txt"}, 5 "Nayta" (checked), 6 "Sulje", 7 "Sammuta".
void declare(MenuState *m, int shape) {
  // Item indices count separators and submenu items too, while sub-items have their own count from
  // 0 and belong to the submenu item declared before them. In FULL, "a.txt" is therefore sub-item
  // 0 of item 4, and "Nayta" after it is item 5, not 7.
  switch (shape) {
    case FULL:
      menuSeparator(m);
      menuItemShortcut("Avaa", "Ctrl+O", m);
      menuItemDisabled("Tallenna", m, 1);
      menuSeparator(m);
      menuSubmenu("Viimeiset", m);
      menuSubItem("a.txt", m);
      menuSubItem("b.txt", m);
      menuCheck("Nayta", m, 1);
      menuItem("Sulje", m);
      menuItem("Sammuta", m);
      break;
    case EMPTY_SUB:  // 0 "Kumoa", 1 "Siirra" > {}, 2 "Liita"
      menuItem("Kumoa", m);
      menuSubmenu("Siirra", m);
      menuItem("Liita", m);
      break;
    case ALL_DISABLED:
      menuItemDisabled("Yksi", m, 1);
      menuItemDisabled("Kaksi", m, 1);
      break;
    case SEPARATORS:
      menuSeparator(m);
      menuSeparator(m);
      break;
    default:
      break;
  }
}

// The harness's pointer override carries no motion: derive it from the last position as pointer
// events would.
struct Motion {
  // The start value marks that no position is known yet, so the first frame leaves the context's
  // motion alone. The limit of -1e5 still accepts the parked position (-100, -100) as a real one.
  float x = -1e6f, y = -1e6f;
  void operator()(Context *ctx) {
    if (x > -1e5f) {
      ctx->pointerDx = ctx->pointerX - x;
      ctx->pointerDy = ctx->pointerY - y;
    }
    x = ctx->pointerX;
    y = ctx->pointerY;
  }
};

// Handed to the harness through std::ref, because a copy would lose the menu state, the click
// count and the last pointer position between frames.
struct Bar {
  MenuState state = {};
  int shape = FULL;
  int buttonClicks = 0;
  float title2 = 0;  // the second title's centre x
  Motion motion;
  // A button under the drop-down: it must not react while the menu is open.
  void operator()(Context *ctx) {
    // Comes before the controls, which would otherwise see no motion in this frame.
    motion(ctx);
    ctx->cursorX = 20;
    ctx->cursorY = 60;
    if (buttonEx(ctx, "Alla", 0, 200, 200, 1, nullptr)) buttonClicks++;
    menuBarBegin(ctx, &state);
    if (menuBarMenu(ctx, "Tiedosto", &state, 0)) declare(&state, shape);
    // After each menuBarMenu call titleX is the right edge of that title. The mean of both edges
    // is the second title's centre: edges at 80 and 150 give 115.
    title2 = state.titleX;
    if (menuBarMenu(ctx, "Muokkaa", &state, 1)) declare(&state, EMPTY_SUB);
    title2 = (title2 + state.titleX) / 2;
    menuBarEnd(ctx, &state);
  }
};

// The centre of item i of the open drop-down.
void itemCentre(Context *ctx, const MenuState &m, int item, float *x, float *y) {
  PopupMenuMetrics mm;
  popupMenuMetrics(ctx, &mm);
  // The scroll offset is taken off the top of the view to get where the content starts, then the
  // heights before the item are added. For item 3 of FULL that is one separator and two rows, plus
  // half a separator for its centre.
  float top = m.list.viewTop - m.list.scroll + mm.row.padY;
  for (int i = 0; i < item; i++) top += m.separator[i] ? mm.separatorHeight : mm.rowHeight;
  *x = m.list.x + m.list.w / 2;
  *y = top + (m.separator[item] ? mm.separatorHeight : mm.rowHeight) / 2;
}

void entryCentre(Context *ctx, const MenuState &m, int entry, float *x, float *y) {
  // Sub-items include no separators, so the position is a plain multiple of the row height: entry
  // 1 is centred 1.5 rows below the padding. The submenu must have been placed by an earlier
  // frame.
  PopupMenuMetrics mm;
  popupMenuMetrics(ctx, &mm);
  *x = m.subList.x + m.subList.w / 2;
  *y = m.subList.viewTop - m.subList.scroll + mm.row.padY + ((float)entry + 0.5f) * mm.rowHeight;
}

// Opens title 0 with a click and parks the pointer beside the bar.
void openFirst(UiHarness &h, Bar &b) {
  // Press and release take a frame each, and the menu must survive the release. The pointer is
  // left on the title, so callers that test keys move it away themselves. A failed ASSERT here
  // ends this helper but not the calling test.
  h.pointer(20, 8, 1);
  ASSERT_TRUE(h.frame(std::ref(b)));
  h.pointer(20, 8, 0);
  ASSERT_TRUE(h.frame(std::ref(b)));
  ASSERT_EQ(b.state.open, 0);
}

// The bit sits above the character's low 8 bits, which the loop gets back with & 0xFF. It works
// while no key code in the table has this bit set.
const int TYPE = 0x10000;  // TYPE | c: the character c typed

// FULL opens with the highlight on 1, since 0 is a separator. Two Downs give 2 and then 4, past
// the separator at 3. Typing s from 1 finds 6, again 7, and a third time wraps to 6; typing t
// leaves 1, as "Tallenna" is disabled.
TEST(MenuBar, KeyboardNavigationTable) {
  struct Case {
    const char *name;
    int shape;
    std::vector<int> keys;
    // An open of -1 means closed, and then highlight and submenu are not compared. For the clicked
    // pair -1 means nothing was chosen.
    int open, highlight, openSub, subHighlight, clicked, clickedSub;  // -9: not checked
  } const cases[] = {
      {"a separator first: the first real item", FULL, {}, 0, 1, -1, -9, -1, -1},
      {"up wraps to the last item", FULL, {KEY_UP}, 0, 7, -1, -9, -1, -1},
      {"down reaches a disabled item", FULL, {KEY_DOWN}, 0, 2, -1, -9, -1, -1},
      {"down skips a separator", FULL, {KEY_DOWN, KEY_DOWN}, 0, 4, -1, -9, -1, -1},
      {"down from the last wraps past the separator", FULL, {KEY_UP, KEY_DOWN}, 0, 1, -1, -9, -1, -1},
      {"enter on a disabled item keeps the menu", FULL, {KEY_DOWN, KEY_ENTER}, 0, 2, -1, -9, -1, -1},
      {"enter chooses", FULL, {KEY_ENTER}, -1, -9, -1, -9, 1, -1},
      {"space chooses", FULL, {KEY_UP, ' '}, -1, -9, -1, -9, 7, -1},
      {"escape closes", FULL, {KEY_ESCAPE}, -1, -9, -1, -9, -1, -1},
      {"left closes without a submenu", FULL, {KEY_LEFT}, -1, -9, -1, -9, -1, -1},
      {"right opens the submenu", FULL, {KEY_DOWN, KEY_DOWN, KEY_RIGHT}, 0, 4, 4, 0, -1, -1},
      {"enter opens the submenu", FULL, {KEY_DOWN, KEY_DOWN, KEY_ENTER}, 0, 4, 4, 0, -1, -1},
      {"down in the submenu", FULL, {KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_DOWN}, 0, 4, 4, 1, -1, -1},
      {"down wraps in the submenu", FULL, {KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_DOWN, KEY_DOWN}, 0, 4, 4, 0, -1, -1},
      {"up wraps in the submenu", FULL, {KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_UP}, 0, 4, 4, 1, -1, -1},
      {"enter chooses a sub-item", FULL, {KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_DOWN, KEY_ENTER}, -1, -9, -1, -9, -1, 1},
      {"escape closes only the submenu", FULL, {KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_ESCAPE}, 0, 4, -1, -9, -1, -1},
      {"left closes only the submenu", FULL, {KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_LEFT}, 0, 4, -1, -9, -1, -1},
      {"right past a leaf closes everything", FULL, {KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_RIGHT}, -1, -9, -1, -9, -1, -1},
      {"typed s: the next item starting with s", FULL, {TYPE | 's'}, 0, 6, -1, -9, -1, -1},
      {"typed S twice: the one after", FULL, {TYPE | 'S', TYPE | 's'}, 0, 7, -1, -9, -1, -1},
      {"typed s three times wraps", FULL, {TYPE | 's', TYPE | 's', TYPE | 's'}, 0, 6, -1, -9, -1, -1},
      {"typed t: a disabled item is passed over", FULL, {TYPE | 't'}, 0, 1, -1, -9, -1, -1},
      {"typed x: nothing matches", FULL, {TYPE | 'x'}, 0, 1, -1, -9, -1, -1},
      {"empty submenu: down and up do not move", EMPTY_SUB, {KEY_DOWN, KEY_RIGHT, KEY_DOWN, KEY_UP}, 0, 1, 1, 0, -1, -1},
      {"empty submenu: enter chooses nothing", EMPTY_SUB, {KEY_DOWN, KEY_RIGHT, KEY_ENTER}, 0, 1, 1, -9, -1, -1},
      {"all disabled: down moves, enter chooses nothing", ALL_DISABLED, {KEY_DOWN, KEY_ENTER}, 0, 1, -1, -9, -1, -1},
      {"all disabled: typing finds nothing", ALL_DISABLED, {TYPE | 'y'}, 0, 0, -1, -9, -1, -1},
      {"separators only: no highlight", SEPARATORS, {KEY_DOWN, KEY_UP, KEY_ENTER, TYPE | 'a'}, 0, -1, -1, -9, -1, -1},
      {"no items: keys do nothing", NO_ITEMS, {KEY_DOWN, KEY_ENTER, KEY_ESCAPE}, 0, -1, -1, -9, -1, -1},
  };
  UiHarness h;
  ASSERT_TRUE(h.open(480, 360, "menu bar"));
  for (const Case &c : cases) {
    Bar b;
    b.shape = c.shape;
    openFirst(h, b);
    h.pointer(470, 8, 0);  // beside the bar, inside no list
    // The move away gets its own frame: the motion of 450 units is used up here, and the key
    // frames that follow have none, so hovering cannot compete with the keys for the highlight.
    ASSERT_TRUE(h.frame(std::ref(b)));
    for (int k : c.keys) {
      if (k & TYPE) {
        char t[2] = {(char)(k & 0xFF), 0};
        h.type(t);
      } else {
        h.press(k);
      }
      ASSERT_TRUE(h.frame(std::ref(b)));
    }
    const MenuState &m = b.state;
    EXPECT_EQ(m.open, c.open) << c.name;
    if (c.open >= 0) {
      EXPECT_EQ(m.highlight, c.highlight) << c.name;
      EXPECT_EQ(m.openSub, c.openSub) << c.name;
      if (c.subHighlight != -9) {
        EXPECT_EQ(m.subHighlight, c.subHighlight) << c.name;
      }
    }
    EXPECT_EQ(menuTakeClicked(&b.state), c.clicked) << c.name;
    EXPECT_EQ(menuTakeClickedSub(&b.state), c.clickedSub) << c.name;
    // A menu without items stays open at title 0, even after Escape, but does not hold the
    // window's popup slot.
    EXPECT_EQ(h.ctx->popupOwner != 0, c.open >= 0 && c.shape != NO_ITEMS) << c.name;
    // Closes the case's menu by hand, and a frame without the bar passes before the next Bar with
    // its own state appears.
    b.state.open = -1;
    ASSERT_TRUE(h.tick());
  }
}

TEST(MenuBar, PointerTable) {
  enum Step { MOVE_ITEM, MOVE_ENTRY, PRESS, RELEASE, RIGHT_PRESS, MOVE_OUTSIDE, MOVE_TITLE2, PRESS_TITLE1, PRESS_TITLE2 };
  struct Case {
    const char *name;
    std::vector<std::pair<Step, int>> steps;  // the item or entry for the moves
    // A highlight of -9 leaves openSub unchecked as well.
    int open, highlight, openSub, clicked, clickedSub;
  } const cases[] = {
      {"hover highlights", {{MOVE_ITEM, 6}}, 0, 6, -1, -1, -1},
      {"hover over a submenu item opens it", {{MOVE_ITEM, 4}}, 0, 4, 4, -1, -1},
      {"moving into the submenu keeps it", {{MOVE_ITEM, 4}, {MOVE_ENTRY, 1}}, 0, 4, 4, -1, -1},
      {"moving to another item closes it", {{MOVE_ITEM, 4}, {MOVE_ENTRY, 1}, {MOVE_ITEM, 6}}, 0, 6, -1, -1, -1},
      {"moving outside both lists closes it", {{MOVE_ITEM, 4}, {MOVE_OUTSIDE, 0}}, 0, 4, -1, -1, -1},
      {"click chooses", {{MOVE_ITEM, 6}, {PRESS, 0}, {RELEASE, 0}}, -1, -9, -1, 6, -1},
      {"click on a disabled item reports nothing", {{MOVE_ITEM, 2}, {PRESS, 0}, {RELEASE, 0}}, 0, 2, -1, -1, -1},
      {"click on a separator reports nothing", {{MOVE_ITEM, 3}, {PRESS, 0}, {RELEASE, 0}}, 0, 1, -1, -1, -1},
      {"click on a sub-item", {{MOVE_ITEM, 4}, {MOVE_ENTRY, 1}, {PRESS, 0}, {RELEASE, 0}}, -1, -9, -1, -1, 1},
      {"left press outside below the bar closes", {{MOVE_OUTSIDE, 0}, {PRESS, 0}}, -1, -9, -1, -1, -1},
      {"right press outside below the bar closes", {{MOVE_OUTSIDE, 0}, {RIGHT_PRESS, 0}}, -1, -9, -1, -1, -1},
      {"second click on the title closes", {{PRESS_TITLE1, 0}, {RELEASE, 0}}, -1, -9, -1, -1, -1},
      {"hovering another title switches", {{MOVE_TITLE2, 0}}, 1, -9, -1, -1, -1},
      {"pressing another title switches", {{PRESS_TITLE2, 0}, {RELEASE, 0}}, 1, -9, -1, -1, -1},
  };
  UiHarness h;
  ASSERT_TRUE(h.open(480, 360, "menu bar"));
  float titleH = 0;
  for (const Case &c : cases) {
    Bar b;
    openFirst(h, b);
    titleH = b.state.barHeight;
    float x = 20, y = 8;
    int buttons = 0;
    // Position and buttons carry over between steps, so PRESS and RELEASE act where the last move
    // ended. Moves are resolved when reached, because MOVE_ENTRY needs the submenu that an earlier
    // MOVE_ITEM opened.
    for (const auto &s : c.steps) {
      switch (s.first) {
        case MOVE_ITEM: itemCentre(h.ctx, b.state, s.second, &x, &y); break;
        case MOVE_ENTRY: entryCentre(h.ctx, b.state, s.second, &x, &y); break;
        case PRESS: buttons = 1; break;
        case RELEASE: buttons = 0; break;
        case RIGHT_PRESS: buttons = 2; break;
        case MOVE_OUTSIDE: x = 460, y = 340; break;
        case MOVE_TITLE2: x = b.title2, y = titleH / 2; break;
        case PRESS_TITLE1: x = 20, y = titleH / 2, buttons = 1; break;
        case PRESS_TITLE2: x = b.title2, y = titleH / 2, buttons = 1; break;
      }
      // A move arrives in two frames so that the list placed in the first one is hovered in the second.
      h.pointer(x + 1, y, buttons);
      ASSERT_TRUE(h.frame(std::ref(b)));
      // The step back by one unit gives this frame a motion too, even for steps that keep their
      // place: +1 in the first frame, -1 in this one.
      h.pointer(x, y, buttons);
      ASSERT_TRUE(h.frame(std::ref(b)));
    }
    const MenuState &m = b.state;
    EXPECT_EQ(m.open, c.open) << c.name;
    if (c.open >= 0 && c.highlight != -9) {
      EXPECT_EQ(m.highlight, c.highlight) << c.name;
      EXPECT_EQ(m.openSub, c.openSub) << c.name;
    }
    EXPECT_EQ(menuTakeClicked(&b.state), c.clicked) << c.name;
    EXPECT_EQ(menuTakeClickedSub(&b.state), c.clickedSub) << c.name;
    EXPECT_EQ(b.buttonClicks, 0) << c.name << ": the button beneath reacted";
    b.state.open = -1;
    // Two cases end with a button still down. This frame lets it go away from the bar, so that the
    // next openFirst starts with a fresh press.
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.tick());
  }
  EXPECT_GT(titleH, 0);
}

// A press on the closed title, a drag to an item and the release there choose it.
TEST(MenuBar, PressOnTheTitleDragAndReleaseChooses) {
  UiHarness h;
  ASSERT_TRUE(h.open(480, 360, "menu bar"));
  Bar b;
  h.pointer(20, 8, 1);
  ASSERT_TRUE(h.frame(std::ref(b)));
  float x, y;
  // The press alone has already opened and placed the list, so the item can be located while the
  // button is held.
  itemCentre(h.ctx, b.state, 6, &x, &y);
  h.pointer(x, y, 1);
  ASSERT_TRUE(h.frame(std::ref(b)));
  ASSERT_TRUE(h.frame(std::ref(b)));
  h.pointer(x, y, 0);
  ASSERT_TRUE(h.frame(std::ref(b)));
  EXPECT_EQ(b.state.open, -1);
  EXPECT_EQ(menuTakeClicked(&b.state), 6);
}

// A touch tap on a row chooses it; a touch that moved beyond the slop and came back to lift over the
// pressed row does not.
TEST(MenuBar, TouchTapChoosesAndADragDoesNot) {
  const struct {
    const char *name;
    int via;  // the press and the lift are on item 1; the touch passes over this item
    int clicked;
  } cases[] = {{"tap", 1, 1}, {"drag beyond the slop and back", 6, -1}};
  UiHarness h;
  ASSERT_TRUE(h.open(480, 360, "menu touch"));
  h.pointerKind(POINTER_TOUCH);
  for (const auto &c : cases) {
    Bar b;
    openFirst(h, b);
    ASSERT_TRUE(h.frame(std::ref(b), 300));  // a compact touch window slides the list in as a sheet
    float x, y, vx, vy;
    // Located after the long frame, since the rows move while the sheet slides in.
    itemCentre(h.ctx, b.state, 1, &x, &y);
    itemCentre(h.ctx, b.state, c.via, &vx, &vy);
    if (c.via != 1) {
      // Items 1 and 6 lie four rows and one separator apart. If a theme made that no more than the
      // slop, the drag case would be a tap, so the test stops instead.
      ASSERT_GT(fabsf(vy - y), controlMetrics(h.ctx)->touch_slop);
    }
    // Press, pass over, return and lift, one frame each. For the tap all four are the same point.
    for (auto [px, py, buttons] : {std::tuple{x, y, 1}, {vx, vy, 1}, {x, y, 1}, {x, y, 0}}) {
      h.pointer(px, py, buttons);
      ASSERT_TRUE(h.frame(std::ref(b)));
    }
    EXPECT_EQ(menuTakeClicked(&b.state), c.clicked) << c.name;
    EXPECT_EQ(b.state.open, c.clicked >= 0 ? -1 : 0) << c.name;
    b.state.open = -1;
    ASSERT_TRUE(h.tick());
  }
}

TEST(MenuBar, TakeCallsReportOnce) {
  UiHarness h;
  ASSERT_TRUE(h.open(480, 360, "menu bar"));
  Bar b;
  // Enter at once takes item 1, the first real one. Down, Down, Right reaches sub-item 0 of item
  // 4. Both runs share one Bar, so a choice left over from the first would show in the second.
  const struct {
    std::vector<int> keys;
    int item, sub;
  } runs[] = {{{KEY_ENTER}, 1, -1}, {{KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_ENTER}, -1, 0}};
  for (const auto &r : runs) {
    openFirst(h, b);
    h.pointer(470, 8, 0);
    for (int k : r.keys) {
      h.press(k);
      ASSERT_TRUE(h.frame(std::ref(b)));
    }
    ASSERT_EQ(b.state.open, -1);
    EXPECT_EQ(menuTakeClicked(&b.state), r.item);
    EXPECT_EQ(menuTakeClickedSub(&b.state), r.sub);
    if (r.sub >= 0) {
      // The parent stays readable after the menu has closed, which is how a caller tells equal
      // sub-item numbers of different submenus apart.
      EXPECT_EQ(b.state.subParents[r.sub], 4);
    }
    ASSERT_TRUE(h.frame(std::ref(b)));
    EXPECT_EQ(menuTakeClicked(&b.state), -1) << "reported twice";
    EXPECT_EQ(menuTakeClickedSub(&b.state), -1) << "reported twice";
  }
  EXPECT_EQ(menuTakeClicked(nullptr), -1);
  EXPECT_EQ(menuTakeClickedSub(nullptr), -1);
}

// The bar's height, titles side by side without a gap, the cursor below the bar, and each drop-down
// opening under its own title.
TEST(MenuBar, BarLayoutAndDropDownPlacement) {
  UiHarness h;
  ASSERT_TRUE(h.open(480, 360, "menu bar"));
  Bar b;
  float x0 = -1, x1 = -1, end = -1, cursorY = -1;
  // Repeats Bar's calls without the button so that the cursor can be read between them: before a
  // title's call it holds that title's left edge.
  auto run = [&](Context *ctx) {
    b.motion(ctx);
    menuBarBegin(ctx, &b.state);
    x0 = ctx->cursorX;
    if (menuBarMenu(ctx, "Tiedosto", &b.state, 0)) declare(&b.state, FULL);
    x1 = ctx->cursorX;
    if (menuBarMenu(ctx, "Muokkaa", &b.state, 1)) declare(&b.state, EMPTY_SUB);
    end = b.state.titleX;
    menuBarEnd(ctx, &b.state);
    cursorY = ctx->cursorY;
  };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run));
  const ThemeMetrics *m = controlMetrics(h.ctx);
  EXPECT_FLOAT_EQ(b.state.barHeight, controlLineHeight(h.ctx) + 2 * m->padding[1]);
  EXPECT_FLOAT_EQ(x0, 0);
  // A title is its text plus padding on both sides: a text of 60 with padding 8 gives 76, which is
  // also where the next title starts.
  EXPECT_FLOAT_EQ(x1, controlTextWidth(h.ctx, "Tiedosto") + 2 * m->padding[0]);
  EXPECT_FLOAT_EQ(end, x1 + controlTextWidth(h.ctx, "Muokkaa") + 2 * m->padding[0]);
  EXPECT_FLOAT_EQ(cursorY, b.state.barHeight);
  for (int title = 0; title < 2; title++) {
    float tx = title == 0 ? x0 + 5 : x1 + 5;
    h.pointer(tx, 5, 1);
    ASSERT_TRUE(h.frame(run));
    h.pointer(tx, 5, 0);
    ASSERT_TRUE(h.frame(run));
    ASSERT_EQ(b.state.open, title);
    EXPECT_FLOAT_EQ(b.state.list.x, title == 0 ? x0 : x1);
    EXPECT_FLOAT_EQ(b.state.list.y, b.state.barHeight);
    h.press(KEY_ESCAPE);
    ASSERT_TRUE(h.frame(run));
    ASSERT_EQ(b.state.open, -1);
  }
}

TEST(MenuBar, ItemLimitsAndDeclarationRules) {
  // A zeroed record has open at 0, the number of the first title, yet it refuses items until
  // menuPopupBegin has opened it. The test needs no window, as declaring works on the record
  // alone.
  MenuState m = {};
  EXPECT_EQ(menuItem("x", &m), 0) << "an unused record is closed";
  menuPopupBegin(&m, 10, 10, 0, 0);
  ASSERT_EQ(m.open, 0);
  EXPECT_EQ(menuSubItem("orpo", &m), 0) << "no submenu item in this frame";
  // One slot is left for the submenu. Separators count against the same limit, but sub-items have
  // their own, so a full item list still accepts them.
  for (int i = 0; i < MENU_ITEMS_MAX - 1; i++) ASSERT_EQ(menuItem("x", &m), 1);
  EXPECT_EQ(menuSubmenu("64th", &m), 1);
  EXPECT_EQ(menuItem("65th", &m), 0);
  EXPECT_EQ(menuSeparator(&m), 0);
  for (int i = 0; i < MENU_SUBITEMS_MAX; i++) ASSERT_EQ(menuSubItem("s", &m), 1);
  EXPECT_EQ(menuSubItem("65th", &m), 0);
  EXPECT_EQ(m.subParents[MENU_SUBITEMS_MAX - 1], MENU_ITEMS_MAX - 1);
  EXPECT_EQ(menuItem("x", nullptr), 0);
  menuPopupBegin(&m, 10, 10, 0, 0);  // toggles closed
  EXPECT_EQ(m.open, -1);
  EXPECT_EQ(menuItem("x", &m), 0);
}

// A popup menu opened from an app bar's menu button; the button closes it again; back reports 1.
TEST(MenuBar, AppBarMenuOpensAndClosesItsPopup) {
  UiHarness h;
  ASSERT_TRUE(h.open(480, 360, "app bar"));
  MenuState menu = {};
  int back = 0;
  Motion motion;
  auto run = [&](Context *ctx) {
    motion(ctx);
    // The return values are summed, so back counts the presses of the back button over all frames.
    back += appBarMenu(ctx, &menu, "Pelit", 1, 1);
    if (menuPopupItems(ctx, &menu)) {
      menuItem("Asetukset", &menu);
      menuItem("Ohje", &menu);
      menuPopupEnd(ctx, &menu);
    }
  };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(menu.open, -1);
  // The buttons are squares with a margin of 4 in a bar at least 56 high. At 56, b is 48, the menu
  // button's centre is (452, 28) and the back button's is (28, 28).
  const float bh = fmaxf(controlMetrics(h.ctx)->touch_target, 56), b = bh - 8;
  const float mx = 480 - 4 - b / 2, my = 4 + b / 2;
  auto click = [&](float x, float y) {
    h.pointer(x, y, 0);
    ASSERT_TRUE(h.frame(run));
    h.pointer(x, y, 1);
    ASSERT_TRUE(h.frame(run));
    h.pointer(x, y, 0);
    ASSERT_TRUE(h.frame(run));
  };
  click(mx, my);
  ASSERT_EQ(menu.open, 0);
  EXPECT_NEAR(menu.list.y, 4 + b, 0.5) << "below the button";
  EXPECT_LE(menu.list.x + menu.list.w, 480.01f);
  // The button lies outside the popup's list. If the press closed the menu as an outside press and
  // the button then opened it again, open would be 0 here.
  click(mx, my);
  EXPECT_EQ(menu.open, -1) << "the button closes its open menu";
  click(mx, my);
  float x, y;
  itemCentre(h.ctx, menu, 1, &x, &y);
  click(x, y);
  EXPECT_EQ(menu.open, -1);
  EXPECT_EQ(menuTakeClicked(&menu), 1);
  EXPECT_EQ(back, 0);
  click(4 + b / 2, my);
  EXPECT_EQ(back, 1);
  EXPECT_EQ(appBarMenu(nullptr, &menu, "x", 1, 1), 0);
  ASSERT_TRUE(h.frame([&](Context *ctx) { EXPECT_EQ(appBarMenu(ctx, nullptr, "x", 1, 1), 0); }));
}

// Pictures of the bar with an open drop-down and its submenu, and of an app bar's popup menu.
TEST(MenuBar, Pictures) {
  UiHarness h;
  ASSERT_TRUE(h.open(520, 300, "menu pictures"));
  const std::string bin = std::string(testRootDir()) + "/bin";
  h.theme((bin + "/themes/velvet2/theme.toml").c_str(), bin.c_str());
  Bar b;
  openFirst(h, b);
  float x, y;
  itemCentre(h.ctx, b.state, 4, &x, &y);
  h.pointer(x + 1, y, 0);
  // Hovering item 4 opens the submenu, and this frame places it; entryCentre has no position to
  // read before that.
  ASSERT_TRUE(h.frame(std::ref(b)));
  entryCentre(h.ctx, b.state, 1, &x, &y);
  h.pointer(x - 1, y, 0);
  ASSERT_TRUE(h.frame(std::ref(b)));
  h.pointer(x, y, 0);
  ASSERT_TRUE(h.frame(std::ref(b)));
  ASSERT_EQ(b.state.openSub, 4);
  EXPECT_GT(b.state.subList.x, b.state.list.x + b.state.list.w - 1) << "beside the list";
  // A point inside the list must differ from the bare window near the bottom right corner, which
  // shows that the list was really painted.
  EXPECT_NE(h.pixel(b.state.list.x + 4, b.state.list.y + b.state.list.h / 2), h.pixel(470, 290));
  h.savePng("menu_bar.png");
  MenuState pop = {};
  Motion motion;
  auto popup = [&](Context *ctx) {
    motion(ctx);
    appBarMenu(ctx, &pop, "Kirjasto", 1, 1);
    if (menuPopupItems(ctx, &pop)) {
      menuCheckShortcut("Ruudukko", "Ctrl+G", &pop, 1);
      menuCheck("Lista", &pop, 0);
      menuSeparator(&pop);
      menuItem("Asetukset", &pop);
      menuItemDisabled("Poista", &pop, 1);
      menuPopupEnd(ctx, &pop);
    }
  };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(popup));
  // Opened directly, with the rectangle the menu button would give: 48 wide, 4 from the right
  // edge, so x is 520 - 52 = 468.
  menuPopupBegin(&pop, 520 - 52, 4, 48, 48);
  ASSERT_TRUE(h.frame(popup));
  itemCentre(h.ctx, pop, 3, &x, &y);
  h.pointer(x, y, 0);
  // The first frame moves the pointer onto item 3, "Asetukset" after the separator at 2, and the
  // second draws it at rest for the picture.
  ASSERT_TRUE(h.frame(popup));
  ASSERT_TRUE(h.frame(popup));
  EXPECT_EQ(pop.highlight, 3);
  h.savePng("menu_popup.png");
}

}  // namespace
