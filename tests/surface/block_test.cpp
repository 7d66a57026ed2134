/*
 * Feeds short texts to blockDocParse and checks the result in two ways. Trees are flattened to one
 * line by dump and compared as strings, while failures are compared by their exact "line:column:
 * message". The later tests look at fields dump leaves out, such as byte offsets, columns and
 * duplicate properties, and at the limits on nesting and text length. Most go through Doc, which
 * pairs each parse with its free.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "surface/block.h"
#include "testkit.h"

namespace {

// Passes pointer and size rather than a C string, so a text with a zero byte inside reaches the
// parser whole. The destructor frees after a failed parse too.
struct Doc {
  BlockDocument doc = {};
  int rc;
  explicit Doc(const std::string &text) { rc = blockDocParse(&doc, text.data(), text.size()); }
  ~Doc() { blockDocFree(&doc); }
};

// A compact picture of a tree: name(values; key=value; {children}).
std::string dump(const BlockNode *nodes, int count) {
  std::string out;
  for (int i = 0; i < count; i++) {
    const BlockNode &n = nodes[i];
    if (i) out += " ";
    out += n.name;
    out += "(";
    for (int v = 0; v < n.valueCount; v++) {
      if (v) out += ",";
      const BlockValue &bv = n.values[v];
      // %g evens out the spelling of numbers, so ".5" and "+.5" both print as 0.5. Strings get
      // quotes to tell "x" from the bare word x.
      if (bv.kind == BLOCK_NUMBER) {
        char b[64];
        snprintf(b, sizeof b, "%g", bv.number);
        out += b;
      } else if (bv.kind == BLOCK_STRING) {
        out += "\"" + std::string(bv.text) + "\"";
      } else {
        out += bv.text;
      }
    }
    // A property prints its text whatever its kind, so key=3 shows the number as it was written.
    for (int p = 0; p < n.propCount; p++) out += std::string(";") + n.props[p].key + "=" + n.props[p].value.text;
    if (n.childCount) out += "{" + dump(n.children, n.childCount) + "}";
    out += ")";
  }
  return out;
}

}  // namespace

TEST(BlockParse, TreesAndErrors) {
  struct Case {
    std::string text;
    // Compared only when error is "", so the failing rows leave it empty.
    const char *tree;   // the parsed nodes when the parse succeeds
    // Columns count from 1. In "a key = 3" the '=' is the seventh character, hence 1:7. In "a
    // 1e999" the number fills columns 3 to 7 and the error points just past it, at 1:8.
    const char *error;  // "" when it succeeds
  } cases[] = {
      {"", "", ""},
      {" \t// note\r\n/* c */\n\n", "", ""},
      {"\xEF\xBB\xBF", "", ""},
      {"node 1 -2.5 .5 +.5 \"x\" word key=3", "node(1,-2.5,0.5,0.5,\"x\",word;key=3)", ""},
      {"a key = 3", "", "1:7: expected a name or value"},
      {"a \"key\"=1", "", "1:8: expected a name or value"},
      {"a 1x", "", "1:5: malformed number"},
      {"a 1e999", "", "1:8: malformed number"},
      {"a -x", "a(-x)", ""},
      {"a (t)1", "", "1:3: type annotations are not supported"},
      {"a { b 1 } c", "", "1:11: nothing may follow a child block on the same line"},
      {"a { b 1 } // note", "a({b(1)})", ""},
      {"a { b 1 };", "a({b(1)})", ""},
      {"a /-{ x } { y }", "a({y()})", ""},
      {"a /-1 2", "a(2)", ""},
      {"/-a 1\nb", "b()", ""},
      {"/-\nb", "", "1:3: expected a name or value"},
      {"a 1 \\\n2", "a(1,2)", ""},
      {"a 1 \\ // why\n2", "a(1,2)", ""},
      {"a 1 \\ x", "", "1:7: a line continuation must end the line"},
      {"/* outer /* inner */ still comment */ a", "a()", ""},
      {"x\n/* a", "", "2:5: unterminated block comment"},
      {"}", "", "1:1: unexpected '}'"},
      {"a {", "", "1:4: missing '}'"},
      {"a \"q\\u\"", "", "1:5: unknown escape in string"},
      {"a \"q\\", "", "1:5: unknown escape in string"},
      {"a \"broken\nb\"", "", "1:10: unterminated string"},
      {"a \"\\\"\\/\\\\\\n\"", "a(\"\"/\\\n\")", ""},
      {std::string("a\0b", 3), "a()", ""},
      {std::string("a {\0}", 5), "", "1:4: missing '}'"},
      {"x=1", "", "1:2: expected a name or value"},
      {"\"quoted name\" v", "quoted name(v)", ""},
      {"a;b c\rd", "a() b(c) d()", ""},
      {std::string(300, '{'), "", "1:1: expected a name or value"},
  };
  // The two rows with a zero byte show that it ends the text: "a\0b" gives only a(), and "a {\0}"
  // misses its brace at column 4. They need the explicit lengths 3 and 5, or std::string itself
  // would stop at the zero.
  for (const Case &c : cases) {
    Doc d(c.text);
    if (!*c.error) {
      EXPECT_EQ(d.rc, 0) << c.text << ": " << d.doc.error;
      EXPECT_EQ(dump(d.doc.nodes, d.doc.nodeCount), c.tree) << c.text;
      EXPECT_STREQ(d.doc.error, "") << c.text;
    } else {
      EXPECT_EQ(d.rc, -1) << c.text;
      EXPECT_STREQ(d.doc.error, c.error) << c.text;
    }
  }
}

