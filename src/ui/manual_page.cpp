// Framework UI: manual page markup parser.
#include "ui/manual_page.h"

#include <stdlib.h>
#include <string.h>

#include "core/grow.h"

namespace {

constexpr size_t kFirst = 16;

inline int isBlank(char c) { return c == ' ' || c == '\t'; }

// Appends a copy of value and counts it only once the array has room, so a failed growth returns 0
// and leaves the list as it was. The value must not be an element of the same array, because
// growing may move the storage it refers to.
template <typename T>
int pushOne(T **items, uint32_t *count, uint32_t *cap, const T &value) {
  if (!growArray(items, cap, (size_t)*count + 1, kFirst)) return 0;
  (*items)[(*count)++] = value;
  return 1;
}

// Opener kinds whose closer search remembers a failure for the rest of one inline range.
enum CloserKind { CK_STAR1, CK_STAR2, CK_UNDER1, CK_UNDER2, CK_TICK, CK_BRACKET, CK_PAREN, CK_ANGLE, CK_COUNT };

// One inline range and its failed searches. Offsets count from s, so a nested range needs its own
// scan record.
struct InlineScan {
  const char *s;
  uint32_t n;
  uint32_t noCloserFrom[CK_COUNT];  // a search from at or after this offset finds nothing
};

// First offset >= from holding c, or n; remembers a miss.
uint32_t findByte(InlineScan *sc, int kind, uint32_t from, char c) {
  // A closer missing from an earlier offset is missing from any later one too. Without this test a
  // line of many unmatched openers would be scanned to its end once per opener.
  if (from >= sc->noCloserFrom[kind]) return sc->n;
  const void *hit = from < sc->n ? memchr(sc->s + from, c, sc->n - from) : nullptr;
  if (!hit) {
    sc->noCloserFrom[kind] = from;
    return sc->n;
  }
  return (uint32_t)((const char *)hit - sc->s);
}

// Closing emphasis delimiter of `width` bytes of c from `from`, a backslash skipping the byte after it.
uint32_t findDelimiter(InlineScan *sc, int kind, uint32_t from, char c, int width) {
  if (from >= sc->noCloserFrom[kind]) return sc->n;
  uint32_t i = from;
  while (i < sc->n) {
    char b = sc->s[i];
    if (b == '\\') {
      // The skip can carry i past n when the backslash is the last byte; the loop test then ends
      // the search as a miss.
      i += 2;
      continue;
    }
    // With width 1 the first c counts, even when it is half of a doubled one: in "*a**" the closer
    // is at offset 2.
    if (b == c && (width == 1 || (i + 1 < sc->n && sc->s[i + 1] == c))) return i;
    i++;
  }
  sc->noCloserFrom[kind] = from;
  return sc->n;
}

struct Entity {
  const char *name;
  const char *text;
};
// Replacements are plain ASCII and may be longer than one byte. Names match case-sensitively, and
// a new name outside 2 to 6 bytes also needs the length test in parseInline widened.
constexpr Entity kEntities[] = {{"amp", "&"},    {"lt", "<"},      {"gt", ">"},      {"quot", "\""},
                                {"apos", "'"},   {"nbsp", " "},    {"hellip", "..."}, {"mdash", "--"},
                                {"ndash", "-"},  {"times", "x"},   {"copy", "(c)"}};

// Every byte that starts a construct in parseInline has to be listed here, or it is swallowed by
// the plain stretch before its branch is tried.
inline int isSpecial(char c) {
  return c == '!' || c == '&' || c == '*' || c == '<' || c == '[' || c == '\\' || c == '_' || c == '`';
}

// Walks the range once, turning markup into runs of page text and recursing for the inside of
// links and emphasis. Every path moves i forward, and an opener without a closer comes out as
// literal text, so malformed markup never fails.
void parseInline(ManualPage *page, const char *s, uint32_t n, uint8_t style) {
  InlineScan sc = {s, n, {}};
  // UINT32_MAX means no failed search yet; the zeros from the initializer would make every search
  // miss at once.
  for (uint32_t &k : sc.noCloserFrom) k = UINT32_MAX;
  uint32_t i = 0;
  while (i < n) {
    if (!isSpecial(s[i])) {
      uint32_t j = i;
      while (j < n && !isSpecial(s[j])) j++;
      manualAppendRun(page, s + i, j - i, style);
      i = j;
      continue;
    }
    char c = s[i];
    if (c == '\\') {
      // The escaped byte is emitted directly, so it can't open anything. A backslash at the very
      // end of the range stands for itself.
      if (i + 1 < n) {
        manualAppendRun(page, s + i + 1, 1, style);
        i += 2;
      } else {
        manualAppendRun(page, s + i, 1, style);
        i++;
      }
      continue;
    }
    if (c == '[' || (c == '!' && i + 1 < n && s[i + 1] == '[')) {
      uint32_t open = c == '[' ? i : i + 1;
      uint32_t close = findByte(&sc, CK_BRACKET, open + 1, ']');
      // A miss gives close == n and fails the first test, which also guarantees that s[close + 1]
      // can be read. For "[a](b)" close is 2, the target starts at 4 and end is 5, so parsing
      // resumes at 6.
      if (close + 2 < n && (s[close + 1] == '(' || s[close + 1] == '[')) {
        int paren = s[close + 1] == '(';
        uint32_t end = paren ? findByte(&sc, CK_PAREN, close + 2, ')') : findByte(&sc, CK_BRACKET, close + 2, ']');
        if (end < n) {
          // Only the label reaches the page; the target between the second pair of brackets is
          // dropped. An image inside running text takes the same path and shows its label in link
          // style.
          parseInline(page, s + open + 1, close - open - 1, MANUAL_RUN_LINK);
          i = end + 1;
          continue;
        }
      }
      // Just one byte is emitted, so the label after an unmatched bracket is still parsed for
      // other markup.
      manualAppendRun(page, s + i, 1, style);
      i++;
      continue;
    }
    if (c == '*' || c == '_') {
      int width = (i + 1 < n && s[i + 1] == c) ? 2 : 1;
      int kind = c == '*' ? (width == 1 ? CK_STAR1 : CK_STAR2) : (width == 1 ? CK_UNDER1 : CK_UNDER2);
      uint32_t from = i + (uint32_t)width;
      uint32_t close = findDelimiter(&sc, kind, from, c, width);
      // Requiring close > from rejects empty emphasis: "****" has its closer right at from and
      // stays literal.
      if (close < n && close > from) {
        // Single and double delimiters give the same style. Emphasis inside a link keeps the link
        // style, since a run carries a single style value.
        uint8_t inner = (style == MANUAL_RUN_PLAIN || style == MANUAL_RUN_EMPHASIS) ? (uint8_t)MANUAL_RUN_EMPHASIS : style;
        parseInline(page, s + from, close - from, inner);
        i = close + (uint32_t)width;
        continue;
      }
      // The whole delimiter is emitted, so an unmatched double one isn't tried again as two single
      // ones.
      manualAppendRun(page, s + i, (uint32_t)width, style);
      i += (uint32_t)width;
      continue;
    }
    if (c == '`') {
      uint32_t close = findByte(&sc, CK_TICK, i + 1, '`');
      if (close < n) {
        // Code is copied raw, with no escapes, entities or nested markup, and takes the code style
        // whatever the surrounding style is.
        manualAppendRun(page, s + i + 1, close - i - 1, MANUAL_RUN_CODE);
        i = close + 1;
        continue;
      }
    } else if (c == '<') {
      uint32_t close = findByte(&sc, CK_ANGLE, i + 1, '>');
      uint32_t len = close - i - 1;
      // The length test comes before the comparisons so that they read only bytes inside the angle
      // brackets. Other bracketed text falls through and shows its "<".
      if (close < n && len >= 8 &&
          (strncmp(s + i + 1, "http://", 7) == 0 || strncmp(s + i + 1, "https://", 8) == 0)) {
        manualAppendRun(page, s + i + 1, len, MANUAL_RUN_LINK);
        i = close + 1;
        continue;
      }
    } else if (c == '&') {
      // The semicolon is looked for in at most 12 bytes, which keeps a stray "&" from scanning the
      // rest of the range.
      uint32_t limit = n - i - 1 < 12 ? n - i - 1 : 12;
      const void *semi = memchr(s + i + 1, ';', limit);
      if (semi) {
        uint32_t nameLen = (uint32_t)((const char *)semi - (s + i + 1));
        const Entity *hit = nullptr;
        if (nameLen >= 2 && nameLen <= 6)
          for (const Entity &e : kEntities)
            if (strlen(e.name) == nameLen && memcmp(e.name, s + i + 1, nameLen) == 0) hit = &e;
        if (hit) {
          manualAppendRun(page, hit->text, (uint32_t)strlen(hit->text), style);
          // Skips the name plus "&" and ";": for "&lt;" nameLen is 2 and i moves by 4.
          i += nameLen + 2;
          continue;
        }
      }
    }
    // Reached by special bytes that opened nothing, such as a "!" without a bracket or an unknown
    // entity's "&".
    manualAppendRun(page, s + i, 1, style);
    i++;
  }
}

// A view into the source text without its line break. It isn't zero-terminated, so readers must
// stay within n.
struct Line {
  const char *s;
  uint32_t n;
};

int lineBlank(const Line &l) {
  for (uint32_t i = 0; i < l.n; i++)
    if (!isBlank(l.s[i])) return 0;
  return 1;
}

int lineHasBar(const Line &l) { return memchr(l.s, '|', l.n) != nullptr; }

// True for a line of only "=" or only "-", blanks allowed between them; a single mark is enough.
// The caller decides whether a paragraph stands above it.
int isUnderline(const Line &l, char *which) {
  uint32_t i = 0;
  while (i < l.n && isBlank(l.s[i])) i++;
  if (i >= l.n || (l.s[i] != '=' && l.s[i] != '-')) return 0;
  char c = l.s[i];
  for (; i < l.n; i++)
    if (l.s[i] != c && !isBlank(l.s[i])) return 0;
  *which = c;
  return 1;
}

// Heading level 1..6 and the text start, or 0.
int headingLevel(const Line &l, uint32_t *textStart) {
  uint32_t h = 0;
  while (h < l.n && l.s[h] == '#') h++;
  if (h == 0 || h > 6) return 0;
  // Marks alone form a heading with empty text. "## Setup" gives level 2 and text start 3, while
  // "##Setup" and seven marks give 0.
  if (h == l.n) {
    *textStart = h;
    return (int)h;
  }
  if (l.s[h] != ' ') return 0;
  uint32_t t = h;
  while (t < l.n && l.s[t] == ' ') t++;
  *textStart = t;
  return (int)h;
}

// Three or more of one mark, blanks ignored. This must be tested before listItem, which would take
// "* * *" for a bullet.
int isRule(const Line &l) {
  char c = 0;
  int count = 0;
  for (uint32_t i = 0; i < l.n; i++) {
    char b = l.s[i];
    if (isBlank(b)) continue;
    if (b != '*' && b != '-' && b != '_') return 0;
    if (c && b != c) return 0;
    c = b;
    count++;
  }
  return count >= 3;
}

// The number written in the source is not returned, only that the item is ordered. Indent counts
// spaces, not tabs; two spaces make one depth step, so an indent of 5 gives depth 2 and anything
// from 6 up gives 3.
int listItem(const Line &l, uint8_t *ordered, uint8_t *depth, uint32_t *textStart) {
  uint32_t i = 0;
  while (i < l.n && l.s[i] == ' ') i++;
  uint32_t indent = i;
  if (i >= l.n) return 0;
  char b = l.s[i];
  if (b == '*' || b == '+' || b == '-') {
    *ordered = 0;
    i++;
  } else if (b >= '0' && b <= '9') {
    while (i < l.n && l.s[i] >= '0' && l.s[i] <= '9') i++;
    if (i >= l.n || (l.s[i] != '.' && l.s[i] != ')')) return 0;
    *ordered = 1;
    i++;
  } else {
    return 0;
  }
  // The space after the mark keeps text such as "12.5 mm" or "-x" out of the lists.
  if (i >= l.n || l.s[i] != ' ') return 0;
  while (i < l.n && l.s[i] == ' ') i++;
  *textStart = i;
  *depth = (uint8_t)((indent < 7 ? indent : 7) / 2);
  return 1;
}

// Offset just after ">" when the line is a quote line, else 0.
uint32_t quoteStart(const Line &l) {
  uint32_t i = 0;
  while (i < l.n && l.s[i] == ' ') i++;
  if (i < l.n && l.s[i] == '>') return i + 1;
  return 0;
}

// Accepts a line holding nothing but one image, starting at its first byte; trailing blanks are
// allowed. Other images are left to the inline parser.
int imageLine(const Line &l, uint32_t *pathStart, uint32_t *pathLen) {
  if (l.n <= 4 || l.s[0] != '!' || l.s[1] != '[') return 0;
  const char *rb = (const char *)memchr(l.s, ']', l.n);
  if (!rb) return 0;
  uint32_t b = (uint32_t)(rb - l.s);
  if (b + 1 >= l.n || l.s[b + 1] != '(') return 0;
  const char *rp = (const char *)memchr(l.s + b + 2, ')', l.n - b - 2);
  if (!rp) return 0;
  uint32_t p = (uint32_t)(rp - l.s);
  for (uint32_t i = p + 1; i < l.n; i++)
    if (l.s[i] != ' ' && l.s[i] != '\t' && l.s[i] != '\r') return 0;
  uint32_t s = b + 2;
  while (s < p && isBlank(l.s[s])) s++;
  // The path ends at the first blank, so a caption after it is ignored: in "![Map](img/map.png
  // "Plan")" the path starts at 7 and is 11 bytes long.
  uint32_t e = s;
  while (e < p && !isBlank(l.s[e])) e++;
  if (e == s) return 0;
  *pathStart = s;
  *pathLen = e - s;
  return 1;
}

// The open paragraph, whose text and runs are already in the page. paraText and paraRun mark where
// it began, and its block is pushed only when it closes.
struct Parser {
  ManualPage *page;
  int paraOpen;
  uint32_t paraText, paraRun, paraLines;
};

// The block covers everything appended since the paragraph opened, so this has to run before
// another block adds text or runs.
void closeParagraph(Parser *p) {
  if (!p->paraOpen) return;
  manualBlockPush(p->page, MANUAL_BLOCK_PARAGRAPH, 0, 0, 0, p->paraText, p->paraRun);
  p->paraOpen = 0;
}

// Appends one cell parsed inline; 0 when the cell table is full.
int pushCell(ManualPage *page, const char *s, uint32_t n) {
  uint32_t firstRun = page->runCount;
  manualParseInline(page, s, n, MANUAL_RUN_PLAIN);
  // The cell owns the runs its parse just added; an empty cell has a run count of 0.
  ManualCell cell = {firstRun, page->runCount - firstRun};
  return pushOne(&page->cells, &page->cellCount, &page->cellCap, cell);
}

// Cells of one table line as a row of exactly `columns` cells; a row that cannot hold all of them is dropped.
int pushTableRow(ManualPage *page, const Line &l, uint32_t columns, uint8_t header) {
  uint32_t starts[MANUAL_ROW_CELLS], lens[MANUAL_ROW_CELLS];
  int count = manualSplitRow(l.s, l.n, starts, lens);
  uint32_t firstCell = page->cellCount;
  // Short rows are padded with empty cells and surplus cells are ignored, so a table's rows all
  // match its header's width.
  for (uint32_t c = 0; c < columns; c++) {
    int ok = (int)c < count ? pushCell(page, l.s + starts[c], lens[c])
                            : pushOne(&page->cells, &page->cellCount, &page->cellCap, ManualCell{page->runCount, 0});
    if (!ok) {
      // Taking back the partial row's cells keeps the cell list free of orphans. Text and runs
      // already added for them stay in the page, but no row refers to them.
      page->cellCount = firstCell;
      return 0;
    }
  }
  if (!manualRowPush(page, firstCell, columns, header)) {
    page->cellCount = firstCell;
    return 0;
  }
  return 1;
}

// A table from the header line at index i; returns the index of the first line after it.
uint32_t parseTable(Parser *p, const Line *lines, uint32_t count, uint32_t i) {
  ManualPage *page = p->page;
  uint32_t starts[MANUAL_ROW_CELLS], lens[MANUAL_ROW_CELLS];
  uint32_t columns = (uint32_t)manualSplitRow(lines[i].s, lines[i].n, starts, lens);
  uint32_t firstRow = page->rowCount;
  pushTableRow(page, lines[i], columns, 1);
  // Skips the header and the delimiter row, whose own column count isn't compared with the
  // header's. Body rows then run until a blank line or one without a bar.
  uint32_t j = i + 2;
  while (j < count && lines[j].n > 0 && !lineBlank(lines[j]) && lineHasBar(lines[j])) {
    pushTableRow(page, lines[j], columns, 0);
    j++;
  }
  uint32_t before = page->tableCount;
  uint32_t table = manualTablePush(page, firstRow, page->rowCount - firstRow, columns);
  // manualTablePush returns 0 both for the first table and on failure, so the count is what tells
  // whether a table was stored.
  if (page->tableCount > before) {
    ManualBlock b = {};
    b.kind = MANUAL_BLOCK_TABLE;
    b.table = table;
    manualBlockAppend(page, &b);
  }
  return j;
}

}  // namespace

