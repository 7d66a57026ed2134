// Material files compiled: top-level rules, nodes, properties, params, extends and messages.
#include "surface/material.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/string_util.h"
#include "surface/nodes.h"

namespace {

// "line %d: " and the message, cut at a character boundary; only the first error counts.
void setError(SurfaceMaterial *m, unsigned line, const char *fmt, ...) {
  if (m->error[0]) return;
  // Twice the final size, so a long message is normally still too long here and gets its last cut
  // at a character boundary below.
  char msg[SURFACE_ERROR_SIZE * 2];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  char full[SURFACE_ERROR_SIZE * 2 + 32];
  snprintf(full, sizeof full, "line %u: %s", line, msg);
  size_t n = strlen(full);
  if (n >= SURFACE_ERROR_SIZE) n = utf8Boundary(full, SURFACE_ERROR_SIZE - 1);
  memcpy(m->error, full, n);
  m->error[n] = 0;
}

// Capacity starts at 16 and doubles, so a need of 17 gives 32. On failure the old array and
// capacity are untouched and can still be freed. New entries are not zeroed.
bool growTo(void **data, int *cap, int need, size_t size) {
  if (need <= *cap) return true;
  int c = *cap ? *cap : 16;
  while (c < need) {
    // Stops the doubling at 2^29 entries, before the int could overflow.
    if (c > (1 << 28)) return false;
    c *= 2;
  }
  void *n = realloc(*data, (size_t)c * size);
  if (!n) return false;
  *data = n;
  *cap = c;
  return true;
}

// Sets key in a node's list, replacing a value already there.
bool propSet(SurfaceNode *n, const char *key, const BlockValue *value) {
  // Key and value are kept as pointers into the block tree, so the document must outlive the node.
  // A replaced value keeps its place in the list.
  for (int i = 0; i < n->propCount; i++)
    if (strcmp(n->props[i].key, key) == 0) {
      n->props[i].value = value;
      return true;
    }
  if (!growTo((void **)&n->props, &n->propCap, n->propCount + 1, sizeof(SurfacePropRef))) return false;
  n->props[n->propCount++] = {key, value};
  return true;
}

int materialFind(const SurfaceGeneration *gen, const char *name) {
  for (int i = 0; i < gen->count; i++)
    if (strcmp(gen->materials[i].name, name) == 0) return i;
  return -1;
}

// Expects m to have no nodes or params yet. Each node gets a property array of its own, so
// overrides in the child leave the parent alone and each array is freed once.
bool copyParent(SurfaceMaterial *m, const SurfaceMaterial *p) {
  if (p->nodeCount && !growTo((void **)&m->nodes, &m->nodeCap, p->nodeCount, sizeof(SurfaceNode))) return false;
  for (int i = 0; i < p->nodeCount; i++) {
    SurfaceNode n = p->nodes[i];
    // Must be cleared before growTo, which would otherwise reallocate the parent's array.
    n.props = nullptr;
    n.propCount = n.propCap = 0;
    if (p->nodes[i].propCount) {
      if (!growTo((void **)&n.props, &n.propCap, p->nodes[i].propCount, sizeof(SurfacePropRef))) return false;
      memcpy(n.props, p->nodes[i].props, sizeof(SurfacePropRef) * (size_t)p->nodes[i].propCount);
      n.propCount = p->nodes[i].propCount;
    }
    m->nodes[m->nodeCount++] = n;
  }
  if (p->paramCount) {
    if (!growTo((void **)&m->params, &m->paramCap, p->paramCount, sizeof(SurfaceParam))) return false;
    // Inherited params keep the declaredBy and number of the material that declared them until
    // this one declares them again.
    memcpy(m->params, p->params, sizeof(SurfaceParam) * (size_t)p->paramCount);
    m->paramCount = p->paramCount;
  }
  return true;
}

void readParam(SurfaceGeneration *gen, int index, const BlockNode *c) {
  SurfaceMaterial *m = &gen->materials[index];
  if (c->valueCount != 2 || c->values[0].kind == BLOCK_NUMBER || c->values[1].kind != BLOCK_NUMBER) {
    setError(m, c->line, "a param needs a name and one number, for example: param scale 1.2");
    return;
  }
  const char *name = c->values[0].text;
  int at = surfaceMaterialParamFind(m, name);
  if (at < 0) {
    if (!growTo((void **)&m->params, &m->paramCap, m->paramCount + 1, sizeof(SurfaceParam))) {
      setError(m, c->line, "out of memory");
      return;
    }
    at = m->paramCount++;
    // Only a new param is zeroed. Declaring an inherited one again changes its value but keeps an
    // explicit min or max that is not given anew.
    memset(&m->params[at], 0, sizeof(SurfaceParam));
    m->params[at].name = name;
  }
  SurfaceParam *p = &m->params[at];
  p->value = p->fileValue = (float)c->values[1].number;
  p->number = &c->values[1];
  p->declaredBy = index;
  p->quoted = c->values[0].kind == BLOCK_STRING;
  p->line = c->line;
  for (int i = 0; i < c->propCount && !m->error[0]; i++) {
    const BlockProp &bp = c->props[i];
    if (bp.value.kind != BLOCK_NUMBER) {
      setError(m, c->line, "param '%s': '%s' must be a number", name, bp.key);
    } else if (strcmp(bp.key, "min") == 0) {
      p->min = (float)bp.value.number;
      p->hasMin = true;
    } else if (strcmp(bp.key, "max") == 0) {
      p->max = (float)bp.value.number;
      p->hasMax = true;
    } else {
      setError(m, c->line, "param '%s': unknown property '%s', only min and max exist", name, bp.key);
    }
  }
}

void readOperation(SurfaceMaterial *m, const BlockNode *c) {
  int kind = surfaceKindFind(c->name);
  if (kind < 0) {
    setError(m, c->line, "unknown operation '%s'", c->name);
    return;
  }
  const char *kname = surfaceKinds[kind].name;
  // Without an output name the node is called after its kind, so a second unnamed node of that
  // kind merges into the first.
  const char *name = kname;
  if (c->valueCount > 0) {
    if (c->values[0].kind != BLOCK_WORD) {
      setError(m, c->line, "'%s' needs an output name first, for example: %s tone", kname, kname);
      return;
    }
    name = c->values[0].text;
  }
  // Math alone may carry a second value, its expression.
  int allowed = kind == KIND_MATH ? 2 : 1;
  if (c->valueCount > allowed) {
    setError(m, c->line, "'%s %s' has values without a property name", kname, name);
    return;
  }
  int at = surfaceMaterialNodeFind(m, name);
  SurfaceNode *n;
  if (at >= 0) {
    n = &m->nodes[at];
    // A known name is overridden in place. With the same kind, new properties are laid over the
    // old ones; with another kind, the old properties and block are dropped, though the array is
    // kept for reuse.
    if (n->kind != kind) {
      n->propCount = 0;
      n->block = nullptr;
    }
  } else {
    if (!growTo((void **)&m->nodes, &m->nodeCap, m->nodeCount + 1, sizeof(SurfaceNode))) {
      setError(m, c->line, "out of memory");
      return;
    }
    n = &m->nodes[m->nodeCount++];
    memset(n, 0, sizeof *n);
    n->name = name;
  }
  n->kind = kind;
  n->defining = c;
  // An override without children keeps the inherited block, so block and defining can point at
  // different nodes.
  if (c->childCount > 0) n->block = c;
  bool ok = true;
  // Stored before the named properties, so an explicit expr= replaces the positional expression.
  if (kind == KIND_MATH && c->valueCount == 2) ok = propSet(n, "expr", &c->values[1]);
  for (int i = 0; ok && i < c->propCount; i++) ok = propSet(n, c->props[i].key, &c->props[i].value);
  if (!ok) setError(m, c->line, "out of memory");
}

// Without explicit bounds, 1.5 gets 0 to 6, -2 gets -8 to 8, and 0 gets 0 to 1. This runs again in
// each extending material, so the defaults follow a changed value.
void defaultRanges(SurfaceMaterial *m) {
  for (int i = 0; i < m->paramCount; i++) {
    SurfaceParam *p = &m->params[i];
    float a = fabsf(p->value);
    if (!p->hasMin) p->min = p->value < 0 ? -4.0f * a : 0.0f;
    if (!p->hasMax) p->max = p->value != 0 ? 4.0f * a : 1.0f;
    // Applies to explicit bounds as well: min=5 max=3 becomes 5 to 6.
    if (!(p->min < p->max)) p->max = p->min + 1.0f;
  }
}

// Compiles the parent first, copies it, then lays this material's own nodes over the copy. state
// is 0 before, 1 while in progress and 2 when finished, with or without an error.
int compile(SurfaceGeneration *gen, int index, int depth) {
  SurfaceMaterial *m = &gen->materials[index];
  unsigned line = m->node->line;
  // Reached again while still in progress: if a extends b and b extends a, the error lands on a, b
  // then reports that a has errors, and a keeps its first message.
  if (m->state == 1) {
    setError(m, line, "'%s' extends itself through a cycle", m->name);
    return -1;
  }
  if (m->state == 2) return m->error[0] ? -1 : 0;
  m->outputNode = -1;
  // Has to be set before the recursion below, or a cycle would not be noticed here.
  m->state = 1;
  const BlockValue *ext = nullptr;
  for (int i = 0; i < m->node->propCount; i++) {
    const BlockProp &bp = m->node->props[i];
    if (strcmp(bp.key, "extends") == 0) ext = &bp.value;
    else setError(m, line, "unknown material property '%s', only extends exists", bp.key);
  }
  if (ext && !m->error[0]) {
    int parent = ext->kind == BLOCK_NUMBER ? -1 : materialFind(gen, ext->text);
    if (parent < 0) {
      setError(m, line, "extends names '%s', which is not a material in this file", ext->kind == BLOCK_NUMBER ? "?" : ext->text);
    } else if (depth >= SURFACE_EXTENDS_MAX) {
      setError(m, line, "extends chains may be at most %d materials long", SURFACE_EXTENDS_MAX);
    } else if (compile(gen, parent, depth + 1) != 0) {
      setError(m, line, "the material it extends, '%s', has errors", gen->materials[parent].name);
    } else if (!copyParent(m, &gen->materials[parent])) {
      setError(m, line, "out of memory");
    }
  }
  // Read in file order after the parent's copy is in place, so later definitions override earlier
  // and inherited ones.
  for (int i = 0; i < m->node->childCount && !m->error[0]; i++) {
    const BlockNode *c = &m->node->children[i];
    if (strcmp(c->name, "param") == 0) readParam(gen, index, c);
    else readOperation(m, c);
  }
  if (!m->error[0]) {
    defaultRanges(m);
    // Checked only now, because a param may follow the operation it clashes with, or either may be
    // inherited.
    for (int i = 0; i < m->paramCount && !m->error[0]; i++)
      if (surfaceMaterialNodeFind(m, m->params[i].name) >= 0)
        setError(m, m->params[i].line, "'%s' is both a param and an output name", m->params[i].name);
  }
  int outputs = 0;
  for (int i = 0; i < m->nodeCount && !m->error[0]; i++) {
    const SurfaceNode *n = &m->nodes[i];
    // Checks the merged list, so properties dropped by a change of kind raise no error.
    for (int k = 0; k < n->propCount && !m->error[0]; k++)
      if (!surfaceKindProp(n->kind, n->props[k].key))
        setError(m, n->defining->line, "'%s' has no property '%s'", surfaceKinds[n->kind].name, n->props[k].key);
    if (n->kind == KIND_OUTPUT) {
      // Inherited outputs count too: redefining one under its own name leaves one, while adding
      // another under a new name makes two and fails.
      outputs++;
      m->outputNode = i;
    }
  }
  if (!m->error[0] && outputs != 1)
    setError(m, line, "a material needs exactly one output node, '%s' has %d", m->name, outputs);
  m->state = 2;
  return m->error[0] ? -1 : 0;
}

}  // namespace

