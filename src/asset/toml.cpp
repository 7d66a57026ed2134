// TOML subset reader and writer.
#include "asset/toml.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "core/grow.h"
#include "core/log.h"
#include "core/numtext.h"
#include "core/string_util.h"

// Reads TOML text into a flat list of entries, looks values up by table, index and key, and writes
// the same syntax back. tomlParseText moves one Parser cursor through the text and stamps each
// entry with the table name and index of the latest header. Scalars stay as text in the list, and
// the getters convert them on request. Saving goes from tomlFileBegin through the line writers to
// tomlFileEnd, which puts the finished file in place of the old one.
#define TOML_LOG_SOURCE "src/asset/toml"

// With its terminator a key of 63 bytes exactly fills the 64-byte name fields of TomlEntry and
// TomlArrayName.
enum { TOML_KEY_MAX = 63, TOML_ITEMS_MAX = 1 << 20 };

namespace {

// The text is bounded by end and need not be terminated, so every read of *p must first be checked
// against end. line serves the log only.
struct Parser {
  const char *p, *end;
  int line;
};

bool toml_at_end(const Parser &ps) { return ps.p >= ps.end; }

// Blanks between items: spaces, tabs, line ends and comments.
void toml_skip_blanks(Parser &ps) {
  while (ps.p < ps.end) {
    char c = *ps.p;
    if (c == ' ' || c == '\t' || c == '\r') {
      ps.p++;
    } else if (c == '\n') {
      ps.p++;
      ps.line++;
    } else if (c == '#') {
      while (ps.p < ps.end && *ps.p != '\n') ps.p++;
    } else {
      break;
    }
  }
}

// Stops at a line end, unlike toml_skip_blanks, so a key, its '=' and the start of its value must
// share a line.
void toml_skip_inline(Parser &ps) {
  while (ps.p < ps.end && (*ps.p == ' ' || *ps.p == '\t')) ps.p++;
}

// Leaves the cursor on the '\n', so that toml_skip_blanks consumes it and keeps the line count
// right.
void toml_skip_line(Parser &ps) {
  while (ps.p < ps.end && *ps.p != '\n') ps.p++;
}

int toml_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A basic or literal string on one line, the cursor on its opening quote. Returns a heap text
// (null when invalid or out of memory; *oom tells which).
char *toml_read_string(Parser &ps, bool *oom) {
  char quote = *ps.p;
  const char *start = ps.p + 1, *q = start;
  // Find the closing quote on this line.
  while (q < ps.end && *q != quote && *q != '\n') {
    // In a basic string the byte after a backslash is stepped over, so the \" in "a\"b" does not
    // end it. Literal strings have no escapes and end at the next single quote.
    if (quote == '"' && *q == '\\' && q + 1 < ps.end && q[1] != '\n') q++;
    q++;
  }
  if (q >= ps.end || *q != quote) return nullptr;
  size_t raw = (size_t)(q - start);
  // Escapes never grow the text: \uXXXX is 6 bytes for at most 3, \UXXXXXXXX 10 for at most 4.
  char *out = (char *)malloc(raw + 1);
  if (!out) {
    *oom = true;
    return nullptr;
  }
  size_t n = 0;
  if (quote == '\'') {
    memcpy(out, start, raw);
    n = raw;
  } else {
    for (const char *s = start; s < q; s++) {
      if (*s != '\\') {
        out[n++] = *s;
        continue;
      }
      // The scan above paired each backslash with a byte before q, so this step cannot run past
      // the closing quote.
      s++;
      char e = *s;
      if (e == '"' || e == '\\') out[n++] = e;
      else if (e == 'n') out[n++] = '\n';
      else if (e == 'r') out[n++] = '\r';
      else if (e == 't') out[n++] = '\t';
      else if (e == 'u' || e == 'U') {
        int digits = e == 'u' ? 4 : 8;
        // s is on the 'u' or 'U', and all its digits must lie before the closing quote; otherwise
        // the loop below would read beyond the string.
        if (q - (s + 1) < digits) {
          free(out);
          return nullptr;
        }
        uint32_t cp = 0;
        for (int i = 1; i <= digits; i++) {
          int h = toml_hex(s[i]);
          if (h < 0) {
            free(out);
            return nullptr;
          }
          // Each digit shifts the earlier ones up by four bits: 00e9 goes 0, 0, 0xE, 0xE9.
          cp = (cp << 4) | (uint32_t)h;
        }
        if (cp > 0x10FFFF) {
          free(out);
          return nullptr;
        }
        s += digits;
        n += (size_t)utf8Encode(cp, out + n);
      } else {
        free(out);
        return nullptr;
      }
    }
  }
  out[n] = 0;
  // The cursor moves only on success; after a failure it is still on the opening quote.
  ps.p = q + 1;
  return out;
}

// The dot counts as a key character, so "a.b" is one flat name and not a key b inside a table a.
bool toml_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// A bare or quoted key into out[64]; false when invalid.
bool toml_read_key(Parser &ps, char *out, bool *oom) {
  if (toml_at_end(ps)) return false;
  if (*ps.p == '"' || *ps.p == '\'') {
    char *s = toml_read_string(ps, oom);
    if (!s) return false;
    // A long quoted key is cut to 63 bytes, whereas a bare key of that length plus one is rejected
    // below.
    strCopy(out, s, TOML_KEY_MAX + 1);
    free(s);
    return true;
  }
  size_t n = 0;
  while (ps.p < ps.end && toml_key_char(*ps.p)) {
    if (n == TOML_KEY_MAX) return false;
    out[n++] = *ps.p++;
  }
  out[n] = 0;
  // An empty bare key is invalid, which also rejects lines that begin with a character outside the
  // key set.
  return n > 0;
}

// A scalar other than a string: the text up to a delimiter, less '_'; sets the type.
char *toml_read_bare(Parser &ps, TomlType *type, bool *oom) {
  const char *s = ps.p;
  while (ps.p < ps.end) {
    char c = *ps.p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' || c == ',' || c == ']') break;
    ps.p++;
  }
  size_t len = (size_t)(ps.p - s);
  // Nothing stands before the delimiter, as in "key =" at a line end or an array with two commas
  // in a row.
  if (!len) return nullptr;
  char *out = (char *)malloc(len + 1);
  if (!out) {
    *oom = true;
    return nullptr;
  }
  size_t n = 0;
  for (size_t i = 0; i < len; i++)
    if (s[i] != '_') out[n++] = s[i];
  out[n] = 0;
  if (!strcmp(out, "true") || !strcmp(out, "false")) {
    *type = TOML_BOOL;
    return out;
  }
  double v;
  // The number must use up the whole text, so "12abc" is refused. A text made only of underscores
  // is empty by now and fails too.
  if (n == 0 || numtextParse(out, n, &v) != n) {
    free(out);
    return nullptr;
  }
  // Hexadecimal digits may include 'e', so the prefix is tested as well: "0x1e" is an integer,
  // "1e5" a float.
  bool isInt = !strpbrk(out, ".eE") || !strncmp(out, "0x", 2);
  *type = isInt ? TOML_INT : TOML_FLOAT;
  return out;
}