void manualParseInline(ManualPage *page, const char *bytes, uint32_t length, uint8_t style) {
  if (!page || !bytes) return;
  parseInline(page, bytes, length, style);
}

int manualTextAppend(ManualPage *page, const char *bytes, uint32_t length) {
  if (length == 0) return 1;
  // Summed in 64 bits because the count, the length and the zero byte could wrap in 32.
  if ((uint64_t)page->textCount + length + 1 > UINT32_MAX) return 0;
  if (!growArray(&page->text, &page->textCap, (size_t)page->textCount + length + 1, kFirst)) return 0;
  memcpy(page->text + page->textCount, bytes, length);
  page->textCount += length;
  page->text[page->textCount] = 0;
  return 1;
}

int manualRunPush(ManualPage *page, uint32_t start, uint32_t length, uint8_t style) {
  return pushOne(&page->runs, &page->runCount, &page->runCap, ManualRun{start, length, style});
}

void manualAppendRun(ManualPage *page, const char *bytes, uint32_t length, uint8_t style) {
  if (length == 0) return;
  // Runs hold offsets rather than pointers, so they stay valid when the text buffer grows.
  uint32_t start = page->textCount;
  if (!manualTextAppend(page, bytes, length)) return;
  manualRunPush(page, start, length, style);
}

