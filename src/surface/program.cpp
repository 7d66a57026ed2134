// Bake programs: a material node flattened into bound instructions, and the expression language.
#include "surface/program.h"

#include <ctype.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/string_util.h"

namespace {

// Build progress of one material node, indexed like the material's nodes. A zeroed entry means not
// built, so the array can come straight from calloc. ref is meaningful once state is 2; it may be
// a constant or a channel of another node's buffer when the node is a math expression.
struct NodeState {
  SurfaceRef ref;
  int channels;     // of the default output
  int bufChannels;  // of the node's buffer
  int state;        // 0 not built, 1 being built, 2 built
};

// State shared by the whole recursive build. The first failure sets failed, and the recursive
// steps look at it before going on, so a half-bound node is not used. m is read, while p grows as
// nodes finish; error belongs to the caller of surfaceProgramBuild.
struct Builder {
  const SurfaceMaterial *m;
  SurfaceProgram *p;
  NodeState *nodes;
  int coordBuffer;  // the implicit coordinate, -1 until made
  char *error;
  bool failed;
  unsigned line;
  int depth;  // nodes being built inside one another
};

// Records the first failure and ignores later ones, so follow-up errors cannot hide the cause. The
// message takes the line held in b->line at that moment, which is why the code keeps that field on
// the node or stop being read.
void fail(Builder *b, const char *fmt, ...) {
  if (b->failed) return;
  b->failed = true;
  char msg[SURFACE_ERROR_SIZE * 2];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  char full[SURFACE_ERROR_SIZE * 2 + 32];
  // Running out of memory has no source line to blame, so this exact text goes out without the
  // prefix. The message passed by grow() must keep this spelling.
  if (strcmp(msg, "out of memory") == 0) snprintf(full, sizeof full, "%s", msg);
  else snprintf(full, sizeof full, "line %u: %s", b->line, msg);
  // error holds SURFACE_ERROR_SIZE bytes with the terminator. A longer message is cut at a UTF-8
  // boundary, since names from the material may hold multi-byte characters.
  size_t n = strlen(full);
  if (n >= SURFACE_ERROR_SIZE) n = utf8Boundary(full, SURFACE_ERROR_SIZE - 1);
  memcpy(b->error, full, n);
  b->error[n] = 0;
}

// Makes room for need elements by doubling from 16: a need of 17 with a capacity of 16 gives 32.
// The array may move, so callers must index it afresh and keep no pointer or reference into it
// across a call.
bool grow(Builder *b, void **data, int *cap, int need, size_t size) {
  if (need <= *cap) return true;
  int c = *cap ? *cap : 16;
  while (c < need) c *= 2;
  // realloc goes through a separate pointer because on failure the old block is still valid; it
  // stays in the program and surfaceProgramFree releases it.
  void *n = realloc(*data, (size_t)c * size);
  if (!n) {
    fail(b, "out of memory");
    return false;
  }
  *data = n;
  *cap = c;
  return true;
}

// A constant is marked by buffer -1 and fills the three channels alike, so it can serve as a field
// or as a grey colour.
SurfaceRef constRef(float v) {
  SurfaceRef r = {};
  r.c[0] = r.c[1] = r.c[2] = v;
  r.buffer = -1;
  return r;
}

SurfaceRef bufRef(int buffer, int channel) {
  SurfaceRef r = {};
  r.buffer = buffer;
  r.channel = channel;
  return r;
}

// Returns the new buffer's index, or -1 with the failure recorded. coordScale is stored with the
// buffer so that nodes reading it as a coordinate can derive their own scale; buffers of plain
// values pass 0.
int addBuffer(Builder *b, int channels, float coordScale) {
  SurfaceProgram *p = b->p;
  if (!grow(b, (void **)&p->buffers, &p->bufferCap, p->bufferCount + 1, sizeof(SurfaceBuffer))) return -1;
  p->buffers[p->bufferCount] = {(uint8_t)channels, coordScale};
  return p->bufferCount++;
}

// Unbound inputs have to be set to constant 0 explicitly: after the memset their buffer would be
// 0, which names the program's first buffer.
SurfaceInstr blankInstr(int kind) {
  SurfaceInstr in;
  memset(&in, 0, sizeof in);
  for (int i = 0; i < SURFACE_INPUTS; i++) in.in[i] = constRef(0);
  in.kind = kind;
  in.out = -1;
  in.scratch = -1;
  return in;
}

// Appending is what fixes the execution order: an instruction goes in after those that fill its
// inputs. margins() depends on that.
bool addInstr(Builder *b, const SurfaceInstr &in) {
  SurfaceProgram *p = b->p;
  if (!grow(b, (void **)&p->instrs, &p->instrCap, p->instrCount + 1, sizeof(SurfaceInstr))) return false;
  p->instrs[p->instrCount++] = in;
  return true;
}

float coordScaleOf(const Builder *b, const SurfaceRef &r) {
  return r.buffer >= 0 && r.buffer < b->p->bufferCount ? b->p->buffers[r.buffer].coordScale : 0.0f;
}

void buildNode(Builder *b, int index);
void buildBody(Builder *b, int index);

// "tone.x, tone.y" for the named outputs of a node's kind.
void outputList(const Builder *b, int node, char *out, size_t size) {
  out[0] = 0;
  if (node < 0) return;
  const SurfaceNode &n = b->m->nodes[node];
  const SurfaceNodeKind &k = surfaceKinds[n.kind];
  size_t used = 0;
  for (int i = 0; i < k.outputCount; i++) {
    // The default output has an empty name and cannot be written as a suffix, so it is not offered
    // in the hint.
    if (!k.outputs[i].name[0]) continue;
    int w = snprintf(out + used, size - used, "%s%s.%s", used ? ", " : "", n.name, k.outputs[i].name);
    // snprintf returns the length it wanted to write, so a result that does not fit shows as w >=
    // the room left. The list then ends at a character boundary instead of growing used past the
    // buffer.
    if (w < 0 || (size_t)w >= size - used) {
      out[utf8Boundary(out, size - 1)] = 0;
      return;
    }
    used += (size_t)w;
  }
}

// A bare name: an output of a node (built first), or a param. Sets ref and its channel count.
bool resolve(Builder *b, const char *name, SurfaceRef *ref, int *channels, int *nodeOut) {
  // The split is at the first dot: "tone.x" gives the head "tone" and the suffix "x". Nodes are
  // looked up before params, so a node hides a param of the same name.
  const char *dot = strchr(name, '.');
  size_t headLen = dot ? (size_t)(dot - name) : strlen(name);
  if (headLen >= 128) {
    fail(b, "name '%s' is too long", name);
    return false;
  }
  char head[128];
  memcpy(head, name, headLen);
  head[headLen] = 0;
  const char *suffix = dot ? dot + 1 : "";
  int node = surfaceMaterialNodeFind(b->m, head);
  if (nodeOut) *nodeOut = node;
  if (node >= 0) {
    // Building the named node moves b->line to that node's definition. Restoring it makes a later
    // error here point at the line that used the name.
    unsigned line = b->line;
    buildNode(b, node);
    b->line = line;
    if (b->failed) return false;
    const NodeState &ns = b->nodes[node];
    const SurfaceNode &n = b->m->nodes[node];
    // A math node has one unnamed channel. Its ref is passed on as it is: a constant, the buffer
    // of its last operation, or, for an expression that is just a name, the channel of the node it
    // names.
    if (n.kind == KIND_MATH || ns.ref.buffer < 0) {
      if (dot) {
        fail(b, "'%s' has no output '%s'", head, suffix);
        return false;
      }
      *ref = ns.ref;
      *channels = 1;
      return true;
    }
    const SurfaceNodeKind &k = surfaceKinds[n.kind];
    if (!suffix[0]) {
      *ref = ns.ref;
      *channels = ns.channels;
      return true;
    }
    for (int i = 0; i < k.outputCount; i++) {
      const SurfaceOutputSpec &o = k.outputs[i];
      if (!o.name[0] || strcmp(o.name, suffix) != 0) continue;
      // The kind's table lists outputs for its widest buffer, but perlin may have been built with
      // one channel. An output with first 1 and count 1 then needs 2 channels of 1 and is reported
      // as not existing.
      if (o.first + o.count > ns.bufChannels) break;
      *ref = bufRef(ns.ref.buffer, ns.ref.channel + o.first);
      *channels = o.count;
      return true;
    }
    fail(b, "'%s' has no output '%s'", head, suffix);
    return false;
  }
  // Params have no outputs, so a dotted name is not looked up among them.
  if (!dot) {
    int param = surfaceMaterialParamFind(b->m, name);
    if (param >= 0) {
      *ref = constRef(b->m->params[param].value);
      *channels = 1;
      return true;
    }
  }
  fail(b, "'%s' is neither an output name nor a param of this material", name);
  return false;
}

// Params and math nodes resolve to one channel, so a failure here comes from a node with a wider
// output, and node is its index for the list of alternatives.
bool oneChannel(Builder *b, const char *name, int channels, int node) {
  if (channels == 1) return true;
  char list[SURFACE_ERROR_SIZE];
  outputList(b, node, list, sizeof list);
  fail(b, "'%s' has %d channels where one is needed, use one of: %s", name, channels, list);
  return false;
}

// ---- Expressions ------------------------------------------------------------------------------

struct Expr {
  Builder *b;
  const char *text;
  size_t pos;
  int depth;  // nesting of this expression
};

// op is the math opcode handed to surfaceMathPixel and surfaceMathFold, so the numbers must agree
// with those functions. The opcodes of the operators (0 to 3, and 7 for negation) are written
// directly in the parser.
struct Function {
  const char *name;
  int op, args;
};
constexpr Function kFunctions[] = {{"min", 4, 2},   {"max", 5, 2},   {"pow", 6, 2},   {"abs", 8, 1},   {"sqrt", 9, 1},
                                   {"floor", 10, 1}, {"fract", 11, 1}, {"sin", 12, 1},  {"cos", 13, 1},  {"clamp", 14, 1},
                                   {"mix", 16, 3},  {"smoothstep", 17, 3}, {"step", 18, 2}, {"sign", 19, 1}};
static_assert(sizeof kFunctions / sizeof kFunctions[0] == 14, "the expression functions");

// Only spaces and tabs separate tokens; a line break inside an expression ends up in unexpected().
void blanks(Expr *e) {
  while (e->text[e->pos] == ' ' || e->text[e->pos] == '\t') e->pos++;
}

// Gives the result of one operation, either folded now or as a new math instruction with its own
// one-channel buffer. For "2 * 3 + tone" the product folds to 6 and one addition is emitted; "tone
// * 2 * 3" groups from the left and needs two instructions.
SurfaceRef emit(Expr *e, int op, SurfaceRef a, SurfaceRef b2, SurfaceRef c) {
  // Operands an opcode does not use are passed as constant 0, so they do not prevent folding.
  if (a.buffer < 0 && b2.buffer < 0 && c.buffer < 0) return constRef(surfaceMathFold(op, a.c[0], b2.c[0], c.c[0]));
  Builder *b = e->b;
  int buf = addBuffer(b, 1, 0.0f);
  if (buf < 0) return constRef(0);
  SurfaceInstr in = blankInstr(KIND_MATH);
  in.mode = (uint8_t)op;
  in.in[0] = a;
  in.in[1] = b2;
  in.in[2] = c;
  in.out = buf;
  if (!addInstr(b, in)) return constRef(0);
  return bufRef(buf, 0);
}

SurfaceRef expression(Expr *e);

void unexpected(Expr *e) {
  char c = e->text[e->pos] ? e->text[e->pos] : ' ';
  fail(e->b, "unexpected '%c' in \"%s\"", c, e->text);
}

// Parses a parenthesised expression, a number, a function call or a name. Each branch leaves pos
// just after what it consumed; the callers skip the blanks that follow.
SurfaceRef primary(Expr *e) {
  Builder *b = e->b;
  blanks(e);
  char c = e->text[e->pos];
  if (c == '(') {
    e->pos++;
    SurfaceRef r = expression(e);
    if (b->failed) return r;
    blanks(e);
    if (e->text[e->pos] != ')') {
      fail(b, "missing ')' in \"%s\"", e->text);
      return r;
    }
    e->pos++;
    return r;
  }
  if (isdigit((unsigned char)c) || c == '.') {
    char *end = nullptr;
    double v = strtod(e->text + e->pos, &end);
    // The cast is checked too: 1e39 is finite as a double but infinite as a float. Signs are not
    // read here, since unary() has taken them already.
    if (!end || end == e->text + e->pos || !isfinite(v) || !isfinite((float)v)) {
      fail(b, "malformed number in \"%s\"", e->text);
      return constRef(0);
    }
    e->pos = (size_t)(end - e->text);
    return constRef((float)v);
  }
  if (isalpha((unsigned char)c) || c == '_') {
    char name[128];
    size_t n = 0;
    while (n < 127) {
      char d = e->text[e->pos];
      if (!(isalnum((unsigned char)d) || d == '_' || d == '.')) break;
      name[n++] = d;
      e->pos++;
    }
    name[n] = 0;
    blanks(e);
    // The parenthesis alone decides between call and name, so a node called "min" can still be
    // read as min without one. The function table is not consulted for plain names.
    if (e->text[e->pos] == '(') {
      e->pos++;
      const Function *f = nullptr;
      for (const Function &k : kFunctions)
        if (strcmp(k.name, name) == 0) f = &k;
      if (!f) {
        fail(b, "unknown function '%s' in \"%s\"", name, e->text);
        return constRef(0);
      }
      SurfaceRef args[3] = {constRef(0), constRef(0), constRef(0)};
      int count = 0;
      blanks(e);
      if (e->text[e->pos] != ')') {
        for (;;) {
          if (count == 3) {
            fail(b, "too many arguments to %s()", f->name);
            return constRef(0);
          }
          args[count++] = expression(e);
          if (b->failed) return constRef(0);
          blanks(e);
          if (e->text[e->pos] == ',') {
            e->pos++;
            continue;
          }
          break;
        }
        if (e->text[e->pos] != ')') {
          fail(b, "missing ')' after the arguments of %s()", f->name);
          return constRef(0);
        }
      }
      e->pos++;
      int op = f->op;
      // clamp is the one function with two forms: one argument keeps opcode 14 and three arguments
      // select 15. Two arguments fall through to the count check and fail.
      if (f->op == 14 && count == 3) op = 15;
      else if (count != f->args) {
        fail(b, "%s() takes %d arguments, got %d", f->name, f->args, count);
        return constRef(0);
      }
      return emit(e, op, args[0], args[1], args[2]);
    }
    SurfaceRef r;
    int channels = 0, node = -1;
    if (!resolve(b, name, &r, &channels, &node)) return constRef(0);
    if (!oneChannel(b, name, channels, node)) return constRef(0);
    return r;
  }
  unexpected(e);
  return constRef(0);
}

// Counts open expressions and minus signs together, which bounds the parser's recursion for input
// such as a long run of '(' or '-'. The outermost expression already counts as one. A failed parse
// is abandoned, so its depth need not be unwound.
bool deeper(Expr *e) {
  if (++e->depth > SURFACE_BUILD_DEPTH_MAX) {
    fail(e->b, "an expression may nest at most %d deep", SURFACE_BUILD_DEPTH_MAX);
    return false;
  }
  return true;
}

// Negation binds tighter than the binary operators: "-a * b" is (-a) * b. It is opcode 7 with one
// operand, so the minus of a constant folds away.
SurfaceRef unary(Expr *e) {
  blanks(e);
  char c = e->text[e->pos];
  if (c == '-') {
    e->pos++;
    if (!deeper(e)) return constRef(0);
    SurfaceRef r = unary(e);
    e->depth--;
    if (e->b->failed) return r;
    return emit(e, 7, r, constRef(0), constRef(0));
  }
  if (c == '+') {
    e->pos++;
    return primary(e);
  }
  return primary(e);
}

// The loop makes '*' and '/' group from the left: "8 / 4 / 2" is (8 / 4) / 2 = 1. Each result
// becomes the left operand of the next operation.
SurfaceRef term(Expr *e) {
  SurfaceRef r = unary(e);
  while (!e->b->failed) {
    blanks(e);
    char c = e->text[e->pos];
    if (c != '*' && c != '/') break;
    e->pos++;
    SurfaceRef rhs = unary(e);
    if (e->b->failed) break;
    r = emit(e, c == '*' ? 2 : 3, r, rhs, constRef(0));
  }
  return r;
}

// The lowest precedence level, entered again for parentheses and function arguments. Its operands
// come from term(), so "1 + 2 * 3" gives 7.
SurfaceRef expression(Expr *e) {
  if (!deeper(e)) return constRef(0);
  SurfaceRef r = term(e);
  while (!e->b->failed) {
    blanks(e);
    char c = e->text[e->pos];
    if (c != '+' && c != '-') break;
    e->pos++;
    SurfaceRef rhs = term(e);
    if (e->b->failed) break;
    r = emit(e, c == '+' ? 0 : 1, r, rhs, constRef(0));
  }
  e->depth--;
  return r;
}

// Compiles a whole text. Instructions are appended to the program while parsing, so a failure may
// leave some behind; surfaceProgramBuild then discards the program.
SurfaceRef exprCompile(Builder *b, const char *text) {
  Expr e = {b, text ? text : "", 0, 0};
  SurfaceRef r = expression(&e);
  if (b->failed) return constRef(0);
  blanks(&e);
  // expression() stops at the first character it cannot use. Text left over, as the second number
  // in "2 3", is an error rather than being ignored.
  if (e.text[e.pos]) {
    unexpected(&e);
    return constRef(0);
  }
  return r;
}

// ---- Binding properties -----------------------------------------------------------------------

// A field: a number, a one-channel output or param, or an expression.
bool bindField(Builder *b, const BlockValue *v, SurfaceRef *out) {
  if (v->kind == BLOCK_NUMBER) {
    *out = constRef((float)v->number);
    return true;
  }
  // Quoted text is compiled as an expression; a bare word must be one complete output or param
  // name.
  if (v->kind == BLOCK_STRING) {
    *out = exprCompile(b, v->text);
    return !b->failed;
  }
  int channels = 0, node = -1;
  if (!resolve(b, v->text, out, &channels, &node)) return false;
  return oneChannel(b, v->text, channels, node);
}

// Appends this gradient's stops to the array shared by the program and stores their range in the
// instruction. It must run after the properties are bound: binding can build other gradients,
// whose stops would otherwise land in the middle of this range.
bool readStops(Builder *b, const SurfaceNode &n, SurfaceInstr *in) {
  SurfaceProgram *p = b->p;
  int first = p->stopCount;
  const BlockNode *blk = n.block;
  if (!blk || blk->childCount == 0) {
    // Without children the gradient runs from black at 0 to white at 1.
    if (!grow(b, (void **)&p->stops, &p->stopCap, p->stopCount + 2, sizeof(SurfaceStop))) return false;
    p->stops[p->stopCount++] = {0, 0, 0, 0};
    p->stops[p->stopCount++] = {1, 1, 1, 1};
  } else {
    for (int i = 0; i < blk->childCount; i++) {
      const BlockNode &c = blk->children[i];
      b->line = c.line;
      if (strcmp(c.name, "stop") != 0 || c.valueCount != 2 || c.values[0].kind != BLOCK_NUMBER ||
          (c.values[1].kind != BLOCK_NUMBER && c.values[1].text[0] != '#')) {
        fail(b, "a gradientMap child must be: stop <position> \"#rrggbb\"");
        return false;
      }
      SurfaceStop st = {(float)c.values[0].number, 0, 0, 0};
      if (c.values[1].kind == BLOCK_NUMBER) {
        // A number is taken as a linear grey as written, while a "#" colour goes through the sRGB
        // conversion.
        st.r = st.g = st.b = (float)c.values[1].number;
      } else {
        float rgb[3];
        if (!surfaceColorParse(c.values[1].text, rgb)) {
          fail(b, "'%s' is not a color, write \"#rrggbb\"", c.values[1].text);
          return false;
        }
        st.r = rgb[0];
        st.g = rgb[1];
        st.b = rgb[2];
      }
      if (!grow(b, (void **)&p->stops, &p->stopCap, p->stopCount + 1, sizeof(SurfaceStop))) return false;
      // After the stops whose position is not greater: a stable insertion by position.
      int at = p->stopCount;
      while (at > first && p->stops[at - 1].position > st.position) at--;
      // Equal positions keep their written order, so two stops at one position can form a hard
      // edge. Stops at 0.5, 0 and 0.5 end as 0, first 0.5, second 0.5. The search stops at first,
      // which leaves other gradients' stops in place.
      memmove(p->stops + at + 1, p->stops + at, sizeof(SurfaceStop) * (size_t)(p->stopCount - at));
      p->stops[at] = st;
      p->stopCount++;
    }
    b->line = n.defining->line;
  }
  in->num[9] = (float)first;
  in->num[10] = (float)(p->stopCount - first);
  return true;
}

// The coordinate used by nodes that name none. It is made on first need and then shared, so such
// nodes read one buffer. Its scale matches what buildBody computes for a coord node with num[0] 1
// and num[1] 256: 1/512 when s is 2.
int implicitCoord(Builder *b) {
  if (b->coordBuffer >= 0) return b->coordBuffer;
  int buf = addBuffer(b, 3, 1.0f / (256.0f * b->p->s));
  if (buf < 0) return -1;
  SurfaceInstr in = blankInstr(KIND_COORD);
  in.num[0] = 1;
  in.num[1] = 256;
  in.seed = b->p->seed;
  in.out = buf;
  if (!addInstr(b, in)) return -1;
  b->coordBuffer = buf;
  return buf;
}

// Binds one property into its slot of the instruction, or its default when it is not given. Names
// are resolved through resolve(), which may build further nodes and append their instructions
// before this one.
bool bindProp(Builder *b, const SurfaceNode &n, const SurfacePropSpec &spec, SurfaceInstr *in, float coordScale[2]) {
  const char *kname = surfaceKinds[n.kind].name;
  const BlockValue *v = surfaceNodeProp(&n, spec.name);
  if (!v && spec.required) {
    fail(b, "'%s %s' needs %s=", kname, n.name, spec.name);
    return false;
  }
  switch (spec.kind) {
    case PROP_FIELD:
      if (!v) in->in[spec.slot] = constRef(spec.def);
      else if (!bindField(b, v, &in->in[spec.slot])) return false;
      return true;
    case PROP_NUMBER: {
      SurfaceRef r = constRef(spec.def);
      if (v && !bindField(b, v, &r)) return false;
      // The value may still be written as a param or an expression, as long as it folds to a
      // constant: "2 * 3" is accepted as 6.
      if (r.buffer >= 0) {
        fail(b, "%s= of '%s' must be the same everywhere, it cannot follow a field", spec.name, n.name);
        return false;
      }
      in->num[spec.slot] = r.c[0];
      return true;
    }
    case PROP_COORD: {
      SurfaceRef r;
      if (!v) {
        int buf = implicitCoord(b);
        if (buf < 0) return false;
        r = bufRef(buf, 0);
      } else {
        if (v->kind != BLOCK_WORD) {
          fail(b, "%s= of '%s' must name a coordinate output", spec.name, n.name);
          return false;
        }
        int channels = 0;
        if (!resolve(b, v->text, &r, &channels, nullptr)) return false;
        if (channels != 3) {
          fail(b, "%s= of '%s' needs a three channel output such as coord or warp", spec.name, n.name);
          return false;
        }
      }
      in->in[spec.slot] = r;
      // Slots 0 and 1 are the ones whose scale buildBody uses; the array has two elements, so the
      // check also guards the write.
      if (spec.slot < 2) coordScale[spec.slot] = coordScaleOf(b, r);
      return true;
    }
    case PROP_COLOR: {
      if (!v) {
        in->in[spec.slot] = constRef(0);
        return true;
      }
      if (v->kind == BLOCK_NUMBER) {
        in->in[spec.slot] = constRef((float)v->number);
        return true;
      }
      if (v->text[0] == '#') {
        float rgb[3];
        if (!surfaceColorParse(v->text, rgb)) {
          fail(b, "'%s' is not a color, write \"#rrggbb\"", v->text);
          return false;
        }
        SurfaceRef r = constRef(0);
        memcpy(r.c, rgb, sizeof rgb);
        in->in[spec.slot] = r;
        return true;
      }
      int channels = 0;
      SurfaceRef r;
      if (!resolve(b, v->text, &r, &channels, nullptr)) return false;
      if (channels != 3) {
        fail(b, "%s= of '%s' needs a color", spec.name, n.name);
        return false;
      }
      in->in[spec.slot] = r;
      return true;
    }
    case PROP_ENUM: {
      // An absent value leaves mode at 0, the first of the names.
      if (!v) return true;
      int index = 0;
      const char *p = spec.names;
      // A number leaves len at 0, which matches no name and leads to the error listing the
      // choices. Comparing lengths first keeps a mere prefix of a name from matching.
      size_t len = v->kind == BLOCK_NUMBER ? 0 : strlen(v->text);
      while (p && *p) {
        const char *bar = strchr(p, '|');
        size_t n2 = bar ? (size_t)(bar - p) : strlen(p);
        if (len && n2 == len && memcmp(p, v->text, len) == 0) {
          in->mode = (uint8_t)index;
          return true;
        }
        index++;
        p = bar ? bar + 1 : nullptr;
      }
      fail(b, "%s= of '%s' must be one of %s", spec.name, n.name, spec.names);
      return false;
    }
  }
  return true;
}

// Binds the node's properties (building the nodes they name) and appends its instruction.
void buildBody(Builder *b, int index) {
  NodeState &ns = b->nodes[index];
  const SurfaceNode &n = b->m->nodes[index];
  ns.state = 1;
  const SurfaceNodeKind &k = surfaceKinds[n.kind];
  if (n.kind == KIND_MATH) {
    const BlockValue *expr = surfaceNodeProp(&n, "expr");
    if (!expr) {
      fail(b, "'%s' needs an expression, for example: math %s \"tone * 0.5\"", n.name, n.name);
    } else if (bindField(b, expr, &b->nodes[index].ref)) {
      b->nodes[index].channels = b->nodes[index].bufChannels = 1;
      b->nodes[index].state = 2;
    }
    return;
  }
  // The instruction is kept local until it is complete. Binding may build other nodes and move the
  // program's arrays, which would invalidate a reference into them.
  SurfaceInstr in = blankInstr(n.kind);
  float coordScale[2] = {0, 0};
  for (int i = 0; i < k.propCount && !b->failed; i++) bindProp(b, n, k.props[i], &in, coordScale);
  if (b->failed) return;
  b->line = n.defining->line;
  int channels = k.channels, defaultChannels = k.outputs[0].count;
  int reach = n.kind == KIND_PIXEL_DISTANCE || n.kind == KIND_OUTPUT ? 1 : 0;
  if (n.kind == KIND_PERLIN) {
    // Comparing with exactly 1 and 3 also rejects fractions and NaN, so the cast below is exact.
    if (in.num[4] != 1.0f && in.num[4] != 3.0f) {
      fail(b, "channels= of '%s' must be 1 or 3", n.name);
      return;
    }
    channels = defaultChannels = (int)in.num[4];
  } else if (n.kind == KIND_BLUR) {
    float r = in.num[0];
    // Tested before rounding, so -0.2 is an error and does not become 0. r == r is false for NaN
    // alone.
    if (r < 0 || !(r == r)) {
      fail(b, "radius of '%s' cannot be negative", n.name);
      return;
    }
    // Rounds to the nearest whole pixel, halves up: 2.5 becomes 3. The limit applies to the
    // rounded value, so 1024.4 passes as 1024.
    r = floorf(r + 0.5f);
    if (r > (float)SURFACE_BLUR_RADIUS_MAX) {
      fail(b, "radius of '%s' may be at most %d", n.name, SURFACE_BLUR_RADIUS_MAX);
      return;
    }
    in.num[0] = r;
    reach = (int)r;  // the box reaches r across and r down
    in.scratch = addBuffer(b, 1, 0.0f);
  } else if (n.kind == KIND_PIXEL_DISTANCE && in.in[0].buffer < 0) {
    fail(b, "pixelDistance needs a field that changes across the image, '%s' is constant", n.name);
    return;
  }
  // The scale stored with the output buffer for later readers. It starts at a coord node and is
  // carried through the nodes that transform coordinates; other kinds leave it at 0.
  float scale = 0;
  switch (n.kind) {
    case KIND_COORD: scale = in.num[0] / (in.num[1] * b->p->s); break;
    case KIND_STRETCH: case KIND_ROTATE: case KIND_WARP: case KIND_POLAR: scale = coordScale[0]; break;
    // With two coordinates of different scale the larger one is kept.
    case KIND_MIX: scale = coordScale[0] > coordScale[1] ? coordScale[0] : coordScale[1]; break;
    case KIND_DISPLACE: scale = fabsf(in.num[0]) * coordScale[0]; break;
    default: break;
  }
  if (n.kind == KIND_PERLIN || n.kind == KIND_RIDGE || n.kind == KIND_CELLS || n.kind == KIND_HASH)
    in.num[7] = coordScale[0];
  // The seed depends on the node's name and the variant, not on build order. Adding an unrelated
  // node leaves the pattern alone; renaming this one changes it.
  in.seed = surfaceNameHash(n.name) ^ b->p->seed;
  in.reach = reach;
  if (n.kind == KIND_GRADIENT_MAP && !readStops(b, n, &in)) {
    return;
  }
  // The output buffer and instruction come last, after everything this node reads.
  in.out = addBuffer(b, channels, scale);
  if (in.out < 0 || !addInstr(b, in)) {
    return;
  }
  NodeState &done = b->nodes[index];
  done.ref = bufRef(in.out, 0);
  done.channels = defaultChannels;
  done.bufChannels = channels;
  done.state = 2;
}


// Builds a node at most once; later uses share its buffer. Recursion runs through buildBody, its
// properties and resolve() back to here.
void buildNode(Builder *b, int index) {
  if (b->failed) return;
  NodeState &ns = b->nodes[index];
  const SurfaceNode &n = b->m->nodes[index];
  if (ns.state == 2) return;
  b->line = n.defining->line;
  // Reaching a node whose build is still open means a cycle: with a reading b and b reading a, the
  // second visit to a finds state 1.
  if (ns.state == 1) {
    fail(b, "'%s' depends on itself", n.name);
    return;
  }
  // Bounds the native stack for long chains without a cycle. The depth is that of the current
  // path, not the number of nodes built.
  if (b->depth >= SURFACE_BUILD_DEPTH_MAX) {
    fail(b, "'%s' is reached through more than %d nodes", n.name, SURFACE_BUILD_DEPTH_MAX);
    return;
  }
  b->depth++;
  buildBody(b, index);
  b->depth--;
}

// Derives the program's seed and its three offsets from the variant alone, so equal variants give
// equal values. The sum wraps in unsigned arithmetic, which also makes negative variants well
// defined.
void variantSeeds(SurfaceProgram *p, int variant) {
  uint32_t h = (uint32_t)variant * 0x9E3779B9u + 0x632BE59Bu;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  p->seed = h ^ (h >> 16);
  float *off[3] = {&p->ox, &p->oy, &p->oz};
  for (uint32_t k = 1; k <= 3; k++) {
    // The xor with 1, 2 or 3 gives each axis a different input. The low 16 bits of the result
    // become an offset from 0 up to, but not including, 512 in steps of 1/128: 0x8000 gives 256.
    uint32_t m = (h ^ k) * 0x7FEB352Du;
    m ^= m >> 15;
    m *= 0x846CA68Bu;
    m ^= m >> 16;
    *off[k - 1] = (float)(m & 0xFFFF) / 65536.0f * 512.0f;
  }
}

// Finds how far around the output tile each instruction's result must be right, and sets apron to
// the largest such distance.
void margins(SurfaceProgram *p) {
  int *margin = (int *)calloc((size_t)(p->bufferCount > 0 ? p->bufferCount : 1), sizeof(int));
  p->apron = 0;
  if (!margin) {
    // Without the table every buffer takes the sum of the reaches: never too small.
    for (int i = 0; i < p->instrCount; i++) p->apron += p->instrs[i].reach;
    for (int i = 0; i < p->instrCount; i++) p->instrs[i].margin = p->apron;
    return;
  }
  // Readers come after the instructions they read, so one backward pass has seen every reader of a
  // buffer before reaching its writer. For a blur of radius 5 read by an output node of reach 1,
  // the output has margin 0, the blur 1, the blur's input 6, and apron is 6.
  for (int i = p->instrCount - 1; i >= 0; i--) {
    SurfaceInstr &in = p->instrs[i];
    in.margin = in.out >= 0 ? margin[in.out] : 0;
    int m = in.reach + in.margin;
    for (int s = 0; s < SURFACE_INPUTS; s++)
      if (in.in[s].buffer >= 0 && margin[in.in[s].buffer] < m) margin[in.in[s].buffer] = m;
  }
  for (int i = 0; i < p->bufferCount; i++)
    if (margin[i] > p->apron) p->apron = margin[i];
  free(margin);
}

// 64-bit FNV-1a over the bytes of the values in memory. Floats count by their bits, so 0 and -0
// hash differently.
struct Fnv64 {
  uint64_t h = 0xCBF29CE484222325ull;
  void bytes(const void *data, size_t n) {
    const unsigned char *p = (const unsigned char *)data;
    for (size_t i = 0; i < n; i++) {
      h ^= p[i];
      h *= 0x100000001B3ull;
    }
  }
  template <typename T>
  void add(const T &v) {
    bytes(&v, sizeof v);
  }
  // Fields are added one at a time; the order is part of the hash.
  void ref(const SurfaceRef &r) {
    for (float c : r.c) add(c);
    add(r.buffer);
    add(r.channel);
  }
};

}  // namespace

