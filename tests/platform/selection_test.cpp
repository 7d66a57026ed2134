/*
 * Plays a scripted series of clicks, keys, toggles, prunes and commits against one id selection
 * and compares the return value and the full state after each step. A row starts from what the row
 * above left, so the order of the table is part of the test. The fixed visible list gives the
 * display order for ranges and cursor moves, while the selected ids are held in ascending order.
 * Two further tests cover empty and null arguments, unsigned ordering, and lookup in a table of id
 * pairs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <vector>

#include "app/input_tables.h"

namespace {

enum Op { RESET, CLICK, KEY, TOGGLE, PRUNE, COMMIT, CLEAR };

// Except for RESET, the result is 1 when the ids, anchor or cursor changed and 0 when nothing did.
// Anchor and cursor ids are compared even when their flag is 0, so a row without one must give 0
// as the id.
struct Row {
  const char *name;
  Op op;
  uint32_t id;   // clicked or toggled id
  int key;       // KeyCode for KEY
  int flags;     // 1 Shift, 2 Ctrl
  int page;      // page size for KEY
  int result;
  std::vector<uint32_t> ids;  // selection afterwards (sorted)
  int hasAnchor;
  uint32_t anchor;
  int hasCursor;
  uint32_t cursor;
};

// The order differs from numeric order, so a range by position can be told from a range by value:
// from anchor 3 (index 1) to 1 (index 3) it takes 3, 9 and 1, stored as {1, 3, 9}.
const uint32_t kVisible[] = {7, 3, 9, 1};
const int SHIFT = 1, CTRL = 2;
const int UP = 262, DOWN = 263, HOME = 264, END = 265, PGUP = 266, PGDN = 267, ESC = 257;

}  // namespace

TEST(IdSelection, ClicksAndKeysOverVisibleOrder) {
  // Each row acts on the selection left by the row above; RESET starts from an empty one.
  const std::vector<Row> rows = {
      {"click an id not in the list", CLICK, 5, 0, 0, 0, 0, {}, 0, 0, 0, 0},
      {"click 3", CLICK, 3, 0, 0, 0, 1, {3}, 1, 3, 1, 3},
      {"click 3 again changes nothing", CLICK, 3, 0, 0, 0, 0, {3}, 1, 3, 1, 3},
      {"shift-click 1 selects from the anchor", CLICK, 1, 0, SHIFT, 0, 1, {1, 3, 9}, 1, 3, 1, 1},
      {"shift-click 7 runs the other way", CLICK, 7, 0, SHIFT, 0, 1, {3, 7}, 1, 3, 1, 7},
      {"ctrl-shift-click 1 adds the range", CLICK, 1, 0, SHIFT | CTRL, 0, 1, {1, 3, 7, 9}, 1, 3, 1, 1},
      {"ctrl-click a selected id removes it", CLICK, 9, 0, CTRL, 0, 1, {1, 3, 7}, 1, 9, 1, 9},
      {"ctrl-click an unselected id adds it", CLICK, 9, 0, CTRL, 0, 1, {1, 3, 7, 9}, 1, 9, 1, 9},
      {"plain click selects one", CLICK, 7, 0, 0, 0, 1, {7}, 1, 7, 1, 7},
      {"down moves the cursor", KEY, 0, DOWN, 0, 0, 1, {3}, 1, 3, 1, 3},
      {"shift+down extends", KEY, 0, DOWN, SHIFT, 0, 1, {3, 9}, 1, 3, 1, 9},
      {"ctrl+down moves only the cursor", KEY, 0, DOWN, CTRL, 0, 1, {3, 9}, 1, 1, 1, 1},
      {"down on the last item keeps it", KEY, 0, DOWN, 0, 0, 1, {1}, 1, 1, 1, 1},
      {"down on the last item again", KEY, 0, DOWN, 0, 0, 0, {1}, 1, 1, 1, 1},
      {"ctrl+down at the end changes nothing", KEY, 0, DOWN, CTRL, 0, 0, {1}, 1, 1, 1, 1},
      {"home", KEY, 0, HOME, 0, 0, 1, {7}, 1, 7, 1, 7},
      {"shift+end", KEY, 0, END, SHIFT, 0, 1, {1, 3, 7, 9}, 1, 7, 1, 1},
      {"page up by 2", KEY, 0, PGUP, 0, 2, 1, {3}, 1, 3, 1, 3},
      {"page down with size 0 moves by one", KEY, 0, PGDN, 0, 0, 1, {9}, 1, 9, 1, 9},
      {"page down past the end stops at the last", KEY, 0, PGDN, 0, 10, 1, {1}, 1, 1, 1, 1},
      {"page up past the start stops at the first", KEY, 0, PGUP, 0, 10, 1, {7}, 1, 7, 1, 7},
      {"an unknown key", KEY, 0, 'x', 0, 0, 0, {7}, 1, 7, 1, 7},
      {"ctrl+a selects all", KEY, 0, 'a', CTRL, 0, 1, {1, 3, 7, 9}, 1, 7, 1, 7},
      {"ctrl+a again changes nothing", KEY, 0, 'a', CTRL, 0, 0, {1, 3, 7, 9}, 1, 7, 1, 7},
      {"ctrl+space toggles the cursor", KEY, 0, ' ', CTRL, 0, 1, {1, 3, 9}, 1, 7, 1, 7},
      {"ctrl+space toggles it back", KEY, 0, ' ', CTRL, 0, 1, {1, 3, 7, 9}, 1, 7, 1, 7},
      {"escape empties and keeps the cursor", KEY, 0, ESC, 0, 0, 1, {}, 1, 7, 1, 7},
      {"escape on an empty selection", KEY, 0, ESC, 0, 0, 0, {}, 1, 7, 1, 7},
      {"fresh", RESET, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0},
      {"down without a cursor selects the first", KEY, 0, DOWN, 0, 0, 1, {7}, 1, 7, 1, 7},
      {"fresh", RESET, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0},
      {"up without a cursor selects the last", KEY, 0, UP, 0, 0, 1, {1}, 1, 1, 1, 1},
      {"fresh", RESET, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0},
      {"ctrl+space without a cursor", KEY, 0, ' ', CTRL, 0, 0, {}, 0, 0, 0, 0},
      {"ctrl+a without anchor or cursor", KEY, 0, 'a', CTRL, 0, 1, {1, 3, 7, 9}, 1, 7, 1, 1},
      {"shift-click ranges from the anchor ctrl+a chose", CLICK, 9, 0, SHIFT, 0, 1, {3, 7, 9}, 1, 7, 1, 9},
      {"fresh", RESET, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0},
      {"shift+page down without anchor or cursor", KEY, 0, PGDN, SHIFT, 2, 1, {3}, 1, 3, 1, 3},
      {"toggle with a given state", TOGGLE, 9, 0, 0, 0, 1, {3, 9}, 1, 9, 1, 9},
      {"toggle off", TOGGLE, 9, 0, 0, 0, 1, {3}, 1, 9, 1, 9},
      {"ctrl+a", KEY, 0, 'a', CTRL, 0, 1, {1, 3, 7, 9}, 1, 9, 1, 9},
      {"prune to 7 and 1 clears anchor and cursor on 9", PRUNE, 0, 0, 0, 0, 1, {1, 7}, 0, 0, 0, 0},
      {"prune again changes nothing", PRUNE, 0, 0, 0, 0, 0, {1, 7}, 0, 0, 0, 0},
      {"commit unsorted duplicates", COMMIT, 0, 0, 0, 0, 1, {1, 4, 9}, 1, 4, 0, 0},
      {"commit the same ids and state twice", COMMIT, 0, 0, 0, 0, 0, {1, 4, 9}, 1, 4, 0, 0},
      {"shift-click with an anchor not in the list acts as a click", CLICK, 9, 0, SHIFT, 0, 1, {9}, 1, 9, 1, 9},
      {"clear", CLEAR, 0, 0, 0, 0, 1, {}, 0, 0, 0, 0},
      {"clear an empty selection", CLEAR, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0},
  };
  // Zeroed fields are a valid empty selection; the first row has no RESET before it and depends on
  // that.
  IdSelection sel = {};
  for (const Row &r : rows) {
    // EXPECT failures don't stop the loop, and a wrong state carries into the rows below, so the
    // first row named in the output is the one to look at.
    SCOPED_TRACE(r.name);
    int got = 0;
    switch (r.op) {
      // The result stays 0 here. The struct is used again straight away, so the free must also
      // leave the ids null and the count, flags, anchor and cursor at 0.
      case RESET: idSelectionFree(&sel); break;
      case CLICK: got = idSelectionClick(&sel, kVisible, 4, r.id, r.flags); break;
      case KEY: got = idSelectionKey(&sel, kVisible, 4, r.key, r.flags, r.page); break;
      case TOGGLE: {
        IdSelectionState st = {r.id, r.id, 1, 1};
        got = idSelectionToggle(&sel, r.id, &st);
        break;
      }
      case PRUNE: {
        // From {1, 3, 7, 9} this leaves {1, 7}. The anchor and cursor stood on 9, which isn't in
        // the list, so both are cleared.
        const uint32_t left[] = {7, 1};
        got = idSelectionPrune(&sel, left, 2);
        break;
      }
      case COMMIT: {
        // Nothing here frees this block, even for the row where the commit returns 0, so the test
        // relies on idSelectionCommit taking ownership of it in either case.
        uint32_t *ids = (uint32_t *)malloc(5 * sizeof(uint32_t));
        const uint32_t raw[] = {9, 1, 4, 9, 1};
        memcpy(ids, raw, sizeof raw);
        IdSelectionState st = {4, 77, 1, 0};  // an id whose flag is 0 is stored as 0
        // The five ids become 1, 4, 9 after sorting and dropping repeats. The second COMMIT row
        // passes 77 again and expects 0, so an unflagged cursor id must not count as a change.
        got = idSelectionCommit(&sel, ids, 5, &st);
        break;
      }
      case CLEAR: got = idSelectionClear(&sel); break;
    }
    EXPECT_EQ(got, r.result);
    std::vector<uint32_t> ids(sel.ids, sel.ids + sel.count);
    EXPECT_EQ(ids, r.ids);
    EXPECT_EQ(idSelectionCount(&sel), (int)r.ids.size());
    // An empty selection is held as a null pointer, not as an empty block; the vector above then
    // gets null plus 0, which C++ allows.
    EXPECT_EQ(sel.ids == nullptr, r.ids.empty());
    EXPECT_EQ(sel.hasAnchor, r.hasAnchor);
    EXPECT_EQ(sel.anchor, r.anchor);
    EXPECT_EQ(sel.hasCursor, r.hasCursor);
    EXPECT_EQ(sel.cursor, r.cursor);
    for (uint32_t id : kVisible)
      EXPECT_EQ(idSelectionContains(&sel, id), std::count(r.ids.begin(), r.ids.end(), id) ? 1 : 0) << id;
  }
  idSelectionFree(&sel);
}

TEST(IdSelection, EmptyListsAndPruning) {
  IdSelection sel = {};
  EXPECT_EQ(idSelectionClick(&sel, kVisible, 0, 7, 0), 0);
  EXPECT_EQ(idSelectionClick(nullptr, kVisible, 4, 7, 0), 0);
  EXPECT_EQ(idSelectionKey(&sel, kVisible, 0, DOWN, 0, 1), 0);
  EXPECT_EQ(idSelectionCount(nullptr), 0);
  EXPECT_EQ(idSelectionContains(nullptr, 1), 0);
  EXPECT_EQ(idIndexOf(kVisible, 4, 9), 2);
  EXPECT_EQ(idIndexOf(kVisible, 4, 8), -1);

  // Large ids sort as unsigned numbers.
  ASSERT_EQ(idSelectionKey(&sel, kVisible, 4, 'a', CTRL, 0), 1);
  uint32_t *ids = (uint32_t *)malloc(3 * sizeof(uint32_t));
  // As signed numbers the first and third ids would be -2147483648 and -1 and sort before 5; the
  // checks want 5 at index 0 and 0xFFFFFFFF at index 2.
  ids[0] = 0x80000000u;
  ids[1] = 5;
  ids[2] = 0xFFFFFFFFu;
  IdSelectionState st = {5, 5, 1, 1};
  ASSERT_EQ(idSelectionCommit(&sel, ids, 3, &st), 1);
  EXPECT_EQ(sel.ids[0], 5u);
  EXPECT_EQ(sel.ids[2], 0xFFFFFFFFu);
  EXPECT_EQ(idSelectionContains(&sel, 0x80000000u), 1);

  // Pruning with an empty visible list empties the selection and clears anchor and cursor.
  EXPECT_EQ(idSelectionPrune(&sel, nullptr, 0), 1);
  EXPECT_EQ(sel.count, 0);
  EXPECT_EQ(sel.ids, nullptr);
  EXPECT_EQ(sel.hasAnchor, 0);
  EXPECT_EQ(sel.hasCursor, 0);
  idSelectionFree(&sel);
}

// Both numbers must match in order, so (1, 2) and (2, 1) are different keys, and of the two (1, 2)
// entries the earlier, 'a', wins. The pair (0, 0) is an ordinary key, not an end mark.
TEST(InputPairs, FirstMatchingEntry) {
  InputPairEntry entries[] = {{1, 2, {'a'}}, {2, 1, {'b'}}, {1, 2, {'c'}}, {0, 0, {'d'}}};
  struct Case { uint32_t a, b; char want; };
  const Case cases[] = {{1, 2, 'a'}, {2, 1, 'b'}, {0, 0, 'd'}, {2, 2, 0}};
  for (const Case &c : cases) {
    const InputPairEntry *e = inputPairFind(entries, 4, c.a, c.b);
    if (!c.want) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->data[0], c.want);
    }
  }
  // A count of 3 leaves the (0, 0) entry at index 3 out of reach.
  EXPECT_EQ(inputPairFind(entries, 3, 0, 0), nullptr);
  EXPECT_EQ(inputPairFind(nullptr, 4, 1, 2), nullptr);
}
