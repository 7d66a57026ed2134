#include <gtest/gtest.h>

#include <vector>

#include "ui/manual.h"

// Item by item (ordered, depth) -> the number drawn (0 a bullet); -1 stands for another block
// between items (a paragraph or heading sets the count back).
TEST(ManualLayout, ListNumbering) {
  struct Item {
    int ordered, depth;
    int want;
  };
  const Item items[] = {
      {1, 0, 1}, {1, 0, 2}, {1, 0, 3},  // a run counts up
      {1, 1, 1}, {1, 1, 2},             // a nested list starts at 1
      {1, 0, 1},                        // back out: a new count
      {0, 0, 0}, {1, 0, 1},             // a bullet ends the count
      {-1, 0, 0}, {1, 0, 1}, {1, 0, 2}, // a paragraph between items ends it too
  };
  int counter = 0, depth = -1;
  int n = 0;
  for (const Item &it : items) {
    n++;
    if (it.ordered < 0) {
      counter = 0;
      continue;
    }
    EXPECT_EQ(manualListNumber(&counter, &depth, it.ordered, it.depth), it.want) << "item " << n;
  }
}

TEST(ManualLayout, TableShrinksToTheWidth) {
  struct Case {
    std::vector<float> widths;
    float pad, available;
    float wantScale;
    std::vector<float> wantWidths;
  } cases[] = {
      {{100, 200}, 8, 400, 1, {116, 216}},            // fits: kept
      {{100, 200}, 8, 166, 0.5f, {116, 216}},         // twice too wide: halved
      {{0, 0, 0}, 8, 10, 10.0f / 48, {16, 16, 16}},   // empty cells still take their padding
      {{50}, 0, 50, 1, {50}},                         // exactly the width
  };
  for (const Case &c : cases) {
    std::vector<float> w = c.widths;
    float q = manualTableFit(w.data(), (int)w.size(), c.pad, c.available);
    EXPECT_FLOAT_EQ(q, c.wantScale) << c.available;
    EXPECT_EQ(w, c.wantWidths) << c.available;
  }
}
