// Launcher core: JSON reader and writer.
#include "launcher/json.h"

#include <emmintrin.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/grow.h"
#include "core/numtext.h"
#include "core/string_util.h"
#include "launcher/files.h"

// Parses JSON text into a tree of nodes held in an arena, looks up and converts members of that
// tree, and writes values back as text into a growing heap buffer. A parse runs on one JsonParser:
// json_value and json_container call each other down the nesting, move the shared cursor, and
// collect finished children on a scratch stack until json_close copies them into the arena. Nodes,
// strings and member lists draw on one budget, and the first failure ends the parse with a null
// result. The getters accept null or wrongly typed values, so lookups can be chained without
// checks between them. On the writing side a failed append marks the buffer, and later appends do
// nothing, so one check at the end is enough.
enum : uint64_t { JSON_NODE_COST = 48, JSON_BUDGET_MAX = 16777216, JSON_BUDGET_BASE = 65536 };
enum { JSON_NUMBER_MAX = 63, JSON_WRITE_START = 65536, JSON_QUOTE_ITEM = 48, JSON_ESCAPES_KEPT = 32 };

// Shared result of the string getters when there is no string; it is static, so callers must not
// free it.
static const char json_empty[1] = "";

// Records the first error as "%s at byte %zu".
static void *json_fail(JsonParser *p, const char *what, const char *at) {
  // The innermost failure reports first, so callers further out can pass their null up without
  // replacing its message.
  if (!p->error[0]) snprintf(p->error, sizeof p->error, "%s at byte %zu", what, (size_t)(at - p->start));
  return nullptr;
}

static inline const char *json_skip_ws(const char *c, const char *end) {
  // The unsigned compare lets UTF-8 bytes of 0x80 and up count as text; as signed chars they would
  // be negative and miss this exit.
  if (c < end && (unsigned char)*c > ' ') return c;  // compact documents: no whitespace at all
  while (c < end && (*c == ' ' || *c == '\n' || *c == '\r' || *c == '\t')) c++;
  return c;
}

// Takes one node from the arena and charges it to the budget, which drops only after the
// allocation succeeded. Kind-specific fields start at zero or null, and json_value relies on that
// for false, null and empty containers.
static inline JsonValue *json_node(JsonParser *p, uint8_t kind, const char *at) {
  if (p->budget < JSON_NODE_COST) return (JsonValue *)json_fail(p, "document too large", at);
  JsonValue *v = (JsonValue *)arenaAlloc(p->arena, sizeof(JsonValue));
  if (!v) return (JsonValue *)json_fail(p, "out of memory", at);
  p->budget -= JSON_NODE_COST;
  *v = JsonValue{kind, 0.0, nullptr, nullptr, nullptr, 0};  // written whole, not cleared first
  return v;
}

// Reads exactly four bytes, so the caller must first know they lie inside the text. On a non-hex
// character it returns 0 and leaves out untouched.
static int json_hex4(const char *s, uint32_t *out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    char c = s[i];
    int h;
    if (c >= '0' && c <= '9') h = c - '0';
    else if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') h = c - 'A' + 10;
    else return 0;
    v = (v << 4) | (uint32_t)h;
  }
  *out = v;
  return 1;
}