// One scalar value (string or bare).
char *toml_read_scalar(Parser &ps, TomlType *type, bool *oom) {
  if (toml_at_end(ps)) return nullptr;
  if (*ps.p == '"' || *ps.p == '\'') {
    *type = TOML_STRING;
    return toml_read_string(ps, oom);
  }
  // Nested arrays and inline tables are not supported; this also keeps array items scalar.
  if (*ps.p == '[' || *ps.p == '{') return nullptr;
  return toml_read_bare(ps, type, oom);
}

void toml_free_items(char **items, int count) {
  for (int i = 0; i < count; i++) free(items[i]);
  free(items);
}

// An array after its '['; items may span lines.
bool toml_read_array(Parser &ps, char ***itemsOut, int32_t *countOut, bool *oom) {
  char **items = nullptr;
  int count = 0, cap = 0;
  for (;;) {
    toml_skip_blanks(ps);
    if (toml_at_end(ps)) break;
    // Tested before an item is read, so both an empty array and a comma after the last item are
    // accepted.
    if (*ps.p == ']') {
      ps.p++;
      *itemsOut = items;
      *countOut = count;
      return true;
    }
    TomlType t;
    char *item = toml_read_scalar(ps, &t, oom);
    if (!item) break;
    // The new item is not in the list yet, so it needs its own free; toml_free_items below
    // releases the earlier ones.
    if (count >= TOML_ITEMS_MAX || !growArray(&items, &cap, (size_t)count + 1, 8)) {
      free(item);
      *oom = true;
      break;
    }
    items[count++] = item;
    toml_skip_blanks(ps);
    if (toml_at_end(ps)) break;
    if (*ps.p == ',') {
      ps.p++;
      continue;
    }
    // The cursor stays on the bracket, and the next pass closes the array.
    if (*ps.p == ']') continue;
    break;
  }
  toml_free_items(items, count);
  return false;
}

