#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ui/manual_page.h"

namespace {

const char *kKind[] = {"P", "H", "L", "Q", "C", "R", "T", "I"};
const char *kOpen[] = {"", "{", "`", "@"};
const char *kClose[] = {"", "}", "`", "@"};

// The bytes of runs [first, first + count) with styled stretches marked: {emphasis}, `code`, @link@;
// bytes between runs (joining spaces) are shown as they are.
std::string styled(const ManualPage *p, uint32_t begin, uint32_t end, uint32_t first, uint32_t count) {
  std::vector<int> style(end - begin, -1);
  for (uint32_t k = 0; k < count; k++) {
    const ManualRun &run = p->runs[first + k];
    EXPECT_GE(run.start, begin);
    EXPECT_LE(run.start + run.length, end);
    for (uint32_t i = run.start; i < run.start + run.length && i < end; i++) style[i - begin] = run.style;
  }
  std::string out;
  int open = 0;
  for (uint32_t i = begin; i < end; i++) {
    int s = style[i - begin] < 0 ? 0 : style[i - begin];
    if (s != open) {
      out += kClose[open];
      out += kOpen[s];
      open = s;
    }
    out += p->text[i];
  }
  out += kClose[open];
  return out;
}

// One line per block: kind with its fields, then its styled text; tables list their rows.
std::string describe(const ManualPage *p) {
  std::string out;
  for (uint32_t b = 0; b < p->blockCount; b++) {
    const ManualBlock &blk = p->blocks[b];
    if (!out.empty()) out += "\n";
    out += kKind[blk.kind];
    if (blk.kind == MANUAL_BLOCK_HEADING) out += std::to_string(blk.level);
    if (blk.kind == MANUAL_BLOCK_LIST_ITEM) out += (blk.ordered ? "#" : "-") + std::to_string(blk.depth);
    if (blk.kind == MANUAL_BLOCK_TABLE) {
      const ManualTable &t = p->tables[blk.table];
      for (uint32_t r = 0; r < t.rowCount; r++) {
        const ManualRow &row = p->rows[t.firstRow + r];
        out += row.header ? " [" : " (";
        for (uint32_t c = 0; c < row.cellCount; c++) {
          const ManualCell &cell = p->cells[row.firstCell + c];
          if (c) out += "|";
          if (cell.runCount == 0) continue;
          const ManualRun &a = p->runs[cell.firstRun], &z = p->runs[cell.firstRun + cell.runCount - 1];
          out += styled(p, a.start, z.start + z.length, cell.firstRun, cell.runCount);
        }
        out += row.header ? "]" : ")";
      }
      continue;
    }
    out += " " + styled(p, blk.textStart, blk.textStart + blk.textLength, blk.firstRun, blk.runCount);
  }
  return out;
}

std::string parse(const std::string &src) {
  ManualPage *p = manualParsePage(src.data(), (uint32_t)src.size());
  EXPECT_NE(p, nullptr);
  if (!p) return "";
  std::string d = describe(p);
  manualPageFree(p);
  return d;
}

}  // namespace

