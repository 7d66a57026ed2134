// Manual pages: a small Markdown-like markup parsed into one shown text, styled runs over it and a
// list of blocks (paragraphs, headings, list items, quotes, code, rules, tables, images). Pure code,
// any thread; a page is one heap record freed whole.
#pragma once
#include <stdint.h>

enum ManualRunStyle : uint8_t { MANUAL_RUN_PLAIN = 0, MANUAL_RUN_EMPHASIS = 1, MANUAL_RUN_CODE = 2, MANUAL_RUN_LINK = 3 };

enum ManualBlockKind : uint8_t {
  MANUAL_BLOCK_PARAGRAPH = 0,
  MANUAL_BLOCK_HEADING = 1,
  MANUAL_BLOCK_LIST_ITEM = 2,
  MANUAL_BLOCK_QUOTE = 3,
  MANUAL_BLOCK_CODE = 4,
  MANUAL_BLOCK_RULE = 5,
  MANUAL_BLOCK_TABLE = 6,
  MANUAL_BLOCK_IMAGE = 7,
};

static constexpr int MANUAL_ROW_CELLS = 16;  // cells a table line splits into at most

struct ManualRun {
  uint32_t start, length;
  uint8_t style;
};

struct ManualBlock {
  uint32_t textStart, textLength;
  uint32_t firstRun, runCount;
  uint8_t kind, level, ordered, depth;
  uint32_t table;
};

struct ManualCell {
  uint32_t firstRun, runCount;
};

struct ManualRow {
  uint32_t firstCell, cellCount;
  uint8_t header;
};

struct ManualTable {
  uint32_t firstRow, rowCount, columnCount;
};

struct ManualPage {
  char *text;  // zero byte kept after the last one
  uint32_t textCount, textCap;
  ManualRun *runs;
  uint32_t runCount, runCap;
  ManualBlock *blocks;
  uint32_t blockCount, blockCap;
  ManualCell *cells;
  uint32_t cellCount, cellCap;
  ManualRow *rows;
  uint32_t rowCount, rowCap;
  ManualTable *tables;
  uint32_t tableCount, tableCap;
};

// ---- Parsing ---------------------------------------------------------------------------------
ManualPage *manualParsePage(const char *text, uint32_t length);  // null only when the record cannot be made; elements that find no room are dropped
void manualPageFree(ManualPage *page);                           // null is ignored
void manualParseInline(ManualPage *page, const char *bytes, uint32_t length, uint8_t style);  // text and runs of one inline range
void manualPageTitle(const ManualPage *page, char *buf, int capacity);  // run bytes of the first heading; "" without one

// ---- Appending -------------------------------------------------------------------------------
void manualAppendRun(ManualPage *page, const char *bytes, uint32_t length, uint8_t style);  // nothing for length 0; no run when only the run table is full
int manualTextAppend(ManualPage *page, const char *bytes, uint32_t length);  // 1 appended; 0 out of memory (text unchanged)
int manualRunPush(ManualPage *page, uint32_t start, uint32_t length, uint8_t style);  // 1 appended
int manualRowPush(ManualPage *page, uint32_t firstCell, uint32_t cellCount, uint8_t header);  // 1 appended
int manualBlockAppend(ManualPage *page, const ManualBlock *block);  // 1 appended
// A block over the text from textStart and the runs from runStart to the current ends; 1 appended.
int manualBlockPush(ManualPage *page, uint8_t kind, uint8_t level, uint8_t ordered, uint8_t depth, uint32_t textStart,
                    uint32_t runStart);
uint32_t manualTablePush(ManualPage *page, uint32_t firstRow, uint32_t rowCount, uint32_t columnCount);  // index; 0 when it cannot grow

// ---- Table lines -----------------------------------------------------------------------------
// Cells of a table line, trimmed, at most 16: a leading and a trailing "|" make no empty cell.
int manualSplitRow(const char *line, uint32_t length, uint32_t *starts, uint32_t *lengths);
int manualIsDelimiterRow(const char *line, uint32_t length);  // 1: every cell is "-", ":" and blanks with a "-"