void toml_entry_free(TomlEntry *e) {
  free(e->value);
  toml_free_items(e->items, e->itemCount);
  e->value = nullptr;
  e->items = nullptr;
  e->itemCount = 0;
}

// On success the document takes over the entry's heap pointers; on failure they still belong to
// the caller.
bool toml_append(TomlDoc *doc, const TomlEntry &e) {
  if (!growArray(&doc->entries, &doc->capacity, (size_t)doc->count + 1, 8)) return false;
  doc->entries[doc->count++] = e;
  return true;
}

// The index of the next double-bracket table of that name; -1 when the registry cannot grow.
int toml_array_index(TomlDoc *doc, const char *name) {
  for (int i = 0; i < doc->arrayCount; i++)
    if (!strcmp(doc->arrays[i].name, name)) return doc->arrays[i].count++;
  if (!growArray(&doc->arrays, &doc->arrayCapacity, (size_t)doc->arrayCount + 1, 8)) return -1;
  TomlArrayName *a = &doc->arrays[doc->arrayCount++];
  strCopy(a->name, name, sizeof a->name);
  a->count = 1;
  return 0;
}

bool toml_line_ends(Parser &ps) {
  toml_skip_inline(ps);
  // '\r' is accepted so that files with CRLF line ends pass.
  return toml_at_end(ps) || *ps.p == '\n' || *ps.p == '\r' || *ps.p == '#';
}

}  // namespace

void tomlFree(TomlDoc *doc) {
  if (!doc) return;
  for (int i = 0; i < doc->count; i++) toml_entry_free(&doc->entries[i]);
  free(doc->entries);
  free(doc->arrays);
  // Clearing the pointers and counts makes a second call harmless and leaves the record ready for
  // another parse.
  memset(doc, 0, sizeof *doc);
}

int tomlParseText(TomlDoc *doc, const char *text, size_t length, const char *path) {
  if (!doc) return -1;
  // The old contents are freed first, so a new TomlDoc must be zeroed before its first parse or
  // load.
  tomlFree(doc);
  if (!text) return 0;
  if (!path) path = "";
  size_t bom = utf8BomLength(text, length);
  Parser ps = {text + bom, text + length, 1};
  toml_skip_blanks(ps);
  if (toml_at_end(ps)) return 0;
  if (*ps.p == '{') {
    KVT_LOG(LOG_WARN, TOML_LOG_SOURCE, "toml: %s is JSON, not TOML; ignored", path);
    return -1;
  }
  // Entries ahead of the first header keep this empty name and index -1. Both values then hold
  // until the next valid header, so after a malformed header the entries still go to the previous
  // table.
  char table[64] = "";
  int index = -1;
  for (;;) {
    toml_skip_blanks(ps);
    if (toml_at_end(ps)) break;
    // Saved now because an array may span lines and move ps.line on before the warning is logged.
    int itemLine = ps.line;
    bool ok = false, oom = false;
    if (*ps.p == '[') {
      bool dbl = ps.p + 1 < ps.end && ps.p[1] == '[';
      ps.p += dbl ? 2 : 1;
      toml_skip_inline(ps);
      char name[64];
      if (toml_read_key(ps, name, &oom)) {
        toml_skip_inline(ps);
        // Double brackets must close with two adjacent ones; "[[a] ]" is malformed.
        if (dbl ? (ps.end - ps.p >= 2 && ps.p[0] == ']' && ps.p[1] == ']') : (!toml_at_end(ps) && *ps.p == ']')) {
          ps.p += dbl ? 2 : 1;
          strCopy(table, name, sizeof table);
          index = dbl ? toml_array_index(doc, name) : -1;
          toml_skip_line(ps);  // the rest of a header line is ignored
          ok = true;
        }
      }
    } else {
      TomlEntry e;
      // Zeroing leaves value and items null, so toml_entry_free works whichever of the two gets
      // filled.
      memset(&e, 0, sizeof e);
      if (toml_read_key(ps, e.key, &oom)) {
        toml_skip_inline(ps);
        if (!toml_at_end(ps) && *ps.p == '=') {
          ps.p++;
          toml_skip_inline(ps);
          bool valueOk;
          if (!toml_at_end(ps) && *ps.p == '[') {
            ps.p++;
            e.type = TOML_ARRAY;
            valueOk = toml_read_array(ps, &e.items, &e.itemCount, &oom);
          } else {
            e.value = toml_read_scalar(ps, &e.type, &oom);
            valueOk = e.value != nullptr;
          }
          if (valueOk) {
            strCopy(e.table, table, sizeof e.table);
            e.index = index;
            if (!toml_append(doc, e)) {
              toml_entry_free(&e);
              return 0;  // the entry list cannot grow: keep what was read
            }
            ok = toml_line_ends(ps);  // an entry followed by more text stays; the line is reported
          }
        }
      }
    }
    if (!ok) {
      KVT_LOG(LOG_WARN, TOML_LOG_SOURCE, "toml: %s:%d: unsupported or malformed line skipped", path, itemLine);
      // Skipping starts where reading failed. For a broken array that can be a later line than the
      // one logged, and parsing resumes on the line after it.
      toml_skip_line(ps);
    }
  }
  return 0;
}