TEST(ManualPage, BlockAndInlineRules) {
  struct Case {
    const char *src;
    const char *want;
  };
  const Case cases[] = {
      {"", ""},
      {"\n\n  \t\n", ""},
      // paragraphs join their lines with one space in no run; CR before LF dropped
      {"yksi\r\nkaksi\n\nkolme", "P yksi kaksi\nP kolme"},
      {"  sisennys", "P   sisennys"},
      // setext headings; a two-line paragraph over "---" stays a paragraph and gets a rule
      {"Otsikko\n=====", "H1 Otsikko"},
      {"Otsikko\n -", "H2 Otsikko"},
      {"a\nb\n---", "P a b\nR "},
      // ATX headings
      {"## Asennus ##", "H2 Asennus ##"},
      {"#tunniste", "P #tunniste"},
      {"####### seitsemän", "P ####### seitsemän"},
      {"###", "H3 "},
      {"#   väli", "H1 väli"},
      // rules
      {"* * *", "R "},
      {"__ _", "R "},
      {"-*-", "P -*-"},
      // list items: depth from spaces, tab or no space after the marker makes a paragraph
      {"- a\n  - b\n       * c\n12) d\n3. e", "L-0 a\nL-1 b\nL-3 c\nL#0 d\nL#0 e"},
      {"\t- a", "P \t- a"},
      {"-a", "P -a"},
      {"1.a", "P 1.a"},
      {"- ", "L-0 "},
      // quotes: one space after ">" dropped, lines joined, ended by a blank or a plain line
      {"> yksi\n>kaksi\n\n> kolme\nneljä", "Q yksi kaksi\nQ kolme\nP neljä"},
      // code fences: raw lines with their blank lines, unclosed to the end
      {"```c\nx = *a*;\n\ny\n```\njälkeen", "C `x = *a*;\n\ny\n`\nP jälkeen"},
      {"teksti\n```\nauki", "P teksti\nC `auki\n`"},
      {" ```\nei", "P  ` ei"},
      // tables: header cells, short rows padded, long rows cut, ended by a line without "|"
      {"| A | B | C |\n|---|:-:|--|\n| 1 | 2 | 3 | 4 | 5 |\n| x |\nloppu",
       "T [A|B|C] (1|2|3) (x||)\nP loppu"},
      {"A | `b` *c*\n--|--", "T [A|`b` {c}]"},
      {"a || b\n-|-", "T [a||b]"},
      {"a | b\n-||-", "P a | b -||-"},
      {"a | b\n:: | --", "P a | b :: | --"},
      // image lines; the same reference inside a sentence is link text
      {"![kuva](kuvat/a.png \"otsikko\")  ", "I kuvat/a.png"},
      {"Katso ![kuva](a.png) tästä", "P Katso @kuva@ tästä"},
      {"![kuva](a.png) jälkeen", "P @kuva@ jälkeen"},
      {"![kuva](  )", "P @kuva@"},
      // emphasis: single and double, inside words, nested in a link
      {"iso_keski_osa", "P iso{keski}osa"},
      {"**a** ja *b* ja __c__", "P {a} ja {b} ja {c}"},
      {"**", "P **"},
      {"*a \\* b*", "P {a * b}"},
      {"[*a*](x)", "P @a@"},
      {"yksi * kaksi", "P yksi * kaksi"},
      // escapes
      {"\\*ei\\*", "P *ei*"},
      {"\\q loppu\\", "P q loppu\\"},
      // links: parentheses or brackets, unclosed ones literal
      {"[teksti](https://x) ja [viite][1]", "P @teksti@ ja @viite@"},
      {"[auki](", "P [auki]("},
      {"[a]b", "P [a]b"},
      // code spans: raw, empty adds nothing, unclosed literal
      {"`*a*` `` `x", "P `*a*`  `x"},
      // addresses in angle brackets
      {"<http://>", "P <http://>"},
      {"<https://kvt.example/a>", "P @https://kvt.example/a@"},
      {"<ftp://palvelin/x>", "P <ftp://palvelin/x>"},
      // entities: named only, case counts, a replacement is not parsed again
      {"&amp;lt; &copy; &hellip; &#65; &AMP;", "P &lt; (c) ... &#65; &AMP;"},
      {"a &nbsp;b&mdash;c&times;", "P a  b--cx"},
  };
  for (const Case &c : cases) EXPECT_EQ(parse(c.src), c.want) << "source: " << c.src;
}

TEST(ManualPage, TitleIsTheFirstHeadingWherever) {
  const char *src = "Johdanto ensin.\n\n## Lataukset *ja* `virheet`\n# Toinen";
  ManualPage *p = manualParsePage(src, (uint32_t)strlen(src));
  ASSERT_NE(p, nullptr);
  char title[16];
  manualPageTitle(p, title, sizeof title);
  EXPECT_STREQ(title, "Lataukset ja vi");
  manualPageFree(p);
  p = manualParsePage("ei otsikkoa", 11);
  manualPageTitle(p, title, sizeof title);
  EXPECT_STREQ(title, "");
  manualPageFree(p);
}

TEST(ManualPage, EveryTableRowHasTheColumnCount) {
  std::string src = "| a | b |\n|---|---|\n";
  for (int r = 0; r < 40; r++) src += r % 3 ? "| x |\n" : "| 1 | 2 | 3 | 4 |\n";
  ManualPage *p = manualParsePage(src.data(), (uint32_t)src.size());
  ASSERT_EQ(p->tableCount, 1u);
  const ManualTable &t = p->tables[0];
  EXPECT_EQ(t.rowCount, 41u);
  for (uint32_t r = 0; r < t.rowCount; r++) {
    const ManualRow &row = p->rows[t.firstRow + r];
    ASSERT_EQ(row.cellCount, 2u);
    ASSERT_LE(row.firstCell + row.cellCount, p->cellCount);
  }
  manualPageFree(p);
}