// 32-bit FNV-1a of the text up to its terminator; null counts as an empty text.
uint32_t surfaceNameHash(const char *text) {
  uint32_t h = 0x811C9DC5u;
  for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++) {
    h ^= *p;
    h *= 16777619u;
  }
  return h;
}

// Returns 1 and fills rgb with linear values, or returns 0 and leaves rgb alone, since the digits
// are checked before the first write.
int surfaceColorParse(const char *text, float rgb[3]) {
  if (!text || text[0] != '#') return 0;
  size_t n = strlen(text + 1);
  if (n != 6 && n != 8) return 0;
  for (int i = 0; i < 6; i++)
    if (!isxdigit((unsigned char)text[1 + i])) return 0;
  for (int c = 0; c < 3; c++) {
    char hex[3] = {text[1 + 2 * c], text[2 + 2 * c], 0};
    float v = (float)strtol(hex, nullptr, 16) / 255.0f;
    // The sRGB decoding curve. 0x0A is 0.0392 and takes the linear part, giving about 0.0030; 0x80
    // is 0.502 and takes the power, giving about 0.216.
    rgb[c] = v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
  }
  return 1;
}

// Builds the program for one node and whatever it reaches, or returns null with the reason in
// error, which must hold SURFACE_ERROR_SIZE bytes. The caller owns the result and releases it with
// surfaceProgramFree.
SurfaceProgram *surfaceProgramBuild(const SurfaceMaterial *m, int node, int variant, float scale, char *error) {
  if (!m || !error) return nullptr;
  error[0] = 0;
  if (m->error[0]) {
    strCopy(error, m->error, SURFACE_ERROR_SIZE);
    return nullptr;
  }
  if (node < 0 || node >= m->nodeCount) {
    strCopy(error, "no such node", SURFACE_ERROR_SIZE);
    return nullptr;
  }
  SurfaceProgram *p = (SurfaceProgram *)calloc(1, sizeof(SurfaceProgram));
  NodeState *nodes = (NodeState *)calloc((size_t)m->nodeCount, sizeof(NodeState));
  if (!p || !nodes) {
    free(p);
    free(nodes);
    strCopy(error, "out of memory", SURFACE_ERROR_SIZE);
    return nullptr;
  }
  // The comparison is false for NaN as well as for zero and negative values; these become 1. Both
  // s and the seed must be set before building, because instructions take them in.
  p->s = scale > 0 ? scale : 1.0f;
  variantSeeds(p, variant);
  Builder b = {m, p, nodes, -1, error, false, m->nodes[node].defining->line, 0};
  buildNode(&b, node);
  if (!b.failed) {
    const SurfaceNode &n = m->nodes[node];
    // The output may be a constant with buffer -1, for example when the node is a math expression
    // that folds completely.
    p->output = nodes[node].ref;
    p->outputChannels = nodes[node].channels == 3 ? 3 : 1;
    // Mode 0 goes to the three kinds named here whatever their channel count. For other kinds the
    // mode tells one channel (1) from three (2).
    if (n.kind == KIND_GRADIENT_MAP || n.kind == KIND_BLEND || n.kind == KIND_OUTPUT) p->displayMode = 0;
    else p->displayMode = p->outputChannels == 3 ? 2 : 1;
    margins(p);
  }
  free(nodes);
  if (b.failed) {
    surfaceProgramFree(p);
    return nullptr;
  }
  return p;
}