// The first '\\' (and with kQuote the first '"' too) in [s, end), or end: the first 16 bytes, then 64
// a step while they last, then 16. The C library's memchr is a byte loop under Wine.
template <bool kQuote>
static inline const char *json_scan(const char *s, const char *end) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  auto hits = [&](const char *at) {
    __m128i b = _mm_loadu_si128((const __m128i *)at);
    __m128i h = _mm_cmpeq_epi8(b, backslash);
    return (unsigned)_mm_movemask_epi8(kQuote ? _mm_or_si128(h, _mm_cmpeq_epi8(b, quote)) : h);
  };
  // Most strings are short: the first 16 bytes alone.
  if (end - s >= 16) {
    // Bit n of the mask stands for byte n, so the lowest set bit is the first hit: mask 0x20 gives
    // s + 5.
    if (unsigned m = hits(s)) return s + __builtin_ctz(m);
    s += 16;
  }
  while (end - s >= 64) {
    // Each 16-bit mask is widened before its shift, so the joined value has one bit for each of
    // the 64 bytes, in text order.
    uint64_t m = (uint64_t)hits(s) | (uint64_t)hits(s + 16) << 16 | (uint64_t)hits(s + 32) << 32 |
                 (uint64_t)hits(s + 48) << 48;
    if (m) return s + __builtin_ctzll(m);
    s += 64;
  }
  while (end - s >= 16) {
    if (unsigned m = hits(s)) return s + __builtin_ctz(m);
    s += 16;
  }
  while (s < end && *s != '\\' && (!kQuote || *s != '"')) s++;
  return s;
}

// memcpy for the short copies of a parse (string runs, member lists): inline, reads and writes only
// [0, n) of each side.
static inline void json_copy(char *dst, const char *src, size_t n) {
  if (n >= 16) {
    for (size_t i = 0; i + 16 <= n; i += 16)
      _mm_storeu_si128((__m128i *)(dst + i), _mm_loadu_si128((const __m128i *)(src + i)));
    // The last 16 bytes are copied again from the end to cover the remainder: for n = 20 the loop
    // writes bytes 0 to 15 and this writes 4 to 19. The two sides must not overlap.
    _mm_storeu_si128((__m128i *)(dst + n - 16), _mm_loadu_si128((const __m128i *)(src + n - 16)));
  } else if (n >= 8) {
    // Two 8-byte pieces cover 8 to 15 bytes by overlapping: for n = 11 they are bytes 0 to 7 and 3
    // to 10.
    uint64_t a, b;
    memcpy(&a, src, 8);
    memcpy(&b, src + n - 8, 8);
    memcpy(dst, &a, 8);
    memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, src, 4);
    memcpy(&b, src + n - 4, 4);
    memcpy(dst, &a, 4);
    memcpy(dst + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; i++) dst[i] = src[i];
  }
}

// Room for a string of raw bytes and its NUL, within the limits; null with the error recorded.
static inline char *json_string_room(JsonParser *p, const char *open, size_t raw) {
  // The limit applies to the source bytes between the quotes, escapes included, not to the decoded
  // length.
  if (raw > JSON_STRING_MAX) return (char *)json_fail(p, "string over 16384 bytes", open);
  // The test is >= because the NUL needs one more byte; with raw equal to the budget, the
  // subtraction below would wrap around.
  if (raw >= p->budget) return (char *)json_fail(p, "document too large", open);
  char *out = (char *)arenaAlloc(p->arena, raw + 1);
  if (!out) return (char *)json_fail(p, "out of memory", open);
  p->budget -= raw + 1;
  return out;
}