TEST(ManualPage, SplitRowTable) {
  struct Case {
    const char *line;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      {"| a | b |", {"a", "b"}},
      {"a|b", {"a", "b"}},
      {"a||b", {"a", "", "b"}},
      {"  \t ", {}},
      {"|", {}},
      {"||", {""}},
      {"1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11",
                                                         "12", "13", "14", "15", "16"}},
  };
  for (const Case &c : cases) {
    uint32_t s[MANUAL_ROW_CELLS], l[MANUAL_ROW_CELLS];
    int n = manualSplitRow(c.line, (uint32_t)strlen(c.line), s, l);
    std::vector<std::string> got;
    for (int i = 0; i < n; i++) got.emplace_back(c.line + s[i], l[i]);
    EXPECT_EQ(got, c.cells) << c.line;
  }
}

// Cut and shuffled pieces of the launcher's own pages: the parser keeps every range inside the text
// and finishes quickly on deep or unclosed markup.
TEST(ManualPage, CutAndShuffledPagesStayConsistent) {
  std::string corpus;
  const char *list = getenv("KVT_MANUAL_DIR");
  std::string dir = list ? list : "../root/docs/manual";
  FILE *f = fopen((dir + "/manual.list").c_str(), "rb");
  ASSERT_NE(f, nullptr) << dir;
  char line[1200];
  while (fgets(line, sizeof line, f)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' ')) l.pop_back();
    if (l.empty() || l[0] == '#') continue;
    size_t colon = l.find(':');
    std::string path = colon == std::string::npos ? l : l.substr(l.find_first_not_of(' ', colon + 1));
    FILE *pf = fopen((dir + "/../../" + path).c_str(), "rb");
    if (!pf) continue;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pf)) > 0) corpus.append(buf, n);
    fclose(pf);
  }
  fclose(f);
  ASSERT_GT(corpus.size(), 4000u);
  std::mt19937 rng(24);
  auto check = [](const std::string &src) {
    ManualPage *p = manualParsePage(src.data(), (uint32_t)src.size());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->text ? p->text[p->textCount] : 0, 0);
    for (uint32_t r = 0; r < p->runCount; r++) ASSERT_LE(p->runs[r].start + p->runs[r].length, p->textCount);
    for (uint32_t b = 0; b < p->blockCount; b++) {
      const ManualBlock &blk = p->blocks[b];
      ASSERT_LE(blk.textStart + blk.textLength, p->textCount);
      ASSERT_LE(blk.firstRun + blk.runCount, p->runCount);
      if (blk.kind == MANUAL_BLOCK_TABLE) {
        ASSERT_LT(blk.table, p->tableCount);
        const ManualTable &t = p->tables[blk.table];
        ASSERT_LE(t.firstRow + t.rowCount, p->rowCount);
        for (uint32_t r = 0; r < t.rowCount; r++) {
          const ManualRow &row = p->rows[t.firstRow + r];
          ASSERT_EQ(row.cellCount, t.columnCount);
          ASSERT_LE(row.firstCell + row.cellCount, p->cellCount);
          for (uint32_t c = 0; c < row.cellCount; c++) {
            const ManualCell &cell = p->cells[row.firstCell + c];
            ASSERT_LE(cell.firstRun + cell.runCount, p->runCount);
          }
        }
      }
    }
    manualPageFree(p);
  };
  for (int round = 0; round < 300; round++) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < corpus.size()) {
      size_t len = 1 + rng() % 200;
      pieces.push_back(corpus.substr(pos, len));
      pos += len;
    }
    std::shuffle(pieces.begin(), pieces.end(), rng);
    std::string src;
    for (size_t i = 0; i < pieces.size() && src.size() < 20000; i++) src += pieces[i];
    check(src);
  }
  // Long runs of openers without closers, and deep nesting, in one line.
  for (const char *unit : {"*", "_a", "[", "![", "`", "<http://", "&amp", "**x", "[a](", "\\", "*[_`"}) {
    std::string src;
    while (src.size() < 200000) src += unit;
    check(src);
  }
}