// Meant for a cleanly parsed document, and must pass before surfaceMaterialsMake, which reads the
// first value of each node without checking that it exists.
int surfaceFileCheck(const BlockDocument *doc, const char *path, char *error, size_t errorSize) {
  for (int i = 0; i < doc->nodeCount; i++) {
    const BlockNode *n = &doc->nodes[i];
    if (strcmp(n->name, "material") != 0) {
      snprintf(error, errorSize, "%s:%u: only material blocks may stand at the top of the file, found '%s'", path, n->line,
               n->name);
      return -1;
    }
    if (n->valueCount != 1 || n->values[0].kind != BLOCK_WORD) {
      snprintf(error, errorSize, "%s:%u: a material needs one name, for example: material marble { ... }", path, n->line);
      return -1;
    }
    // The earlier nodes have passed the checks above, so their first value is known to be there.
    for (int j = 0; j < i; j++)
      if (strcmp(doc->nodes[j].values[0].text, n->values[0].text) == 0) {
        snprintf(error, errorSize, "%s:%u: material '%s' is defined twice", path, n->line, n->values[0].text);
        return -1;
      }
  }
  return 0;
}

int surfaceMaterialsMake(SurfaceGeneration *gen) {
  gen->count = 0;
  gen->materials = nullptr;
  // An empty document is a success with no materials, kept apart from a failed allocation.
  if (gen->doc.nodeCount == 0) return 0;
  gen->materials = (SurfaceMaterial *)calloc((size_t)gen->doc.nodeCount, sizeof(SurfaceMaterial));
  if (!gen->materials) return -1;
  for (int i = 0; i < gen->doc.nodeCount; i++) {
    gen->materials[i].name = gen->doc.nodes[i].values[0].text;
    gen->materials[i].node = &gen->doc.nodes[i];
    gen->materials[i].outputNode = -1;
  }
  // Set only once the array exists, so after a failure surfaceGenerationFree sees no materials to
  // walk.
  gen->count = gen->doc.nodeCount;
  return 0;
}