// The rest of a string from its first escape on: each escape's start is kept as the scan passes
// it, so that decoding need not look for them again.
__attribute__((noinline)) static const char *json_string_escaped(JsonParser *p, const char *open, const char *q) {
  const char *end = p->end;
  const char *escapes[JSON_ESCAPES_KEPT];
  size_t escapeCount = 0;
  for (;;) {
    if (escapeCount < JSON_ESCAPES_KEPT) escapes[escapeCount] = q;
    // Counts past the kept ones too, so the second pass knows whether it must search for further
    // escapes itself.
    escapeCount++;
    q += 2;  // the backslash hides the byte after it
    // A backslash as the last byte of the text puts q one past end, which must be caught before
    // the scan.
    if (q > end) return (const char *)json_fail(p, "unterminated string", end);
    q = json_scan<true>(q, end);
    if (q >= end) return (const char *)json_fail(p, "unterminated string", end);
    if (*q == '"') break;
  }
  size_t raw = (size_t)(q - open);
  char *out = json_string_room(p, open, raw);
  if (!out) return nullptr;
  const size_t kept = escapeCount < JSON_ESCAPES_KEPT ? escapeCount : (size_t)JSON_ESCAPES_KEPT;
  size_t next = 0;
  json_copy(out, open, (size_t)(escapes[0] - open));
  char *o = out + (escapes[0] - open);
  for (const char *s = escapes[0]; s < q;) {
    if (*s != '\\') {
      // Plain run up to the next escape (no quote can occur before q). Escapes before s were
      // taken by a surrogate pair.
      const char *run = s;
      while (next < kept && escapes[next] < s) next++;
      if (next < kept) s = escapes[next];
      else s = escapeCount > kept ? json_scan<false>(s, q) : q;
      json_copy(o, run, (size_t)(s - run));
      o += s - run;
      continue;
    }
    const char *esc = s;
    char e = s[1];
    s += 2;
    switch (e) {
      case 'n': *o++ = '\n'; break;
      case 'r': *o++ = '\r'; break;
      case 't': *o++ = '\t'; break;
      // Both of these control escapes are decoded to a plain space.
      case 'b':
      case 'f': *o++ = ' '; break;
      case 'u': {
        uint32_t cp;
        if (q - s < 4 || !json_hex4(s, &cp)) return (const char *)json_fail(p, "bad unicode escape", esc);
        s += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          if (q - s >= 6 && s[0] == '\\' && s[1] == 'u' && json_hex4(s + 2, &lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
            // Joins the two halves: D83D and DE00 give 0x10000 + 61 * 1024 + 512 = 0x1F600.
            cp = 0x10000 + (cp - 0xD800) * 1024 + (lo - 0xDC00);
            s += 6;
          } else {
            // A high half without its low half becomes the replacement character. s stays behind
            // the first escape, so whatever follows is decoded on its own.
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        o += utf8Encode(cp, o);
        break;
      }
      default: *o++ = e; break;  // \" \\ \/ and any other character stand for themselves
    }
  }
  *o = 0;
  p->cursor = q + 1;
  return out;
}

// A string; the cursor is on the opening quote. Returns the decoded text in the arena.
__attribute__((always_inline)) static inline const char *json_string(JsonParser *p) {
  const char *open = p->cursor + 1, *end = p->end, *from = open;
  if (end - open >= 16) {
    // Most strings end within 16 bytes: found and copied with one load and one store.
    __m128i b = _mm_loadu_si128((const __m128i *)open);
    unsigned m = (unsigned)_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'))));
    if (m) {
      size_t raw = (size_t)__builtin_ctz(m);
      // The first hit is a backslash, so the end of the string is not known yet and the slow path
      // takes over from there.
      if (open[raw] != '"') return json_string_escaped(p, open, open + raw);
      char *out = json_string_room(p, open, raw);  // raw + 1 rounded up to 16: room for the store
      if (!out) return nullptr;
      _mm_storeu_si128((__m128i *)out, b);
      // The store above also copied the closing quote and the bytes after it; this NUL cuts them
      // off.
      out[raw] = 0;
      p->cursor = open + raw + 1;
      return out;
    }
    // The first 16 bytes hold neither a quote nor a backslash, so the scan can start behind them.
    from = open + 16;
  }
  const char *q = json_scan<true>(from, end);
  if (q >= end) return (const char *)json_fail(p, "unterminated string", end);
  if (*q != '"') return json_string_escaped(p, open, q);
  size_t raw = (size_t)(q - open);
  char *out = json_string_room(p, open, raw);
  if (!out) return nullptr;
  json_copy(out, open, raw);
  out[raw] = 0;
  p->cursor = q + 1;
  return out;
}

// Adds a finished child to the scratch stack that all open containers share. Array elements push a
// null key, which keeps both stacks at the same index.
static bool json_stack_push(JsonParser *p, JsonValue *v, const char *key) {
  if (p->stackCount == p->stackCapacity) {
    // Both stacks grow to the same capacity; the parser's capacity moves only once both have.
    size_t valuesCap = p->stackCapacity, keysCap = p->stackCapacity;
    if (!growArray(&p->stackValues, &valuesCap, p->stackCount + 1, 64)) return false;
    if (!growArray(&p->stackKeys, &keysCap, p->stackCount + 1, 64)) return false;
    p->stackCapacity = valuesCap < keysCap ? valuesCap : keysCap;
  }
  p->stackValues[p->stackCount] = v;
  p->stackKeys[p->stackCount] = key;
  p->stackCount++;
  return true;
}

// Moves the container's elements (from base on the scratch stack) into the arena.
static bool json_close(JsonParser *p, JsonValue *c, size_t base, const char *at) {
  size_t n = p->stackCount - base;
  // Lowering the count leaves the entries in place; they stay readable for the copies below,
  // because nothing is pushed before those are done.
  p->stackCount = base;
  if (!n) return true;
  int arrays = c->kind == JSON_OBJECT ? 2 : 1;
  uint64_t cost = (uint64_t)n * 8;
  // An object needs a second list for its keys, so the cost of both is checked before either is
  // allocated.
  if (p->budget < cost * (uint64_t)arrays) return json_fail(p, "document too large", at), false;
  JsonValue **vals = (JsonValue **)arenaAlloc(p->arena, n * sizeof(JsonValue *));
  if (!vals) return json_fail(p, "out of memory", at), false;
  p->budget -= cost;
  json_copy((char *)vals, (const char *)(p->stackValues + base), n * sizeof(JsonValue *));
  c->values = vals;
  if (arrays == 2) {
    const char **keys = (const char **)arenaAlloc(p->arena, n * sizeof(const char *));
    if (!keys) return json_fail(p, "out of memory", at), false;
    p->budget -= cost;
    json_copy((char *)keys, (const char *)(p->stackKeys + base), n * sizeof(const char *));
    c->keys = keys;
  }
  c->count = (uint32_t)n;
  return true;
}

static JsonValue *json_value(JsonParser *p, int depth);

// Reads an object or array with the cursor on its opening bracket and leaves it behind the closing
// one. Duplicate keys are all kept, in document order.
static JsonValue *json_container(JsonParser *p, int depth) {
  const char *at = p->cursor;
  bool object = *at == '{';
  char closing = object ? '}' : ']';
  JsonValue *c = json_node(p, object ? JSON_OBJECT : JSON_ARRAY, at);
  if (!c) return nullptr;
  p->cursor = json_skip_ws(p->cursor + 1, p->end);
  // Only an empty container may close here. After a comma the loop demands another key or value,
  // so a trailing comma as in [1,] is an error.
  if (p->cursor < p->end && *p->cursor == closing) {
    p->cursor++;
    return c;
  }
  size_t base = p->stackCount;
  for (;;) {
    const char *key = nullptr;
    if (object) {
      p->cursor = json_skip_ws(p->cursor, p->end);
      if (p->cursor >= p->end || *p->cursor != '"') return (JsonValue *)json_fail(p, "object key expected", p->cursor);
      key = json_string(p);
      if (!key) return nullptr;
      p->cursor = json_skip_ws(p->cursor, p->end);
      if (p->cursor >= p->end || *p->cursor != ':') return (JsonValue *)json_fail(p, "colon expected", p->cursor);
      p->cursor++;
    }
    JsonValue *v = json_value(p, depth + 1);
    if (!v) return nullptr;
    if (!json_stack_push(p, v, key)) return (JsonValue *)json_fail(p, "out of memory", p->cursor);
    p->cursor = json_skip_ws(p->cursor, p->end);
    if (p->cursor < p->end && *p->cursor == ',') {
      p->cursor++;
      continue;
    }
    if (p->cursor < p->end && *p->cursor == closing) {
      if (!json_close(p, c, base, p->cursor)) return nullptr;
      p->cursor++;
      return c;
    }
    return (JsonValue *)json_fail(p, object ? "comma or closing brace expected" : "comma or closing bracket expected",
                                  p->cursor);
  }
}

static inline bool json_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Tries the quick one-pass reading first and hands everything else to numtextParse. Looks at no
// more than JSON_NUMBER_MAX characters.
static JsonValue *json_number(JsonParser *p) {
  const char *s = p->cursor, *end = p->end;
  size_t avail = (size_t)(end - s);
  size_t lim = avail < JSON_NUMBER_MAX ? avail : JSON_NUMBER_MAX;
  // Plain integers of up to 15 digits are exact in a double, and so is d.ddd with at most 15
  // significant digits as an exact integer over an exact power of ten (one correctly rounded
  // division, as the full conversion would give): read in one pass, no conversion call.
  static const double pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // i is 1 when there is a minus sign, so k - i counts digits only. The loop below reads up to 16
  // of them, so that a number of more than 15 is noticed and goes to the full conversion.
  size_t i = (s[0] == '-') ? 1 : 0, k = i;
  uint64_t acc = 0;
  while (k < lim && k - i < 16 && s[k] >= '0' && s[k] <= '9') acc = acc * 10 + (uint64_t)(s[k++] - '0');
  size_t digits = k - i, fracDigits = 0;
  if (digits > 0 && digits <= 15 && k < lim && s[k] == '.') {
    // Fraction digits extend the same integer: 12.5 gives acc = 125 and fracDigits = 1, then 125 /
    // 10 below.
    size_t f = k + 1;
    while (f < lim && s[f] >= '0' && s[f] <= '9' && digits + fracDigits < 15) {
      acc = acc * 10 + (uint64_t)(s[f++] - '0');
      fracDigits++;
    }
    if (fracDigits) k = f;
    else digits = 0;  // "1." and the like: the full conversion judges them
  }
  double v = 0;
  size_t used = 0;
  // If a number character follows, as in 1e5 or after the fifteenth digit, the quick reading is
  // incomplete and is dropped.
  if (digits > 0 && digits <= 15 && (k == lim || !json_number_char(s[k]))) {
    v = fracDigits ? (double)acc / pow10[fracDigits] : (double)acc;
    // The sign is applied to the double because acc is unsigned; -0 therefore becomes a negative
    // zero.
    if (i) v = -v;
    used = k;
  } else {
    size_t n = 0;
    while (n < lim && json_number_char(s[n])) n++;
    used = numtextParse(s, n, &v);
  }
  if (!used) return (JsonValue *)json_fail(p, "bad number", s);
  JsonValue *node = json_node(p, JSON_NUMBER, s);
  if (!node) return nullptr;
  node->number = v;
  p->cursor = s + used;
  return node;
}

static JsonValue *json_value(JsonParser *p, int depth) {
  p->cursor = json_skip_ws(p->cursor, p->end);
  if (p->cursor >= p->end) return (JsonValue *)json_fail(p, "unexpected end", p->cursor);
  // The root has depth 0 and each container adds one. The limit bounds the recursion here, and
  // also that of jsonWriteValue over a parsed tree.
  if (depth > JSON_DEPTH_MAX) return (JsonValue *)json_fail(p, "nesting too deep", p->cursor);
  const char *s = p->cursor;
  size_t left = (size_t)(p->end - s);
  switch (*s) {
    case '"': {
      JsonValue *v = json_node(p, JSON_STRING, s);
      if (!v) return nullptr;
      v->string = json_string(p);
      return v->string ? v : nullptr;
    }
    case '[':
    case '{': return json_container(p, depth);
    default: break;
  }
  // Only the word itself is compared. In "truex" the x is left for the caller, which rejects it as
  // text after the value or as a missing comma.
  if (left >= 4 && !memcmp(s, "true", 4)) {
    JsonValue *v = json_node(p, JSON_BOOL, s);
    // True is stored as 1.0 in number, while false keeps the node's 0.0; jsonGetBool and
    // jsonWriteValue read it there.
    if (v) v->number = 1.0, p->cursor += 4;
    return v;
  }
  if (left >= 5 && !memcmp(s, "false", 5)) {
    JsonValue *v = json_node(p, JSON_BOOL, s);
    if (v) p->cursor += 5;
    return v;
  }
  if (left >= 4 && !memcmp(s, "null", 4)) {
    JsonValue *v = json_node(p, JSON_NULL, s);
    if (v) p->cursor += 4;
    return v;
  }
  if (*s == '-' || (*s >= '0' && *s <= '9')) return json_number(p);
  return (JsonValue *)json_fail(p, "unexpected character", s);
}

// Returns the root, or null with a message in error, which may be null and otherwise needs
// JSON_ERROR_MAX bytes. The tree lives as long as the arena. Null text is treated as empty and
// gives "unexpected end at byte 0".
JsonValue *jsonParse(Arena *arena, const char *text, size_t length, char *error) {
  if (error) error[0] = 0;
  if (!text) length = 0;
  JsonParser p;
  memset(&p, 0, sizeof p);
  p.cursor = p.start = text ? text : json_empty;
  p.end = p.start + length;
  p.arena = arena;
  // The length is compared before multiplying, so 8 * length cannot overflow. A 100-byte text gets
  // 800 + 65536 = 66336. The limit is felt in long lists of tiny values: an element "1," brings 16
  // but costs 48 for its node and 8 for its pointer, so such an array fails beyond 1637 elements.
  uint64_t budget = (uint64_t)length > (JSON_BUDGET_MAX - JSON_BUDGET_BASE) / 8 ? JSON_BUDGET_MAX
                                                                                : 8 * (uint64_t)length + JSON_BUDGET_BASE;
  p.budget = budget < JSON_BUDGET_MAX ? budget : JSON_BUDGET_MAX;
  JsonValue *root = json_value(&p, 0);
  // The scratch stacks are on the heap and are released on success and failure alike; the tree
  // holds its own copies of the lists.
  free(p.stackValues);
  free(p.stackKeys);
  if (root) {
    const char *rest = json_skip_ws(p.cursor, p.end);
    if (rest < p.end) {
      if (error) snprintf(error, JSON_ERROR_MAX, "text after the value at byte %zu", (size_t)(rest - p.start));
      return nullptr;
    }
    return root;
  }
  if (error) snprintf(error, JSON_ERROR_MAX, "%s", p.error);
  return nullptr;
}

// Returns null for a file that can't be read as well as for bad JSON; the parser's message is
// dropped.
JsonValue *jsonLoadFile(const char *path, Arena *arena) {
  if (!path || !path[0]) return nullptr;
  size_t len = 0;
  unsigned char *text = fileReadAll(path, &len);
  if (!text) return nullptr;
  char err[JSON_ERROR_MAX];
  JsonValue *root = jsonParse(arena, (const char *)text, len, err);
  // The text can go at once, because the tree's strings were copied into the arena.
  free(text);
  return root;
}

// Searches the members in order, so the first of several equal keys wins. Null for a null value, a
// value that is no object, or an absent name.
const JsonValue *jsonGet(const JsonValue *value, const char *name) {
  if (!value || value->kind != JSON_OBJECT || !name) return nullptr;
  for (uint32_t i = 0; i < value->count; i++)
    if (!strcmp(value->keys[i], name)) return value->values[i];
  return nullptr;
}

// Cuts the fraction toward zero and clamps to the range: -2.9 gives -2 and 1e10 gives INT32_MAX.
// NaN gives 0, since converting it to an integer is undefined.
int32_t jsonInt32(double v) {
  if (v != v) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v > 2147483647.0) return INT32_MAX;
  return (int32_t)v;
}

int jsonInt64(double v, int64_t *out) {
  // The upper bound is excluded because 2^63 is an exact double but one more than an int64_t can
  // hold. On 0, out is left as it was.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;  // also NaN
  *out = (int64_t)v;
  return 1;
}

// A missing member or one of another kind also gives 0, so the caller can't tell it from a stored
// 0.
int jsonGetInt(const JsonValue *value, const char *name) {
  const JsonValue *v = jsonGet(value, name);
  if (!v || v->kind != JSON_NUMBER) return 0;
  return jsonInt32(v->number);
}

// Never returns null; jsonStringOf is the variant that tells a missing string from an empty one.
const char *jsonGetString(const JsonValue *value, const char *name) {
  const JsonValue *v = jsonGet(value, name);
  if (!v || v->kind != JSON_STRING || !v->string) return json_empty;
  return v->string;
}

const char *jsonStringOf(const JsonValue *v) {
  return (v && v->kind == JSON_STRING && v->string) ? v->string : nullptr;
}

// A string of more than max bytes is not cut but replaced by the empty one. max leaves out the
// NUL, so a copy needs max + 1 bytes.
const char *jsonGetStringMax(const JsonValue *value, const char *name, size_t max) {
  const char *s = jsonStringOf(jsonGet(value, name));
  return (s && strlen(s) <= max) ? s : json_empty;
}

const JsonValue *jsonGetArray(const JsonValue *value, const char *name) {
  const JsonValue *v = jsonGet(value, name);
  return (v && v->kind == JSON_ARRAY) ? v : nullptr;
}

// Accepts numbers as well: 0 is false and anything else true. A string, a null or a missing member
// gives the fallback.
int jsonGetBool(const JsonValue *value, const char *name, int fallback) {
  const JsonValue *v = jsonGet(value, name);
  if (!v || (v->kind != JSON_BOOL && v->kind != JSON_NUMBER)) return fallback;
  return v->number != 0.0;
}

// All or nothing: out gets the whole text if it is 1 to 39 hex digits, else stays empty. Letter
// case is kept and the length is not checked further.
void jsonGetHash(const JsonValue *value, const char *name, char out[40]) {
  out[0] = 0;
  const JsonValue *v = jsonGet(value, name);
  if (!v || v->kind != JSON_STRING || !v->string) return;
  size_t n = strlen(v->string);
  if (n < 1 || n > 39) return;
  for (size_t i = 0; i < n; i++) {
    char c = v->string[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return;
  }
  memcpy(out, v->string, n + 1);
}

static void json_append(JsonBuffer *b, const char *s, size_t n) {
  if (!b || b->failed) return;
  // Counts the NUL that follows the text but is not part of length; the next append overwrites it.
  size_t need = b->length + n + 1;
  // True only if the sum wrapped around, in which case growing to need would give too little room
  // for the copy.
  if (need < b->length) {
    b->failed = 1;
    return;
  }
  if (!growArray(&b->data, &b->capacity, need, JSON_WRITE_START)) {
    b->failed = 1;
    return;
  }
  memcpy(b->data + b->length, s, n);
  b->length += n;
  b->data[b->length] = 0;
}

void jsonWriteRaw(JsonBuffer *buffer, const char *text) {
  if (text) json_append(buffer, text, strlen(text));
}

// lead is written as it stands, so it must bring the quoted name, the colon and any comma or brace
// before it, such as {"name": for a first member.
void jsonWriteMember(JsonBuffer *b, const char *lead, const char *value) {
  jsonWriteRaw(b, lead);
  jsonWriteString(b, value);
}

// Copies stretches that need no escape in one piece and interrupts them only for quotes,
// backslashes and control characters. UTF-8 bytes pass unchanged, and null is written as an empty
// string.
void jsonWriteString(JsonBuffer *b, const char *text) {
  json_append(b, "\"", 1);
  const char *run = text ? text : json_empty;
  const char *s = run;
  for (; *s; s++) {
    unsigned char c = (unsigned char)*s;
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    json_append(b, run, (size_t)(s - run));
    char esc[8];
    if (c == '"' || c == '\\') {
      esc[0] = '\\';
      esc[1] = (char)c;
      json_append(b, esc, 2);
    } else {
      snprintf(esc, sizeof esc, "\\u%04x", c);
      json_append(b, esc, 6);
    }
    run = s + 1;
  }
  json_append(b, run, (size_t)(s - run));
  json_append(b, "\"", 1);
}

static void json_write_number(JsonBuffer *b, double v) {
  char t[64];
  if (!isfinite(v)) {
    json_append(b, "null", 4);  // JSON has no form for infinities and NaN
    return;
  }
  // Whole numbers below 9e15 are written without point or exponent, so 3.0 gives 3. The size test
  // comes first, because casting a double beyond the range of long long is undefined. Other values
  // get 17 significant digits, enough to read back the same double.
  if (fabs(v) < 9e15 && v == (double)(long long)v) snprintf(t, sizeof t, "%lld", (long long)v);
  else numtextFormat(t, sizeof t, "%.17g", v);
  json_append(b, t, strlen(t));
}

// Writes compact text by recursion, members in stored order. A null pointer and any kind not
// listed are written as null.
void jsonWriteValue(JsonBuffer *b, const JsonValue *v) {
  if (!b || b->failed) return;
  if (!v) {
    json_append(b, "null", 4);
    return;
  }
  switch (v->kind) {
    case JSON_BOOL:
      if (v->number == 0) json_append(b, "false", 5);
      else json_append(b, "true", 4);
      break;
    case JSON_NUMBER: json_write_number(b, v->number); break;
    case JSON_STRING: jsonWriteString(b, v->string); break;
    case JSON_ARRAY:
      json_append(b, "[", 1);
      for (uint32_t i = 0; i < v->count; i++) {
        if (i) json_append(b, ",", 1);
        jsonWriteValue(b, v->values[i]);
      }
      json_append(b, "]", 1);
      break;
    case JSON_OBJECT:
      json_append(b, "{", 1);
      for (uint32_t i = 0; i < v->count; i++) {
        if (i) json_append(b, ",", 1);
        jsonWriteString(b, v->keys[i]);
        json_append(b, ":", 1);
        jsonWriteValue(b, v->values[i]);
      }
      json_append(b, "}", 1);
      break;
    default: json_append(b, "null", 4); break;
  }
}

// Returns heap text that the caller must free, or null if the buffer could not grow.
char *jsonToString(const JsonValue *value) {
  JsonBuffer b = {};
  jsonWriteValue(&b, value);
  json_append(&b, "", 1);  // one NUL of its own
  if (b.failed) {
    free(b.data);
    return nullptr;
  }
  return b.data;
}

// Turns a comma-separated list into quoted JSON strings without the brackets and returns the
// length: ab,,c"d,e gives "ab","e" and 8. Items that are empty, have JSON_QUOTE_ITEM or more
// bytes, or would need escaping are left out. A size of JSON_QUOTE_ITEM or less gives an empty
// result.
int jsonQuoteList(char *out, size_t size, const char *list) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (size <= JSON_QUOTE_ITEM || !list || !list[0]) return 0;
  size_t len = 0;
  int first = 1;
  const char *s = list;
  while (*s && len + JSON_QUOTE_ITEM < size) {
    const char *e = strchr(s, ',');
    if (!e) e = s + strlen(s);
    size_t n = (size_t)(e - s);
    bool plain = true;
    for (size_t i = 0; i < n && plain; i++) {
      unsigned char c = (unsigned char)s[i];
      plain = c != '"' && c != '\\' && c >= 0x20 && c != 0x7F;  // items are written unescaped
    }
    if (n >= 1 && n < JSON_QUOTE_ITEM && plain) {
      // Counts the comma, both quotes and the final NUL. The first item that doesn't fit ends the
      // list, even if a later one would.
      if (len + (first ? 0 : 1) + n + 2 >= size) break;  // never past the buffer
      if (!first) out[len++] = ',';
      out[len++] = '"';
      memcpy(out + len, s, n);
      len += n;
      out[len++] = '"';
      first = 0;
    }
    // Steps over the comma, or stays on the final NUL so that the loop ends.
    s = *e ? e + 1 : e;
  }
  out[len] = 0;
  return (int)len;
}
