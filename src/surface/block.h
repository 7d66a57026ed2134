// Block documents: the small node syntax of material files (a node is a name, values, key=value
// properties and an optional child block in braces), parsed into a tree held in one arena.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Arena;

enum BlockValueKind : uint8_t { BLOCK_NUMBER = 0, BLOCK_STRING = 1, BLOCK_WORD = 2 };
enum { BLOCK_ERROR_SIZE = 256, BLOCK_DEPTH_MAX = 256 };

struct BlockValue {
  const char *text;  // the token for a number, the unescaped content of a string, the word
  double number;     // numbers only
  int64_t offset;    // first byte in the text (the opening quote of a string)
  int64_t length;    // bytes taken in the text, quotes and escapes included
  unsigned line;     // from 1
  int column;        // from 1, in bytes
  BlockValueKind kind;
};

struct BlockProp {
  const char *key;  // a bare word
  BlockValue value;
};

struct BlockNode {
  const char *name;
  BlockValue *values;  // null when none
  int valueCount;
  BlockProp *props;
  int propCount;
  BlockNode *children;
  int childCount;
  unsigned line;
  int column;
  int64_t start;       // offset of the first character
  int64_t end;         // offset of the character that ended the node (blanks before it included)
  int64_t blockStart;  // offset just after the child block's "{", -1 without one
};

struct BlockDocument {
  BlockNode *nodes;
  int nodeCount;
  Arena *arena;
  char error[BLOCK_ERROR_SIZE];  // "line:column: message", "" after a clean parse
};

// Zeroes doc and parses length bytes of text (no terminator needed): 0, or -1 with doc->error set.
// Nodes read before an error stay in the document. Blocks nested deeper than BLOCK_DEPTH_MAX fail.
int blockDocParse(BlockDocument *doc, const char *text, size_t length);
// Frees the arena and zeroes the record; call it after every parse, clean or not. Null is ignored.
void blockDocFree(BlockDocument *doc);
// The value of the last property of exactly that key, or null.
const BlockValue *blockNodeProp(const BlockNode *node, const char *key);