// Fingerprint of the program's content. Margins, apron and the buffers' coordScale are left out:
// the first two follow from the hashed references and reaches, and the scale that noise kinds use
// is already in num[7].
uint64_t surfaceProgramHash(const SurfaceProgram *p) {
  Fnv64 f;
  if (!p) return f.h;
  f.add(p->instrCount);
  for (int i = 0; i < p->instrCount; i++) {
    const SurfaceInstr &in = p->instrs[i];
    for (const SurfaceRef &r : in.in) f.ref(r);
    for (float v : in.num) f.add(v);
    f.add(in.seed);
    f.add(in.reach);
    f.add(in.mode);
    f.add(in.kind);
    f.add(in.out);
    f.add(in.scratch);
  }
  f.add(p->bufferCount);
  for (int i = 0; i < p->bufferCount; i++) f.add(p->buffers[i].channels);
  f.add(p->stopCount);
  // A stop is four floats without padding, so its bytes can be hashed as a block. Instructions are
  // hashed by field because their struct may hold padding.
  for (int i = 0; i < p->stopCount; i++) f.bytes(&p->stops[i], sizeof(SurfaceStop));
  f.ref(p->output);
  f.add(p->outputChannels);
  f.add(p->displayMode);
  f.add(p->s);
  f.add(p->ox);
  f.add(p->oy);
  f.add(p->oz);
  return f.h;
}

// Accepts null and partly built programs: the struct starts zeroed, and free ignores arrays that
// were not allocated.
void surfaceProgramFree(SurfaceProgram *p) {
  if (!p) return;
  free(p->instrs);
  free(p->buffers);
  free(p->stops);
  free(p);
}