int manualRowPush(ManualPage *page, uint32_t firstCell, uint32_t cellCount, uint8_t header) {
  return pushOne(&page->rows, &page->rowCount, &page->rowCap, ManualRow{firstCell, cellCount, header});
}

int manualBlockAppend(ManualPage *page, const ManualBlock *block) {
  return pushOne(&page->blocks, &page->blockCount, &page->blockCap, *block);
}

// Lengths are measured from the given starts to the current ends of the text and run lists, so the
// block's content must be appended before this call.
int manualBlockPush(ManualPage *page, uint8_t kind, uint8_t level, uint8_t ordered, uint8_t depth, uint32_t textStart,
                    uint32_t runStart) {
  ManualBlock b = {};
  b.textStart = textStart;
  b.textLength = page->textCount - textStart;
  b.firstRun = runStart;
  b.runCount = page->runCount - runStart;
  b.kind = kind;
  b.level = level;
  b.ordered = ordered;
  b.depth = depth;
  return manualBlockAppend(page, &b);
}

uint32_t manualTablePush(ManualPage *page, uint32_t firstRow, uint32_t rowCount, uint32_t columnCount) {
  if (!pushOne(&page->tables, &page->tableCount, &page->tableCap, ManualTable{firstRow, rowCount, columnCount}))
    return 0;
  return page->tableCount - 1;
}

