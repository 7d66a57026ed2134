// Block documents: the node syntax of material files parsed into a tree in one arena.
#include "surface/block.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/arena.h"

namespace {

// A growing heap array of fixed-size records: 8 entries first, doubling.
struct Grow {
  void *data;
  int count, cap;
};

// Once this many arrays are parked, growSettle frees further ones instead.
enum { SPARE_MAX = 64 };

// A column is always pos - lineStart + 1, so a line break that is passed has to go through
// consumeBreak or later positions drift. Once failed is set it stays set, and the read loops test
// it to unwind.
struct Parser {
  const char *text;
  size_t len;
  size_t pos;
  unsigned line;
  size_t lineStart;
  Arena *arena;
  char *error;
  bool failed;
  // Heap arrays of settled lists, kept for the next list (bytes of each) instead of freed.
  void *spare[SPARE_MAX];
  // Kept in bytes, not records, because an array that held values may next hold props or nodes of
  // another size.
  size_t spareBytes[SPARE_MAX];
  int spareCount;
};

// The byte is widened as unsigned, so bytes from 0x80 up stay positive and -1 can only mean the
// end of the text.
int at(const Parser *p, size_t ahead) {
  size_t i = p->pos + ahead;
  return i < p->len ? (unsigned char)p->text[i] : -1;
}

bool isBreak(int c) { return c == '\n' || c == '\r'; }

// Bytes from 0x80 up count as word characters, so UTF-8 names are taken whole. The slash is
// excluded, which lets a comment start directly after a word.
bool isWordChar(int c) {
  if (c < 0) return false;
  switch (c) {
    case ' ': case '\t': case 0: case '\n': case '\r': case '"': case '\\': case '(': case ')':
    case ',': case '/': case ';': case '=': case '[': case ']': case '{': case '}':
      return false;
    default:
      return true;
  }
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The first message wins: errors raised while the calls unwind are consequences and must not
// replace the position of the cause.
void failAt(Parser *p, unsigned line, long column, const char *message) {
  if (p->failed) return;
  p->failed = true;
  snprintf(p->error, BLOCK_ERROR_SIZE, "%u:%ld: %s", line, column, message);
}

void fail(Parser *p, const char *message) { failAt(p, p->line, (long)(p->pos - p->lineStart + 1), message); }

// A CR LF pair counts as one line, and a lone CR or LF also counts as one.
void consumeBreak(Parser *p) {
  if (at(p, 0) == '\r' && at(p, 1) == '\n') p->pos += 2;
  else p->pos += 1;
  p->line++;
  p->lineStart = p->pos;
}

// The slot is valid only until the next push to the same list, since realloc may move the array. A
// null return means the parser has already failed.
void *growPush(Parser *p, Grow *g, size_t size) {
  if (g->cap == 0 && p->spareCount > 0) {
    // The capacity is worked out anew for this record size: a parked array of 384 bytes holds 8
    // records of 48 bytes but only 6 of 56.
    int i = --p->spareCount;
    g->data = p->spare[i];
    g->cap = (int)(p->spareBytes[i] / size);
  }
  if (g->count == g->cap) {
    int cap = g->cap ? g->cap * 2 : 8;
    void *n = cap > 0 ? realloc(g->data, (size_t)cap * size) : nullptr;
    if (!n) {
      fail(p, "out of memory");
      return nullptr;
    }
    g->data = n;
    g->cap = cap;
  }
  void *slot = (char *)g->data + (size_t)g->count * size;
  // Parked and reallocated memory holds old bytes. Zeroing makes the fields a reader leaves alone
  // null or 0.
  memset(slot, 0, size);
  g->count++;
  return slot;
}

// Moves a grown array into the arena (null when empty) and frees the heap copy. After an error
// only `keep` settles (the nodes read before it stay in the document).
void *growSettle(Parser *p, Grow *g, size_t size, int *count, bool keep = false) {
  void *out = nullptr;
  *count = 0;
  if (g->count > 0 && (keep || !p->failed)) {
    out = arenaAlloc(p->arena, (uint64_t)g->count * size);
    if (!out) fail(p, "out of memory");
    else {
      // A plain byte copy is enough: the records point at text and lists in the arena, not into
      // the heap array being left.
      memcpy(out, g->data, (size_t)g->count * size);
      *count = g->count;
    }
  }
  // Parking also happens after a failure; blockDocParse frees whatever is parked at its end.
  if (g->data && p->spareCount < SPARE_MAX) {
    p->spare[p->spareCount] = g->data;
    p->spareBytes[p->spareCount++] = (size_t)g->cap * size;
  } else {
    free(g->data);
  }
  *g = Grow{};
  return out;
}

char *arenaText(Parser *p, const char *src, size_t n) {
  char *t = (char *)arenaAlloc(p->arena, n + 1);
  if (!t) {
    fail(p, "out of memory");
    return nullptr;
  }
  memcpy(t, src, n);
  t[n] = 0;
  return t;
}

// Spaces, tabs, nested block comments and line continuations; line breaks are not blanks.
void skipBlanks(Parser *p) {
  while (!p->failed) {
    int c = at(p, 0);
    if (c == ' ' || c == '\t') {
      p->pos++;
    } else if (c == '/' && at(p, 1) == '*') {
      int depth = 0;
      for (;;) {
        int d = at(p, 0);
        if (d < 0) {
          fail(p, "unterminated block comment");
          return;
        }
        if (d == '/' && at(p, 1) == '*') {
          depth++;
          p->pos += 2;
        } else if (d == '*' && at(p, 1) == '/') {
          p->pos += 2;
          if (--depth == 0) break;
        } else if (isBreak(d)) {
          // A break inside the comment is counted for later positions but does not end the node
          // around it.
          consumeBreak(p);
        } else {
          p->pos++;
        }
      }
    } else if (c == '\\') {
      p->pos++;
      while (at(p, 0) == ' ' || at(p, 0) == '\t') p->pos++;
      // A line comment may stand between the backslash and the break it hides.
      if (at(p, 0) == '/' && at(p, 1) == '/') {
        while (at(p, 0) >= 0 && !isBreak(at(p, 0))) p->pos++;
      }
      int e = at(p, 0);
      if (e < 0) return;
      if (!isBreak(e)) {
        fail(p, "a line continuation must end the line");
        return;
      }
      // Taking the break here keeps it from readNode, which would otherwise end the node at this
      // line.
      consumeBreak(p);
    } else {
      return;
    }
  }
}

const char *readWord(Parser *p) {
  size_t start = p->pos;
  while (isWordChar(at(p, 0))) p->pos++;
  // An empty word has to be an error: for a stray ")" nothing would be consumed, and readNode
  // would loop on it forever.
  if (p->pos == start) {
    fail(p, "expected a name or value");
    return nullptr;
  }
  return arenaText(p, p->text + start, p->pos - start);
}

const char *readString(Parser *p) {
  p->pos++;  // the opening quote
  // Without escapes the content is copied straight into the arena.
  size_t end = p->pos;
  while (end < p->len && p->text[end] != '"' && p->text[end] != '\\' && !isBreak((unsigned char)p->text[end])) end++;
  if (end < p->len && p->text[end] == '"') {
    const char *out = arenaText(p, p->text + p->pos, end - p->pos);
    p->pos = end + 1;
    return out;
  }
  // An escape, a line break or the end of the text stopped the quick scan. It moved only end, so
  // this pass starts again from the first content byte.
  char *buf = (char *)malloc(8);
  size_t n = 0, cap = 8;
  if (!buf) {
    fail(p, "out of memory");
    return nullptr;
  }
  for (;;) {
    int c = at(p, 0);
    if (c < 0 || isBreak(c)) {
      fail(p, "unterminated string");
      break;
    }
    if (c == '"') {
      p->pos++;
      break;
    }
    if (c == '\\') {
      // v stays -1 for a character that is no known escape, and for a backslash at the very end of
      // the text.
      int e = at(p, 1), v = -1;
      if (e == '"' || e == '/' || e == '\\') v = e;
      else if (e == 'n') v = '\n';
      else if (e == 'r') v = '\r';
      else if (e == 't') v = '\t';
      if (v < 0) {
        fail(p, "unknown escape in string");
        break;
      }
      c = v;
      p->pos += 2;
    } else {
      p->pos++;
    }
    if (n + 1 >= cap) {
      char *g = (char *)realloc(buf, cap * 2);
      if (!g) {
        fail(p, "out of memory");
        break;
      }
      buf = g;
      cap *= 2;
    }
    buf[n++] = (char)c;
  }
  const char *out = p->failed ? nullptr : arenaText(p, buf, n);
  free(buf);
  return out;
}

// A sign or dot starts a number only with a digit behind it: "-.5" and "+3" are numbers, while "-"
// and "-x" are read as words.
bool numberStart(const Parser *p) {
  int c = at(p, 0);
  if (isDigit(c)) return true;
  if (c == '+' || c == '-') return isDigit(at(p, 1)) || (at(p, 1) == '.' && isDigit(at(p, 2)));
  return c == '.' && isDigit(at(p, 1));
}

// A plain decimal of at most 15 digits without an exponent, exactly as strtod reads it: both the
// digits and the power of ten are exact doubles, so one division rounds correctly.
bool quickNumber(const char *s, double *out) {
  static const double kTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  bool neg = *s == '-';
  if (*s == '+' || *s == '-') s++;
  uint64_t m = 0;
  int digits = 0, fraction = -1;
  for (; *s; s++) {
    if (*s == '.' && fraction < 0) {
      fraction = 0;
      continue;
    }
    // Leading zeros count towards the 15 digits. An exponent or a second dot also ends up here,
    // and the caller then falls back to strtod.
    if (*s < '0' || *s > '9' || ++digits > 15) return false;
    m = m * 10 + (uint64_t)(*s - '0');
    if (fraction >= 0) fraction++;
  }
  if (digits == 0) return false;
  // "-12.50" gives m = 1250 and fraction = 2, so 1250 / 100 = 12.5, negated on the way out.
  double v = (double)m / kTen[fraction > 0 ? fraction : 0];
  *out = neg ? -v : v;
  return true;
}

// Starts exactly at the current position and skips no blanks, so "key= 3" fails: the value must
// follow the equals sign directly.
void readValue(Parser *p, BlockValue *v) {
  v->offset = (int64_t)p->pos;
  v->line = p->line;
  v->column = (int)(p->pos - p->lineStart + 1);
  int c = at(p, 0);
  if (c == '"') {
    v->kind = BLOCK_STRING;
    v->text = readString(p);
  } else if (c == '(') {
    fail(p, "type annotations are not supported");
  } else if (numberStart(p)) {
    v->kind = BLOCK_NUMBER;
    v->text = readWord(p);
    if (v->text) {
      // The token is terminated in the arena, so strtod never reads past it.
      double d = 0;
      if (quickNumber(v->text, &d)) {
        v->number = d;
      } else {
        char *endp = nullptr;
        d = strtod(v->text, &endp);
        // The whole token must be used and the result finite: "12px" leaves a tail and "1e999"
        // overflows, so both are refused.
        if (!endp || *endp || !isfinite(d)) fail(p, "malformed number");
        else v->number = d;
      }
    }
  } else {
    v->kind = BLOCK_WORD;
    v->text = readWord(p);
  }
  v->length = (int64_t)(p->pos - (size_t)v->offset);
}

// A zero byte ends the document just as the end of the text does.
bool listEnds(const Parser *p) {
  int c = at(p, 0);
  return c < 0 || c == 0;
}

// Declared ahead because the readers recurse: a list reads nodes, a node reads its block, and a
// block reads a list.
void readList(Parser *p, Grow *out, int depth, bool inBlock);

// The child block after its "{": the node list, then the "}" that closes it.
void readBlock(Parser *p, Grow *out, int depth) {
  p->pos++;
  // This bounds the recursion. Top-level nodes have depth 0, so 256 blocks may be nested and the
  // 257th "{" fails.
  if (depth >= BLOCK_DEPTH_MAX) {
    fail(p, "blocks are nested too deeply");
    return;
  }
  readList(p, out, depth + 1, true);
  if (p->failed) return;
  if (at(p, 0) == '}') p->pos++;
  else fail(p, "missing '}'");
}

void freeList(Grow *g);

// Expects the position on the first character of the name. The break, ";" or "}" that ends the
// node is left for readList and readBlock, which count or match it.
void readNode(Parser *p, BlockNode *node, int depth) {
  node->line = p->line;
  node->column = (int)(p->pos - p->lineStart + 1);
  node->start = (int64_t)p->pos;
  node->blockStart = -1;
  node->name = at(p, 0) == '"' ? readString(p) : readWord(p);
  Grow values = {}, props = {}, children = {};
  while (!p->failed) {
    skipBlanks(p);
    if (p->failed) break;
    int c = at(p, 0);
    if (c < 0 || c == 0 || isBreak(c) || c == ';' || c == '}') break;
    if (c == '/' && at(p, 1) == '/') break;
    if (c == '/' && at(p, 1) == '-') {
      // "/-" drops the next block, property or value. The dropped part is still parsed in full, so
      // a syntax error inside it fails the document.
      p->pos += 2;
      skipBlanks(p);
      if (p->failed) break;
      if (at(p, 0) == '{') {
        Grow scratch = {};
        readBlock(p, &scratch, depth);
        freeList(&scratch);
      } else {
        BlockValue dropped = {};
        readValue(p, &dropped);
        // Only a bare word can be a key, so what was read as a value turns out to be the key of a
        // dropped property.
        if (!p->failed && at(p, 0) == '=' && dropped.kind == BLOCK_WORD) {
          p->pos++;
          readValue(p, &dropped);
        }
      }
      continue;
    }
    if (c == '{') {
      node->blockStart = (int64_t)p->pos + 1;
      readBlock(p, &children, depth);
      if (p->failed) break;
      skipBlanks(p);
      if (p->failed) break;
      int e = at(p, 0);
      if (!(e < 0 || e == 0 || isBreak(e) || e == ';' || e == '}' || (e == '/' && at(p, 1) == '/')))
        fail(p, "nothing may follow a child block on the same line");
      break;
    }
    if (c == '"' || numberStart(p)) {
      BlockValue *v = (BlockValue *)growPush(p, &values, sizeof(BlockValue));
      if (v) readValue(p, v);
      continue;
    }
    // Looks ahead without consuming: a word directly followed by "=" is a key, any other is a
    // value.
    size_t scan = p->pos;
    while (scan < p->len && isWordChar((unsigned char)p->text[scan])) scan++;
    if (scan < p->len && p->text[scan] == '=') {
      BlockProp *prop = (BlockProp *)growPush(p, &props, sizeof(BlockProp));
      if (!prop) break;
      prop->key = readWord(p);
      if (p->failed) break;
      p->pos++;  // "="
      readValue(p, &prop->value);
    } else {
      BlockValue *v = (BlockValue *)growPush(p, &values, sizeof(BlockValue));
      if (v) readValue(p, v);
    }
  }
  // After an error these three lists come out null with count 0, so the last node of a failed
  // parse may lack its values, children or even its name.
  node->values = (BlockValue *)growSettle(p, &values, sizeof(BlockValue), &node->valueCount);
  node->props = (BlockProp *)growSettle(p, &props, sizeof(BlockProp), &node->propCount);
  node->children = (BlockNode *)growSettle(p, &children, sizeof(BlockNode), &node->childCount);
  node->end = (int64_t)p->pos;
}

// Child lists still on the heap (a failed or dropped read) are freed here; settled ones live in
// the arena.
void freeList(Grow *g) {
  free(g->data);
  *g = Grow{};
}

void readList(Parser *p, Grow *out, int depth, bool inBlock) {
  while (!p->failed) {
    skipBlanks(p);
    if (p->failed) return;
    if (listEnds(p)) {
      if (inBlock) fail(p, "missing '}'");
      return;
    }
    int c = at(p, 0);
    if (isBreak(c)) {
      consumeBreak(p);
    } else if (c == ';') {
      p->pos++;
    } else if (c == '/' && at(p, 1) == '/') {
      while (at(p, 0) >= 0 && !isBreak(at(p, 0))) p->pos++;
    } else if (c == '/' && at(p, 1) == '-') {
      p->pos += 2;
      skipBlanks(p);
      if (p->failed) return;
      BlockNode dropped = {};
      readNode(p, &dropped, depth);
    } else if (c == '}') {
      if (!inBlock) fail(p, "unexpected '}'");
      return;
    } else {
      // The pointer stays good during readNode, which pushes only to lists of its own and not to
      // this one.
      BlockNode *n = (BlockNode *)growPush(p, out, sizeof(BlockNode));
      if (!n) return;
      readNode(p, n, depth);
    }
  }
}

}  // namespace

int blockDocParse(BlockDocument *doc, const char *text, size_t length) {
  if (!doc) return -1;
  // The record is overwritten without being freed, so one that holds an earlier parse must go
  // through blockDocFree first.
  memset(doc, 0, sizeof *doc);
  doc->arena = arenaCreate(65536);
  if (!doc->arena) {
    snprintf(doc->error, sizeof doc->error, "out of memory");
    return -1;
  }
  if (!text) length = 0;
  Parser p = {};
  p.text = text;
  p.len = length;
  p.line = 1;
  p.arena = doc->arena;
  p.error = doc->error;
  // Skips a UTF-8 byte order mark. lineStart moves along so the first column is still 1, while
  // offsets keep counting the three bytes.
  if (length >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF)
    p.pos = p.lineStart = 3;
  Grow nodes = {};
  readList(&p, &nodes, 0, false);
  doc->nodes = (BlockNode *)growSettle(&p, &nodes, sizeof(BlockNode), &doc->nodeCount, true);
  for (int i = 0; i < p.spareCount; i++) free(p.spare[i]);
  return p.failed ? -1 : 0;
}

void blockDocFree(BlockDocument *doc) {
  if (!doc) return;
  arenaFree(doc->arena);
  memset(doc, 0, sizeof *doc);
}

const BlockValue *blockNodeProp(const BlockNode *node, const char *key) {
  if (!node || !key) return nullptr;
  // Searching from the back makes the last duplicate win: "a=1 a=2" gives 2.
  for (int i = node->propCount - 1; i >= 0; i--)
    if (node->props[i].key && strcmp(node->props[i].key, key) == 0) return &node->props[i].value;
  return nullptr;
}
