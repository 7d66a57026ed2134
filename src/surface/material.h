// Material files: the top-level rules, compiled materials (nodes with their properties and params,
// inheritance through extends) and every compiler message. Texts and values point into the parsed
// document, which lives as long as the materials (one generation).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "surface/block.h"

enum { SURFACE_ERROR_SIZE = 256, SURFACE_EXTENDS_MAX = 64 };

struct SurfacePropRef {
  const char *key;
  const BlockValue *value;
};

struct SurfaceNode {
  int kind;                   // row of surfaceKinds
  const char *name;           // the output name
  const BlockNode *defining;  // the node that last declared or changed it (its line names it)
  const BlockNode *block;     // the node whose children are gradient stops, or null
  SurfacePropRef *props;
  int propCount, propCap;
};

struct SurfaceParam {
  const char *name;
  const BlockValue *number;  // the number as written (for the write-back)
  float value, fileValue;
  float min, max;
  bool hasMin, hasMax;
  bool quoted;     // the name was written as a quoted string
  int declaredBy;  // material index of the param node that declared it last
  unsigned line;
};

struct SurfaceMaterial {
  const char *name;
  const BlockNode *node;
  SurfaceNode *nodes;
  int nodeCount, nodeCap;
  SurfaceParam *params;
  int paramCount, paramCap;
  int outputNode;    // -1 until found
  int state;         // 0 not compiled, 1 being compiled, 2 compiled
  int editStamp;     // raised by each param change
  int extendsDepth;  // how many parents deep its compile was asked for
  char error[SURFACE_ERROR_SIZE];
};

// One read of a material file: its text, document and materials live and die together.
struct SurfaceGeneration {
  char *text;
  size_t size;
  BlockDocument doc;
  SurfaceMaterial *materials;
  int count;
};

// The top-level rules over a parsed document: 0, or -1 with "path:line: ..." in error.
int surfaceFileCheck(const BlockDocument *doc, const char *path, char *error, size_t errorSize);
// Makes one material per top-level node (names only); 0, or -1 when out of memory.
int surfaceMaterialsMake(SurfaceGeneration *gen);
// Compiles material `index` (its parent first): 0, or -1 with the error in the material. A
// compiled material answers from its state. Extends chains deeper than SURFACE_EXTENDS_MAX fail.
int surfaceMaterialCompile(SurfaceGeneration *gen, int index);
// Frees the materials, the document and the text; zeroes the record. Null is ignored.
void surfaceGenerationFree(SurfaceGeneration *gen);
// The node of a material with that output name, or -1.
int surfaceMaterialNodeFind(const SurfaceMaterial *m, const char *name);
// The param of a material with that name, or -1.
int surfaceMaterialParamFind(const SurfaceMaterial *m, const char *name);
// A node's property value by key, or null.
const BlockValue *surfaceNodeProp(const SurfaceNode *n, const char *key);