// Splits at each bar, even one after a backslash or inside backticks, and trims each cell. "| a |
// b |" gives two cells with starts 2 and 6; the outer bars add none, while "a||b" gives three with
// an empty middle one.
int manualSplitRow(const char *line, uint32_t length, uint32_t *starts, uint32_t *lengths) {
  uint32_t i = 0;
  while (i < length && isBlank(line[i])) i++;
  if (i >= length) return 0;
  if (line[i] == '|') i++;
  int count = 0;
  for (;;) {
    uint32_t e = i;
    while (e < length && line[e] != '|') e++;
    uint32_t a = i, b = e;
    while (a < b && isBlank(line[a])) a++;
    while (b > a && isBlank(line[b - 1])) b--;
    int atEnd = e >= length;
    if (b > a) {
      if (count < MANUAL_ROW_CELLS) {
        starts[count] = a;
        lengths[count] = b - a;
        count++;
      }
    } else if (!atEnd && count < MANUAL_ROW_CELLS - 1) {
      starts[count] = a;
      lengths[count] = 0;
      count++;
    }
    if (atEnd) break;
    i = e + 1;
  }
  return count;
}

// Each cell needs at least one dash and may otherwise hold only colons and blanks. Colons are
// accepted without recording an alignment, and a bare "---" passes as a single cell.
int manualIsDelimiterRow(const char *line, uint32_t length) {
  uint32_t starts[MANUAL_ROW_CELLS], lens[MANUAL_ROW_CELLS];
  int count = manualSplitRow(line, length, starts, lens);
  if (count == 0) return 0;
  for (int c = 0; c < count; c++) {
    if (lens[c] == 0) return 0;
    int dash = 0;
    for (uint32_t k = 0; k < lens[c]; k++) {
      char b = line[starts[c] + k];
      if (b == '-') dash = 1;
      else if (b != ':' && !isBlank(b)) return 0;
    }
    if (!dash) return 0;
  }
  return 1;
}