int tomlLoadFile(TomlDoc *doc, const char *path) {
  if (!doc) return -1;
  tomlFree(doc);
  if (!path) return -1;
  FILE *f = fopen(path, "rb");
  if (!f) return -1;
  char *text = nullptr;
  size_t len = 0, cap = 0;
  for (;;) {
    // Growing to at least cap + 1 guarantees fread some room, so a result of 0 means end of file
    // or an error, never a full buffer.
    if (cap - len < 65536 && !growArray(&text, &cap, cap + 1, 65536)) {
      free(text);
      fclose(f);
      return -1;
    }
    size_t n = fread(text + len, 1, cap - len, f);
    len += n;
    if (n == 0) break;
  }
  // Must be asked before fclose, after which the stream can no longer be used.
  bool readError = ferror(f) != 0;
  fclose(f);
  if (readError) {
    free(text);
    return -1;
  }
  int r = tomlParseText(doc, text, len, path);
  // The entries hold their own copies of keys and values, so the file text is no longer needed.
  free(text);
  return r;
}

const TomlEntry *tomlFind(const TomlDoc *doc, const char *table, int index, const char *key) {
  if (!doc || !key) return nullptr;
  if (!table) table = "";
  for (int i = 0; i < doc->count; i++) {
    const TomlEntry *e = &doc->entries[i];
    // With duplicate keys the first entry in the text wins. The index must match too: key k of the
    // second [[x]] is found only with index 1.
    if (e->index == index && !strcmp(e->table, table) && !strcmp(e->key, key)) return e;
  }
  return nullptr;
}

int tomlGetInt(const TomlDoc *doc, const char *table, int index, const char *key, int32_t *out) {
  const TomlEntry *e = tomlFind(doc, table, index, key);
  // On failure *out is left untouched, here and in the other getters, so a default stored there
  // beforehand survives.
  if (!e || (e->type != TOML_INT && e->type != TOML_FLOAT) || !e->value) return -1;
  // Base 0 accepts the hexadecimal prefix: "0x1F" gives 31. strtol stops at a decimal point, so
  // "2.75" gives 2.
  if (out) *out = (int32_t)strtol(e->value, nullptr, 0);
  return 0;
}

int tomlGetFloat(const TomlDoc *doc, const char *table, int index, const char *key, float *out) {
  const TomlEntry *e = tomlFind(doc, table, index, key);
  if (!e || (e->type != TOML_INT && e->type != TOML_FLOAT) || !e->value) return -1;
  double v = 0;
  // The result needs no check, because toml_read_bare stored the text only after it parsed as a
  // number in full.
  numtextParse(e->value, strlen(e->value), &v);
  if (out) *out = (float)v;
  return 0;
}

int tomlGetBool(const TomlDoc *doc, const char *table, int index, const char *key, int32_t *out) {
  const TomlEntry *e = tomlFind(doc, table, index, key);
  if (!e || e->type != TOML_BOOL || !e->value) return -1;
  if (out) *out = !strcmp(e->value, "true");
  return 0;
}

int tomlGetString(const TomlDoc *doc, const char *table, int index, const char *key, char *buffer, size_t size) {
  const TomlEntry *e = tomlFind(doc, table, index, key);
  if (!e || e->type != TOML_STRING || !e->value) return -1;
  // Without a buffer the call only tells whether the string exists.
  if (buffer && size) strCopy(buffer, e->value, size);
  return 0;
}

