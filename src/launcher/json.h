// JSON reader (a tree in the caller's arena, with depth, string and byte limits) and a compact
// writer into a growing buffer with a sticky failure flag.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/arena.h"

enum JsonKind : uint8_t { JSON_NULL = 0, JSON_BOOL = 1, JSON_NUMBER = 2, JSON_STRING = 3, JSON_ARRAY = 4, JSON_OBJECT = 5 };

struct JsonValue {
  uint8_t kind;           // a JsonKind
  double number;          // numbers; 1.0 for true, 0.0 for false
  const char *string;     // decoded text of a string
  JsonValue **values;     // elements, or member values in document order
  const char **keys;      // member names, parallel to values (objects only)
  uint32_t count;
};
static_assert(sizeof(JsonValue) == 48, "a node is charged 48 bytes of the parse budget");

enum { JSON_ERROR_MAX = 128, JSON_DEPTH_MAX = 32, JSON_STRING_MAX = 16384 };

struct JsonParser {
  const char *cursor, *end, *start;
  Arena *arena;
  uint64_t budget;   // bytes the document may still take from the arena
  char error[96];    // first error, "" while none
  // Scratch stacks shared by the open containers of this parse.
  JsonValue **stackValues;
  const char **stackKeys;
  size_t stackCount, stackCapacity;
};

struct JsonBuffer {
  char *data;
  size_t length;     // without the terminating NUL
  size_t capacity;
  int failed;        // once set, every append does nothing
};

// Reading.
// The document's root in the arena; null with the first error in error when it does not parse, text
// follows the value, or a limit is passed.
JsonValue *jsonParse(Arena *arena, const char *text, size_t length, char *error /* JSON_ERROR_MAX */);
// jsonParse of a whole file; null when it cannot be read or does not parse.
JsonValue *jsonLoadFile(const char *path, Arena *arena);
// The first member of that name; null when absent or value is not an object.
const JsonValue *jsonGet(const JsonValue *value, const char *name);
// A number member as jsonInt32; 0 when absent or not a number.
int jsonGetInt(const JsonValue *value, const char *name);
const char *jsonGetString(const JsonValue *value, const char *name);  // "" when absent, never null
// A member string of at most max bytes; "" when absent, not a string or longer.
const char *jsonGetStringMax(const JsonValue *value, const char *name, size_t max);
const JsonValue *jsonGetArray(const JsonValue *value, const char *name);  // null when absent or not an array
// true/false or a number (non-zero is true); fallback when absent or of another kind.
int jsonGetBool(const JsonValue *value, const char *name, int fallback);
const char *jsonStringOf(const JsonValue *value);  // a string value's text; null for null or another kind
// A string member of 1 to 39 hexadecimal digits; "" otherwise.
void jsonGetHash(const JsonValue *value, const char *name, char out[40]);
// A number as int32: NaN 0, at or below -2^31 gives -2^31, above 2^31-1 gives 2^31-1, else truncated.
int32_t jsonInt32(double number);
// A number as int64 (truncated); 0 for NaN, infinities and values outside [-2^63, 2^63), which
// leave *out unchanged.
int jsonInt64(double number, int64_t *out);

// Writing.
// Appends the value compactly; appends nothing once the buffer has failed (out of memory).
void jsonWriteValue(JsonBuffer *buffer, const JsonValue *value);
// Appends the text as a quoted, escaped JSON string.
void jsonWriteString(JsonBuffer *buffer, const char *text);
// Appends the text as it is.
void jsonWriteRaw(JsonBuffer *buffer, const char *text);
// Appends lead as it is, then value as a JSON string (null as ""): a member such as ,"name":"...".
void jsonWriteMember(JsonBuffer *buffer, const char *lead, const char *value);
char *jsonToString(const JsonValue *value);  // heap text or NULL; the caller frees it
// Comma-separated plain items as quoted JSON strings; returns the characters written.
int jsonQuoteList(char *out, size_t size, const char *list);