// Splits the text into lines, then lets the first matching block rule consume one or more of them.
// Returns null only when the page itself can't be allocated; null text gives a page without
// blocks. The caller releases the result with manualPageFree.
ManualPage *manualParsePage(const char *text, uint32_t length) {
  ManualPage *page = (ManualPage *)calloc(1, sizeof(ManualPage));
  if (!page) return nullptr;
  if (!text) length = 0;
  Line *lines = nullptr;
  uint32_t lineCount = 0, lineCap = 0;
  uint32_t start = 0;
  // Running to i == length stores the last line even without a newline. If the line list can't
  // grow, the lines gathered so far are still parsed.
  for (uint32_t i = 0; i <= length; i++) {
    if (i < length && text[i] != '\n') continue;
    uint32_t end = i;
    if (i < length && end > start && text[end - 1] == '\r') end--;
    if (!pushOne(&lines, &lineCount, &lineCap, Line{text + start, end - start})) break;
    start = i + 1;
  }
  Parser p = {page, 0, 0, 0, 0};
  uint32_t i = 0;
  while (i < lineCount) {
    const Line &l = lines[i];
    uint32_t t = 0;
    uint8_t ordered = 0, depth = 0;
    char under = 0;
    // The order of these tests decides ambiguous lines: "---" under a one-line paragraph is a
    // heading underline, elsewhere a rule, and a list or quote line containing a bar never starts
    // a table.
    if (lineBlank(l)) {
      closeParagraph(&p);
      i++;
    } else if (l.n >= 3 && memcmp(l.s, "```", 3) == 0) {
      closeParagraph(&p);
      uint32_t textStart = page->textCount, runStart = page->runCount;
      uint32_t j = i + 1;
      // Any line beginning with three backticks ends the block. Without one, the code runs to the
      // end of the page.
      while (j < lineCount && !(lines[j].n >= 3 && memcmp(lines[j].s, "```", 3) == 0)) {
        manualTextAppend(page, lines[j].s, lines[j].n);
        manualTextAppend(page, "\n", 1);
        j++;
      }
      // The lines are already in the text, so a single run is laid over them all. An empty block
      // gets no run but is still pushed.
      if (page->textCount > textStart) manualRunPush(page, textStart, page->textCount - textStart, MANUAL_RUN_CODE);
      manualBlockPush(page, MANUAL_BLOCK_CODE, 0, 0, 0, textStart, runStart);
      i = j < lineCount ? j + 1 : j;
    } else if (p.paraOpen && p.paraLines == 1 && isUnderline(l, &under)) {
      // The paragraph's text and runs become the heading as they are; clearing paraOpen keeps them
      // from being pushed again as a paragraph.
      manualBlockPush(page, MANUAL_BLOCK_HEADING, under == '=' ? 1 : 2, 0, 0, p.paraText, p.paraRun);
      p.paraOpen = 0;
      i++;
    } else if (int level = headingLevel(l, &t)) {
      closeParagraph(&p);
      uint32_t textStart = page->textCount, runStart = page->runCount;
      manualParseInline(page, l.s + t, l.n - t, MANUAL_RUN_PLAIN);
      manualBlockPush(page, MANUAL_BLOCK_HEADING, (uint8_t)level, 0, 0, textStart, runStart);
      i++;
    } else if (isRule(l)) {
      closeParagraph(&p);
      ManualBlock b = {};
      b.kind = MANUAL_BLOCK_RULE;
      manualBlockAppend(page, &b);
      i++;
    } else if (listItem(l, &ordered, &depth, &t)) {
      closeParagraph(&p);
      uint32_t textStart = page->textCount, runStart = page->runCount;
      manualParseInline(page, l.s + t, l.n - t, MANUAL_RUN_PLAIN);
      manualBlockPush(page, MANUAL_BLOCK_LIST_ITEM, 0, ordered, depth, textStart, runStart);
      i++;
    } else if (quoteStart(l)) {
      closeParagraph(&p);
      uint32_t textStart = page->textCount, runStart = page->runCount;
      uint32_t j = i;
      while (j < lineCount && lines[j].n > 0 && !lineBlank(lines[j])) {
        uint32_t q = quoteStart(lines[j]);
        // A line without its own ">" ends the quote, even if it continues the sentence.
        if (!q) break;
        if (q < lines[j].n && lines[j].s[q] == ' ') q++;
        if (j > i) manualTextAppend(page, " ", 1);
        manualParseInline(page, lines[j].s + q, lines[j].n - q, MANUAL_RUN_PLAIN);
        j++;
      }
      manualBlockPush(page, MANUAL_BLOCK_QUOTE, 0, 0, 0, textStart, runStart);
      i = j;
    } else if (lineHasBar(l) && i + 1 < lineCount && manualIsDelimiterRow(lines[i + 1].s, lines[i + 1].n)) {
      closeParagraph(&p);
      i = parseTable(&p, lines, lineCount, i);
    } else if (uint32_t ps = 0, pl = 0; imageLine(l, &ps, &pl)) {
      closeParagraph(&p);
      uint32_t textStart = page->textCount, runStart = page->runCount;
      // The path is stored raw as the block's text, so underscores in a file name aren't read as
      // emphasis.
      manualAppendRun(page, l.s + ps, pl, MANUAL_RUN_PLAIN);
      manualBlockPush(page, MANUAL_BLOCK_IMAGE, 0, 0, 0, textStart, runStart);
      i++;
    } else {
      if (p.paraOpen) {
        // The joining space belongs to the block's text but to no run, so runs need not cover the
        // whole text range.
        manualTextAppend(page, " ", 1);
        p.paraLines++;
      } else {
        p.paraOpen = 1;
        p.paraText = page->textCount;
        p.paraRun = page->runCount;
        p.paraLines = 1;
      }
      // Each line is parsed on its own, so emphasis or a link opened on one line can't close on
      // the next.
      manualParseInline(page, l.s, l.n, MANUAL_RUN_PLAIN);
      i++;
    }
  }
  closeParagraph(&p);
  // The page holds copies and offsets only, so neither the line list nor the source text is needed
  // from here on.
  free(lines);
  return page;
}