int tomlArrayCount(const TomlDoc *doc, const char *name) {
  if (!doc || !name) return 0;
  for (int i = 0; i < doc->arrayCount; i++)
    if (!strcmp(doc->arrays[i].name, name)) return doc->arrays[i].count;
  return 0;
}

void tomlWriteTable(FILE *f, const char *name) { fprintf(f, "\n[%s]\n", name); }
void tomlWriteArrayTable(FILE *f, const char *name) { fprintf(f, "\n[[%s]]\n", name); }
void tomlWriteInt(FILE *f, const char *key, int value) { fprintf(f, "%s = %d\n", key, value); }
void tomlWriteBool(FILE *f, const char *key, int value) { fprintf(f, "%s = %s\n", key, value ? "true" : "false"); }

void tomlWriteFloat(FILE *f, const char *key, double value) {
  // The largest double has 309 digits before the point; with sign, point, four decimals and
  // terminator that is 316 bytes.
  char num[512];
  numtextFormat(num, sizeof num, "%.4f", value);
  fprintf(f, "%s = %s\n", key, num);
}

void tomlWriteQuoted(FILE *f, const char *text) {
  fputc('"', f);
  // Unsigned bytes keep UTF-8 sequences from comparing below 0x20, so they are written unchanged.
  for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++) {
    unsigned char c = *p;
    if (c == '\t') fputs("\\t", f);
    else if (c == '\n') fputs("\\n", f);
    else if (c == '\r') fputs("\\r", f);
    else if (c == '"' || c == '\\') {
      fputc('\\', f);
      fputc(c, f);
    } else if (c < 0x20 || c == 0x7F) fprintf(f, "\\u%04x", c);
    else fputc(c, f);
  }
  fputc('"', f);
}

void tomlWriteString(FILE *f, const char *key, const char *text) {
  fprintf(f, "%s = ", key);
  tomlWriteQuoted(f, text);
  fputc('\n', f);
}

void tomlWriteStringArray(FILE *f, const char *key, const char *const *texts, int count) {
  fprintf(f, "%s = [", key);
  for (int i = 0; i < count; i++) {
    fputs(i ? ",\n\t" : "\n\t", f);
    tomlWriteQuoted(f, texts[i]);
  }
  // The comma after the last item is one toml_read_array accepts; with no items the result is
  // "[]".
  fputs(count > 0 ? ",\n]\n" : "]\n", f);
}

void tomlWriteIntArray(FILE *f, const char *key, const int *values, int count) {
  fprintf(f, "%s = [", key);
  for (int i = 0; i < count; i++) fprintf(f, "%s%d", i ? ", " : "", values[i]);
  fputs("]\n", f);
}

void tomlWriteFloatArray(FILE *f, const char *key, const float *values, int count) {
  fprintf(f, "%s = [", key);
  for (int i = 0; i < count; i++) {
    char num[512];
    numtextFormat(num, sizeof num, "%.4f", values[i]);
    fprintf(f, "%s%s", i ? ", " : "", num);
  }
  fputs("]\n", f);
}

FILE *tomlFileBegin(const char *target, char *buffer, size_t size) {
  if (!target || !buffer || !size) return nullptr;
  int n = snprintf(buffer, size, "%s.tmp", target);
  if (n < 0 || (size_t)n >= size) {
    KVT_LOG(LOG_ERROR, TOML_LOG_SOURCE, "toml: cannot write %s.tmp", target);
    // Emptied so that the caller is not left with a cut-off path.
    buffer[0] = 0;
    return nullptr;
  }
  FILE *f = fopen(buffer, "wb");
  if (!f) KVT_LOG(LOG_ERROR, TOML_LOG_SOURCE, "toml: cannot write %s", buffer);
  return f;
}

int tomlFileEnd(FILE *f, const char *tmpPath, const char *target) {
  if (!f) return -1;
  bool bad = ferror(f) != 0;
  // fclose stands first in the expression so that it runs even after a write error. It also
  // flushes, so it can be the first call to report a full disk.
  bad = (fclose(f) != 0) || bad;
  if (bad) {
    DeleteFileA(tmpPath);
    KVT_LOG(LOG_ERROR, TOML_LOG_SOURCE, "toml: failed to write %s", target);
    return -1;
  }
  // The target is replaced only after the temporary file has been written and closed without
  // error, so a failed save leaves the old file in place.
  if (!MoveFileExA(tmpPath, target, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(tmpPath);
    KVT_LOG(LOG_ERROR, TOML_LOG_SOURCE, "toml: failed to commit %s", target);
    return -1;
  }
  return 0;
}
