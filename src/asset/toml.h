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

// Reading.
int tomlLoadFile(TomlDoc *doc, const char *path);
int tomlParseText(TomlDoc *doc, const char *text, size_t length, const char *path);
void tomlFree(TomlDoc *doc);
const TomlEntry *tomlFind(const TomlDoc *doc, const char *table, int index, const char *key);
int tomlGetInt(const TomlDoc *doc, const char *table, int index, const char *key, int32_t *out);
int tomlGetFloat(const TomlDoc *doc, const char *table, int index, const char *key, float *out);
int tomlGetBool(const TomlDoc *doc, const char *table, int index, const char *key, int32_t *out);
int tomlGetString(const TomlDoc *doc, const char *table, int index, const char *key, char *buffer, size_t size);
int tomlArrayCount(const TomlDoc *doc, const char *name);

// Writing to an open file.
void tomlWriteTable(FILE *f, const char *name);
void tomlWriteArrayTable(FILE *f, const char *name);
void tomlWriteInt(FILE *f, const char *key, int value);
void tomlWriteBool(FILE *f, const char *key, int value);
void tomlWriteFloat(FILE *f, const char *key, double value);
void tomlWriteString(FILE *f, const char *key, const char *text);
void tomlWriteQuoted(FILE *f, const char *text);
void tomlWriteStringArray(FILE *f, const char *key, const char *const *texts, int count);
void tomlWriteIntArray(FILE *f, const char *key, const int *values, int count);
void tomlWriteFloatArray(FILE *f, const char *key, const float *values, int count);

// Opens "%s.tmp" of the target (path built in buffer) for binary writing; null after logging.
FILE *tomlFileBegin(const char *target, char *buffer, size_t size);
// Closes and moves the temporary file over the target; 0, or -1 after logging (old file kept).
int tomlFileEnd(FILE *f, const char *tmpPath, const char *target);