void manualPageFree(ManualPage *page) {
  if (!page) return;
  free(page->text);
  free(page->runs);
  free(page->blocks);
  free(page->cells);
  free(page->rows);
  free(page->tables);
  free(page);
}

// Joins the runs of the first heading of any level, which drops the markup, and cuts the result to
// capacity - 1 bytes: "Getting started" with capacity 8 gives "Getting". The buffer becomes ""
// when there is no page or heading.
void manualPageTitle(const ManualPage *page, char *buf, int capacity) {
  if (!buf || capacity <= 0) return;
  buf[0] = 0;
  if (!page) return;
  int used = 0;
  for (uint32_t b = 0; b < page->blockCount; b++) {
    const ManualBlock &blk = page->blocks[b];
    if (blk.kind != MANUAL_BLOCK_HEADING) continue;
    for (uint32_t r = 0; r < blk.runCount && used < capacity - 1; r++) {
      const ManualRun &run = page->runs[blk.firstRun + r];
      uint32_t take = run.length;
      if (take > (uint32_t)(capacity - 1 - used)) take = (uint32_t)(capacity - 1 - used);
      memcpy(buf + used, page->text + run.start, take);
      used += (int)take;
    }
    // Stops even if that first heading was empty; later headings are not tried.
    break;
  }
  buf[used] = 0;
}
