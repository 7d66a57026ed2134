// A line-oriented TOML subset: a flat list of entries, typed getters and line writers.
// Reader and getters return 0 on success and -1 on failure.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum TomlType : uint8_t { TOML_STRING = 0, TOML_INT = 1, TOML_FLOAT = 2, TOML_BOOL = 3, TOML_ARRAY = 4 };

struct TomlEntry {
  char table[64];    // "" at the top level
  int32_t index;     // -1 unless the table is an array of tables
  char key[64];
  TomlType type;
  char *value;       // scalars: unescaped string, or the number/bool as written less '_'
  char **items;      // arrays: item texts
  int32_t itemCount;
};

struct TomlArrayName {
  char name[64];
  int32_t count;
};

struct TomlDoc {
  TomlEntry *entries;
  int32_t count, capacity;
  TomlArrayName *arrays;  // registry of double-bracket table names
  int32_t arrayCount, arrayCapacity;
};

// ---- Reading
// Reads the file and parses it (tomlParseText); -1 when doc is null or the file cannot be opened,
// read or held in memory (doc is then empty).
int tomlLoadFile(TomlDoc *doc, const char *path);
// Replaces doc's entries with those of text (a UTF-8 BOM is skipped; path only names it in the log).
// A malformed or unsupported line is logged and skipped; entries read before memory ran out are
// kept. 0, or -1 for a null doc or a JSON text (a leading '{', logged); a null text leaves doc empty.
int tomlParseText(TomlDoc *doc, const char *text, size_t length, const char *path);
void tomlFree(TomlDoc *doc);  // frees every entry and clears the record; null is ignored
// The entry `key` of `table` ("" or null: the top level) with `index` (-1 outside an array of
// tables); null when there is none or doc or key is null.
const TomlEntry *tomlFind(const TomlDoc *doc, const char *table, int index, const char *key);
// The getters: 0 with the value in *out (out may be null), -1 when the entry is missing or of
// another type. An integer also reads a float entry (cut by strtol); a float reads an integer.
int tomlGetInt(const TomlDoc *doc, const char *table, int index, const char *key, int32_t *out);
int tomlGetFloat(const TomlDoc *doc, const char *table, int index, const char *key, float *out);
int tomlGetBool(const TomlDoc *doc, const char *table, int index, const char *key, int32_t *out);
// The string cut to size - 1 bytes into buffer (buffer may be null or size 0).
int tomlGetString(const TomlDoc *doc, const char *table, int index, const char *key, char *buffer, size_t size);
// How many [[name]] tables the text had; 0 for none or a null argument.
int tomlArrayCount(const TomlDoc *doc, const char *name);

// ---- Writing to an open file (no checks: f, key and name are valid)
void tomlWriteTable(FILE *f, const char *name);       // a blank line, then "[name]"
void tomlWriteArrayTable(FILE *f, const char *name);  // a blank line, then "[[name]]"
void tomlWriteInt(FILE *f, const char *key, int value);
void tomlWriteBool(FILE *f, const char *key, int value);      // true for any non-zero value
void tomlWriteFloat(FILE *f, const char *key, double value);  // four decimals, "C" locale
void tomlWriteString(FILE *f, const char *key, const char *text);
// A basic string with quotes, backslashes and control bytes escaped; null writes "".
void tomlWriteQuoted(FILE *f, const char *text);
void tomlWriteStringArray(FILE *f, const char *key, const char *const *texts, int count);  // one item a line
void tomlWriteIntArray(FILE *f, const char *key, const int *values, int count);
void tomlWriteFloatArray(FILE *f, const char *key, const float *values, int count);

// Opens "%s.tmp" of the target (path built in buffer) for binary writing; null after logging
// (also when the path does not fit in buffer).
FILE *tomlFileBegin(const char *target, char *buffer, size_t size);
// Closes and moves the temporary file over the target; 0, or -1 after logging (old file kept,
// the temporary file removed). A null f is -1.
int tomlFileEnd(FILE *f, const char *tmpPath, const char *target);