// Repeated calls are cheap: a finished material returns its stored result.
int surfaceMaterialCompile(SurfaceGeneration *gen, int index) {
  if (!gen || index < 0 || index >= gen->count) return -1;
  return compile(gen, index, 0);
}

void surfaceGenerationFree(SurfaceGeneration *gen) {
  if (!gen) return;
  for (int i = 0; i < gen->count; i++) {
    SurfaceMaterial *m = &gen->materials[i];
    // Only the arrays are freed here; names, keys and values belong to the document's arena.
    for (int k = 0; k < m->nodeCount; k++) free(m->nodes[k].props);
    free(m->nodes);
    free(m->params);
  }
  free(gen->materials);
  blockDocFree(&gen->doc);
  free(gen->text);
  memset(gen, 0, sizeof *gen);
}

// A null material or name ends the loop at once and gives -1.
int surfaceMaterialNodeFind(const SurfaceMaterial *m, const char *name) {
  for (int i = 0; m && name && i < m->nodeCount; i++)
    if (strcmp(m->nodes[i].name, name) == 0) return i;
  return -1;
}

int surfaceMaterialParamFind(const SurfaceMaterial *m, const char *name) {
  for (int i = 0; m && name && i < m->paramCount; i++)
    if (strcmp(m->params[i].name, name) == 0) return i;
  return -1;
}

// Search order does not matter here, since propSet keeps at most one entry per key.
const BlockValue *surfaceNodeProp(const SurfaceNode *n, const char *key) {
  for (int i = 0; n && key && i < n->propCount; i++)
    if (strcmp(n->props[i].key, key) == 0) return n->props[i].value;
  return nullptr;
}