TEST(BlockParse, DeepNestingFailsWithoutRecursingForever) {
  std::string deep;
  for (int i = 0; i < 5000; i++) deep += "a {\n";
  Doc d(deep);
  EXPECT_EQ(d.rc, -1);
  EXPECT_NE(std::string(d.doc.error).find("blocks are nested too deeply"), std::string::npos) << d.doc.error;
  // Blocks dropped with /- still have to be parsed to find their end, so the depth limit must hold
  // for them as well.
  std::string dropped = "a ";
  for (int i = 0; i < 5000; i++) dropped += "/-{ b ";
  Doc e(dropped);
  EXPECT_EQ(e.rc, -1);
  EXPECT_NE(std::string(e.doc.error).find("blocks are nested too deeply"), std::string::npos) << e.doc.error;
  // The limit is inclusive: exactly BLOCK_DEPTH_MAX open blocks, each closed again, must still
  // parse.
  std::string ok;
  for (int i = 0; i < BLOCK_DEPTH_MAX; i++) ok += "a {\n";
  for (int i = 0; i < BLOCK_DEPTH_MAX; i++) ok += "}\n";
  Doc f(ok);
  EXPECT_EQ(f.rc, 0) << f.doc.error;
}

TEST(BlockParse, PositionsOffsetsAndProps) {
  // CRLF breaks count one line each; a BOM does not move the first line's columns.
  std::string text = "\xEF\xBB\xBF" "a 1\r\n  b \"s\" k=2 k=3 {\r\n  c\r\n  }  \r\nd";
  Doc d(text);
  ASSERT_EQ(d.rc, 0) << d.doc.error;
  ASSERT_EQ(d.doc.nodeCount, 3);
  const BlockNode &a = d.doc.nodes[0], &b = d.doc.nodes[1], &dd = d.doc.nodes[2];
  EXPECT_EQ(a.line, 1u);
  EXPECT_EQ(a.column, 1);
  // Offsets count bytes from the very start, so the three bytes of the BOM put a at 3 although its
  // column is 1.
  EXPECT_EQ(a.start, 3);
  EXPECT_EQ(a.end, 6);  // the "\r" that ended it
  EXPECT_EQ(a.blockStart, -1);
  EXPECT_EQ(b.line, 2u);
  EXPECT_EQ(b.column, 3);
  ASSERT_EQ(b.valueCount, 1);
  EXPECT_EQ(b.values[0].offset, (int64_t)text.find("\"s\""));
  // Offset and length cover the token with both its quotes.
  EXPECT_EQ(b.values[0].length, 3);
  EXPECT_EQ(b.values[0].column, 5);
  EXPECT_EQ(b.blockStart, (int64_t)text.find("{") + 1);
  // The brace and two blanks are three bytes, which leaves end on the "\r".
  EXPECT_EQ(b.end, (int64_t)text.find("}") + 3);  // after the brace and its blanks
  ASSERT_EQ(b.childCount, 1);
  EXPECT_EQ(b.children[0].line, 3u);
  ASSERT_NE(blockNodeProp(&b, "k"), nullptr);
  // With k=2 k=3 the last one wins, and the next check shows that keys are matched by case.
  EXPECT_EQ(blockNodeProp(&b, "k")->number, 3.0);
  EXPECT_EQ(blockNodeProp(&b, "K"), nullptr);
  EXPECT_EQ(dd.line, 5u);
  EXPECT_EQ(a.values[0].kind, BLOCK_NUMBER);
}

TEST(BlockParse, NotTerminatedTextIsReadOnlyToItsLength) {
  const char text[] = {'a', ' ', '1', '2', '3'};
  // Declared without an initializer, so the parse has to set every field read below.
  BlockDocument doc;
  // The length 4 cuts the text after "a 12". Reading one byte more would give 123 instead of 12.
  ASSERT_EQ(blockDocParse(&doc, text, 4), 0) << doc.error;
  ASSERT_EQ(doc.nodeCount, 1);
  ASSERT_EQ(doc.nodes[0].valueCount, 1);
  EXPECT_EQ(doc.nodes[0].values[0].number, 12.0);
  blockDocFree(&doc);
  EXPECT_EQ(doc.arena, nullptr);
  blockDocFree(nullptr);
}

TEST(BlockParse, NumbersReadAsStrtodReadsThem) {
  const char *tokens[] = {"0.1", "0.3", "-0.7", "+.5", "1.", "123456789012345", "1234567890123456", "0.000000000000001",
                          "99999999999.9999", "1e3", "2.5E-3", "0x10", "007", "3.14159265358979"};
  for (const char *tok : tokens) {
    Doc d(std::string("a ") + tok);
    ASSERT_EQ(d.rc, 0) << tok << ": " << d.doc.error;
    ASSERT_EQ(d.doc.nodes[0].valueCount, 1) << tok;
    // Exact equality on purpose: a result one rounding step away from strtod fails. It also fixes
    // 0x10 as 16 and 007 as 7.
    EXPECT_EQ(d.doc.nodes[0].values[0].number, strtod(tok, nullptr)) << tok;
  }
}
