// PPMd variant H: context model with secondary escape estimation, decoded with RAR's range coder.
// Contexts and states live in one block and refer to each other by 32-bit offsets from its start;
// every offset taken from the model is checked against the block before it is followed.
#include "codec/ppmd.h"
#include <stdlib.h>
#include <string.h>

namespace {

// kTop and kBot steer rcNormalize, kBinScale is the 14-bit scale of the binary probabilities, and
// a frequency above kMaxFreq triggers rescale. One unit holds a single context or two states.
enum : uint32_t {
  kUnitSize = 12,
  kTop = 1u << 24,
  kBot = 1u << 15,
  kIntBits = 7,
  kPeriodBits = 7,
  kBinScale = 1u << 14,
  kMaxFreq = 124,
};

// The successor is split into halves so that the struct needs only 2-byte alignment and stays at 6
// bytes. It may alias because the same memory serves in turn as states, contexts and free nodes.
struct __attribute__((may_alias)) PState {
  uint8_t symbol;
  uint8_t freq;
  uint16_t succLo;
  uint16_t succHi;
};
// With numStats 1 there is no state array: the only state lies over summFreq and stats (see
// oneState), so neither field may be read as a count or an offset then. A suffix of 0 marks the
// root.
struct __attribute__((may_alias)) PCtx {
  uint16_t numStats;
  uint16_t summFreq;
  uint32_t stats;
  uint32_t suffix;
};
// View of a free block while glueFreeBlocks runs. The stamp shares its bytes with a context's
// numStats or a first state's symbol and frequency, which are not both zero in a live block, so
// stamp 0 identifies a free one.
struct __attribute__((may_alias)) PNode {
  uint16_t stamp;
  uint16_t nu;
  uint32_t next;
  uint32_t prev;
};
// Outside gluing, the first four bytes of a free block hold the offset of the next block in its
// list; 0 ends the list.
struct __attribute__((may_alias)) PRef {
  uint32_t v;
};
static_assert(sizeof(PState) == 6, "state layout");
static_assert(sizeof(PCtx) == 12, "context layout");
static_assert(sizeof(PNode) == 12, "free node layout");

// Initial escape estimates of the binary contexts (published variant H values).
const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by the top four bits of a 14-bit binary probability: the less likely the single symbol
// was, the larger the escape count handed to initEsc.
const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline uint8_t *B(PpmdModel *m) { return m->memory; }
inline PCtx *ctxAt(PpmdModel *m, uint32_t off) { return (PCtx *)(m->memory + off); }
inline PState *stAt(PpmdModel *m, uint32_t off) { return (PState *)(m->memory + off); }
inline PNode *nodeAt(PpmdModel *m, uint32_t off) { return (PNode *)(m->memory + off); }
inline uint32_t refOf(PpmdModel *m, const void *p) { return (uint32_t)((const uint8_t *)p - m->memory); }
inline uint32_t succOf(const PState *s) { return (uint32_t)s->succLo | ((uint32_t)s->succHi << 16); }
inline void setSucc(PState *s, uint32_t v) {
  s->succLo = (uint16_t)v;
  s->succHi = (uint16_t)(v >> 16);
}
inline PState *oneState(PCtx *c) { return (PState *)((uint8_t *)c + 2); }
inline unsigned I2U(PpmdModel *m, unsigned i) { return m->indx2Units[i]; }
// Gives the smallest size class that holds nu units; nu must be 1 to 128.
inline unsigned U2I(PpmdModel *m, unsigned nu) { return m->units2Indx[nu - 1]; }
inline uint32_t U2B(unsigned nu) { return (uint32_t)nu * kUnitSize; }

// 1 when [off, off + len) lies inside the model area (offset 0 is never valid).
inline int inArea(PpmdModel *m, uint32_t off, uint32_t len) {
  // The sum is formed in 64 bits so that a large offset cannot wrap round and pass.
  uint64_t end = (uint64_t)m->alignOffset + m->size;
  return off >= m->alignOffset && (uint64_t)off + len <= end;
}
// Checks the header, the state count and the extent of the state array. It does not check the
// suffix or the successors, which need their own test before they are followed.
inline int ctxOk(PpmdModel *m, uint32_t off) {
  if (!inArea(m, off, kUnitSize)) return 0;
  PCtx *c = ctxAt(m, off);
  if (c->numStats == 0 || c->numStats > 256) return 0;
  if (c->numStats != 1 && !inArea(m, c->stats, (uint32_t)c->numStats * 6)) return 0;
  return 1;
}

// The link overwrites the first four bytes of the block, so contents still needed must be copied
// out beforehand.
void insertNode(PpmdModel *m, uint32_t node, unsigned indx) {
  ((PRef *)(B(m) + node))->v = m->freeList[indx];
  m->freeList[indx] = node;
}
// Callers test the list for being non-empty first, since an empty one (0) fails the area check too
// and marks the model broken.
uint32_t removeNode(PpmdModel *m, unsigned indx) {
  uint32_t node = m->freeList[indx];
  if (!inArea(m, node, kUnitSize)) {
    m->broken = 1;
    m->freeList[indx] = 0;
    return 0;
  }
  m->freeList[indx] = ((PRef *)(B(m) + node))->v;
  return node;
}

// Keeps the first I2U(newIndx) units and frees the tail. Cutting 15 units down to 8 leaves 7,
// which is no size class, so it becomes a block of 6 and one of 1. The remainder is at most 3
// units, and classes 0 to 3 hold 1 to 4 units, hence the index nu - k - 1.
void splitBlock(PpmdModel *m, uint32_t ptr, unsigned oldIndx, unsigned newIndx) {
  unsigned nu = I2U(m, oldIndx) - I2U(m, newIndx);
  ptr += U2B(I2U(m, newIndx));
  unsigned i = U2I(m, nu);
  if (I2U(m, i) != nu) {
    unsigned k = I2U(m, --i);
    insertNode(m, ptr + U2B(k), nu - k - 1);
  }
  insertNode(m, ptr, i);
}

// Joins neighbouring free blocks to fight fragmentation: all lists are emptied into one linked
// list, adjacent blocks are merged, and the results are sorted back into the size classes. The
// glueCount set here delays the next pass until that many searches in allocUnitsRare have found no
// larger block.
void glueFreeBlocks(PpmdModel *m) {
  uint32_t head = m->alignOffset + m->size;  // the sentinel unit after the model area
  uint32_t n = head;
  m->glueCount = 255;
  // A doubly linked list of every free block.
  for (unsigned i = 0; i < PPMD_NUM_INDEXES; i++) {
    uint16_t nu = (uint16_t)I2U(m, i);
    uint32_t next = m->freeList[i];
    m->freeList[i] = 0;
    int guard = 0;
    while (next != 0) {
      // The guard ends the walk if damaged links form a cycle.
      if (!inArea(m, next, kUnitSize) || ++guard > (1 << 25)) {
        m->broken = 1;
        return;
      }
      PNode *node = nodeAt(m, next);
      // The old link must be read first, because stamp and nu are written over the same four
      // bytes.
      uint32_t after = ((PRef *)node)->v;
      node->next = n;
      nodeAt(m, n)->prev = next;
      n = next;
      next = after;
      node->stamp = 0;
      node->nu = nu;
    }
  }
  // A nonzero stamp on the sentinel stops merging at the end of the area.
  nodeAt(m, head)->stamp = 1;
  nodeAt(m, head)->next = n;
  nodeAt(m, n)->prev = head;
  // The gap between loUnit and hiUnit is on no free list, so its first unit is marked as used to
  // keep blocks from merging into it. When the gap is empty, that offset may be a live context and
  // must not be touched.
  if (m->loUnit != m->hiUnit) nodeAt(m, m->loUnit)->stamp = 1;

  // Merge each free block with the free blocks that follow it in memory.
  while (n != head) {
    PNode *node = nodeAt(m, n);
    uint32_t nu = node->nu;
    for (;;) {
      uint32_t off2 = n + nu * kUnitSize;
      if (!inArea(m, off2, 0) || off2 > head) break;
      PNode *node2 = nodeAt(m, off2);
      nu += node2->nu;
      // The size field has 16 bits, so a merge that would reach 0x10000 units is not made. The
      // enlarged nu is stored only after both tests pass.
      if (node2->stamp != 0 || nu >= 0x10000) break;
      nodeAt(m, node2->prev)->next = node2->next;
      nodeAt(m, node2->next)->prev = node2->prev;
      node->nu = (uint16_t)nu;
    }
    n = node->next;
  }

  // Refill the free lists.
  for (n = nodeAt(m, head)->next; n != head;) {
    PNode *node = nodeAt(m, n);
    uint32_t next = node->next;
    unsigned nu = node->nu;
    // The largest class holds 128 units, so a run of 301 is filed as 128, 128 and 45, and the 45
    // then as 44 and 1. The size was read beforehand because insertNode overwrites it.
    for (; nu > 128; nu -= 128, n += 128 * kUnitSize) insertNode(m, n, PPMD_NUM_INDEXES - 1);
    unsigned i = U2I(m, nu);
    if (I2U(m, i) != nu) {
      unsigned k = I2U(m, --i);
      insertNode(m, n + U2B(k), nu - k - 1);
    }
    insertNode(m, n, i);
    n = next;
  }
}

// Slow path when neither the class's own list nor the gap has room: glue if due, then split a
// block of the next larger class that has one, and finally lower unitsStart towards the text. A
// result of 0 without broken set means memory is exhausted, and the callers restart the model.
uint32_t allocUnitsRare(PpmdModel *m, unsigned indx) {
  if (m->glueCount == 0) {
    glueFreeBlocks(m);
    if (m->broken) return 0;
    if (m->freeList[indx] != 0) return removeNode(m, indx);
  }
  unsigned i = indx;
  do {
    if (++i == PPMD_NUM_INDEXES) {
      uint32_t numBytes = U2B(I2U(m, indx));
      m->glueCount--;
      // The strict comparison keeps at least one byte between the text and the units.
      if (m->unitsStart - m->text > numBytes) {
        m->unitsStart -= numBytes;
        return m->unitsStart;
      }
      return 0;
    }
  } while (m->freeList[i] == 0);
  uint32_t r = removeNode(m, i);
  if (!r) return 0;
  splitBlock(m, r, i, indx);
  return r;
}

// State arrays grow upward from loUnit while createSuccessors takes contexts downward from hiUnit,
// so both share one gap.
uint32_t allocUnits(PpmdModel *m, unsigned indx) {
  if (m->freeList[indx] != 0) return removeNode(m, indx);
  uint32_t numBytes = U2B(I2U(m, indx));
  if (numBytes <= m->hiUnit - m->loUnit) {
    uint32_t r = m->loUnit;
    m->loUnit += numBytes;
    return r;
  }
  return allocUnitsRare(m, indx);
}

// Returns the offset where the states now live, which may differ from oldPtr, so the caller must
// store it. A free block of the right size is preferred to splitting the old one; the copy comes
// before insertNode, which destroys the start of the old block.
uint32_t shrinkUnits(PpmdModel *m, uint32_t oldPtr, unsigned oldNu, unsigned newNu) {
  unsigned i0 = U2I(m, oldNu), i1 = U2I(m, newNu);
  if (i0 == i1) return oldPtr;
  if (m->freeList[i1] != 0) {
    uint32_t ptr = removeNode(m, i1);
    if (!ptr) return oldPtr;
    memmove(B(m) + ptr, B(m) + oldPtr, U2B(newNu));
    insertNode(m, oldPtr, i0);
    return ptr;
  }
  splitBlock(m, oldPtr, i0, i1);
  return oldPtr;
}

inline void swapStates(PState *a, PState *b) {
  PState t = *a;
  *a = *b;
  *b = t;
}

// Halves the frequencies of minContext once one passes kMaxFreq. The found state goes to the
// front, the others are kept in descending order by insertion, and states that fall to zero are
// removed.
void rescale(PpmdModel *m) {
  PCtx *mc = ctxAt(m, m->minContext);
  PState *stats = stAt(m, mc->stats);
  PState *s = stAt(m, m->foundState);
  if (s < stats || s >= stats + mc->numStats || mc->numStats < 2) {
    m->broken = 1;
    return;
  }
  if (s != stats) {
    PState tmp = *s;
    do s[0] = s[-1];
    while (--s != stats);
    *s = tmp;
  }
  // After the loop has subtracted the other frequencies, escFreq is the part of summFreq that
  // belongs to no symbol. The found state's own share is taken off before its bonus of 4.
  unsigned escFreq = mc->summFreq - s->freq;
  s->freq += 4;
  // Outside the full order the halving rounds up, so a frequency of 1 stays 1 and nothing is
  // dropped. With orderFall 0 it becomes 0 and the state goes away.
  unsigned adder = (m->orderFall != 0);
  s->freq = (uint8_t)((s->freq + adder) >> 1);
  unsigned sumFreq = s->freq;
  unsigned i = mc->numStats - 1;
  do {
    escFreq -= (++s)->freq;
    s->freq = (uint8_t)((s->freq + adder) >> 1);
    sumFreq += s->freq;
    if (s[0].freq > s[-1].freq) {
      PState *s1 = s;
      PState tmp = *s1;
      do s1[0] = s1[-1];
      while (--s1 != stats && tmp.freq > s1[-1].freq);
      *s1 = tmp;
    }
  } while (--i);

  // Sorting has put the zero frequencies at the end, so counting backwards finds them all; each
  // one removed adds 1 to the escape share.
  if (s->freq == 0) {
    unsigned numStats = mc->numStats;
    do {
      i++;
    } while ((--s)->freq == 0);
    escFreq += i;
    mc->numStats = (uint16_t)(mc->numStats - i);
    // A single survivor moves into the context itself. Its frequency is halved as often as the
    // escape share needs to reach 1: with 66 and an escape share of 5 there are two halvings,
    // giving 33 and then 17.
    if (mc->numStats == 1) {
      PState tmp = *stats;
      do {
        tmp.freq = (uint8_t)(tmp.freq - (tmp.freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      insertNode(m, refOf(m, stats), U2I(m, (numStats + 1) >> 1));
      PState *os = oneState(mc);
      *os = tmp;
      // The array that held the found state has just been freed, so foundState must follow the
      // state into the context.
      m->foundState = refOf(m, os);
      return;
    }
    unsigned n0 = (numStats + 1) >> 1, n1 = (mc->numStats + 1) >> 1;
    if (n0 != n1) mc->stats = shrinkUnits(m, mc->stats, n0, n1);
  }
  // Half of the escape share, rounded up, survives.
  mc->summFreq = (uint16_t)(sumFreq + escFreq - (escFreq >> 1));
  m->foundState = mc->stats;
}

// Creates the chain of order+1 contexts for the found symbol; 0 when memory ran out.
uint32_t createSuccessors(PpmdModel *m, int skip) {
  uint32_t c = m->minContext;
  PState *fs = stAt(m, m->foundState);
  // In the calls from updateModel this successor is a position in the raw text: the place after
  // the symbol, for which no context has been built yet.
  uint32_t upBranch = succOf(fs);
  uint8_t fsym = fs->symbol;
  uint32_t ps[PPMD_MAX_ORDER];
  unsigned numPs = 0;
  // With skip set, the caller links the found state to the returned context itself.
  if (!skip) ps[numPs++] = m->foundState;
  while (ctxAt(m, c)->suffix) {
    c = ctxAt(m, c)->suffix;
    if (!ctxOk(m, c)) {
      m->broken = 1;
      return 0;
    }
    PCtx *cc = ctxAt(m, c);
    PState *s;
    if (cc->numStats != 1) {
      s = stAt(m, cc->stats);
      PState *end = s + cc->numStats;
      while (s < end && s->symbol != fsym) s++;
      if (s == end) {
        m->broken = 1;
        return 0;
      }
    } else {
      s = oneState(cc);
    }
    // Suffix states that still point at the same text position also need a new context and are
    // collected. The first one with a different successor already has its context, which becomes
    // the suffix of the new chain.
    uint32_t successor = succOf(s);
    if (successor != upBranch) {
      c = successor;
      if (!ctxOk(m, c)) {
        m->broken = 1;
        return 0;
      }
      if (numPs == 0) return c;
      break;
    }
    if (numPs >= PPMD_MAX_ORDER) {
      m->broken = 1;
      return 0;
    }
    ps[numPs++] = refOf(m, s);
  }
  if (!inArea(m, upBranch, 1)) {
    m->broken = 1;
    return 0;
  }
  PState upState;
  // Each new context starts with one state: the byte that followed in the text, whose successor is
  // the text position after it.
  upState.symbol = B(m)[upBranch];
  setSucc(&upState, upBranch + 1);
  PCtx *cc = ctxAt(m, c);
  if (cc->numStats == 1) {
    upState.freq = oneState(cc)->freq;
  } else {
    PState *s = stAt(m, cc->stats);
    PState *end = s + cc->numStats;
    while (s < end && s->symbol != upState.symbol) s++;
    if (s == end) {
      m->broken = 1;
      return 0;
    }
    // The starting frequency is scaled from the symbol's weight in the suffix context. For
    // frequency 11, summFreq 20 and 4 states, cf is 10 and s0 is 6, so the result is 1 + (20 + 18
    // - 1) / 12 = 4.
    uint32_t cf = (uint32_t)s->freq - 1;
    uint32_t s0 = (uint32_t)cc->summFreq - cc->numStats - cf;
    if (s0 == 0) s0 = 1;
    upState.freq = (uint8_t)(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }
  // The collected states are taken in reverse, so the shortest context is made first and each
  // later one can use it as its suffix.
  do {
    uint32_t c1;
    if (m->hiUnit != m->loUnit) {
      c1 = (m->hiUnit -= kUnitSize);
    } else if (m->freeList[0] != 0) {
      c1 = removeNode(m, 0);
      if (!c1) return 0;
    } else {
      c1 = allocUnitsRare(m, 0);
      if (!c1) return 0;
    }
    PCtx *n = ctxAt(m, c1);
    n->numStats = 1;
    *oneState(n) = upState;
    n->suffix = c;
    setSucc(stAt(m, ps[--numPs]), c1);
    c = c1;
  } while (numPs != 0);
  return c;
}

// Learns the symbol just decoded. It raises the symbol's count in the suffix context, settles
// which context comes next, and then adds the symbol to every context from maxContext down to
// minContext, all of which escaped because they lacked it. Running out of memory restarts the
// model.
void updateModel(PpmdModel *m) {
  PState *fs = stAt(m, m->foundState);
  uint8_t fsym = fs->symbol;
  unsigned ffreq = fs->freq;
  uint32_t fSuccessor = succOf(fs);
  PCtx *mc = ctxAt(m, m->minContext);

  if (ffreq < kMaxFreq / 4 && mc->suffix != 0) {
    if (!ctxOk(m, mc->suffix)) {
      m->broken = 1;
      return;
    }
    PCtx *c = ctxAt(m, mc->suffix);
    if (c->numStats == 1) {
      PState *s = oneState(c);
      if (s->freq < 32) s->freq++;
    } else {
      PState *s = stAt(m, c->stats);
      PState *end = s + c->numStats;
      if (s->symbol != fsym) {
        do s++;
        while (s < end && s->symbol != fsym);
        if (s == end) {
          m->broken = 1;
          return;
        }
        // The symbol was not first, so s[-1] exists. Moving it up one place keeps frequent symbols
        // early in the search.
        if (s[0].freq >= s[-1].freq) {
          swapStates(&s[0], &s[-1]);
          s--;
        }
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq += 2;
        c->summFreq += 2;
      }
    }
  }

  // No escape is outstanding, so no context has to gain the symbol; it is enough to build the
  // missing successor contexts and move there.
  if (m->orderFall == 0) {
    uint32_t c = createSuccessors(m, 1);
    if (m->broken) return;
    if (!c) {
      ppmdRestartModel(m);
      return;
    }
    m->minContext = m->maxContext = c;
    setSucc(stAt(m, m->foundState), c);
    return;
  }

  B(m)[m->text++] = fsym;
  // New states point just past the stored symbol until a real context replaces that position.
  uint32_t successor = m->text;
  if (m->text >= m->unitsStart) {
    ppmdRestartModel(m);
    return;
  }

  if (fSuccessor) {
    // Text lies below all units, so an offset up to the current text end is raw text and needs
    // contexts; a higher one is already a context.
    if (fSuccessor <= successor) {
      uint32_t cs = createSuccessors(m, 0);
      if (m->broken) return;
      if (!cs) {
        ppmdRestartModel(m);
        return;
      }
      fSuccessor = cs;
    }
    // Back at full order, the new states can point straight at the context. The byte just stored
    // is then not needed and is taken back if any context escaped.
    if (--m->orderFall == 0) {
      successor = fSuccessor;
      m->text -= (m->maxContext != m->minContext);
    }
  } else {
    // A successor of 0, as the root's states have after a restart, is set to the text position,
    // and decoding goes on from minContext.
    setSucc(stAt(m, m->foundState), successor);
    fSuccessor = m->minContext;
  }

  unsigned ns = mc->numStats;
  // For a binary minContext these bytes are no counts, but then the symbol was found without an
  // escape, maxContext equals minContext and the loop below does not run.
  unsigned s0 = mc->summFreq - ns - (ffreq - 1);
  int guard = 0;
  for (uint32_t co = m->maxContext; co != m->minContext; co = ctxAt(m, co)->suffix) {
    if (!ctxOk(m, co) || ++guard > 300) {
      m->broken = 1;
      return;
    }
    PCtx *c = ctxAt(m, co);
    unsigned ns1 = c->numStats;
    if (ns1 != 1) {
      // Two states fill one unit, so an even count means a full array. It moves only when the size
      // class changes: 8 states (4 units) need a new block for a ninth, while 10 states (5 units)
      // already sit in a block of 6.
      if ((ns1 & 1) == 0) {
        unsigned oldNu = ns1 >> 1;
        unsigned i = U2I(m, oldNu);
        if (i != U2I(m, oldNu + 1)) {
          uint32_t ptr = allocUnits(m, i + 1);
          if (m->broken) return;
          if (!ptr) {
            ppmdRestartModel(m);
            return;
          }
          uint32_t oldPtr = c->stats;
          memmove(B(m) + ptr, B(m) + oldPtr, U2B(oldNu));
          insertNode(m, oldPtr, i);
          c->stats = ptr;
        }
      }
      c->summFreq = (uint16_t)(c->summFreq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (c->summFreq <= 8 * ns1)));
    } else {
      // A binary context gets a real array for its second state. The state is copied out before
      // stats and summFreq are written, as both overlie it.
      uint32_t so = allocUnits(m, 0);
      if (m->broken) return;
      if (!so) {
        ppmdRestartModel(m);
        return;
      }
      PState *s = stAt(m, so);
      *s = *oneState(c);
      c->stats = so;
      if (s->freq < kMaxFreq / 4 - 1) s->freq <<= 1;
      else s->freq = kMaxFreq - 4;
      c->summFreq = (uint16_t)(s->freq + m->initEsc + (ns > 3));
    }
    // The new symbol's count follows its weight in minContext. With ffreq 4, summFreq 14 and s0
    // 36, cf is 160 and sf is 50, so the count is 2 and summFreq grows by 3.
    uint32_t cf = 2 * (uint32_t)ffreq * (c->summFreq + 6);
    uint32_t sf = (uint32_t)s0 + c->summFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summFreq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->summFreq = (uint16_t)(c->summFreq + cf);
    }
    PState *s = stAt(m, c->stats) + ns1;
    setSucc(s, successor);
    s->symbol = fsym;
    s->freq = (uint8_t)cf;
    c->numStats = (uint16_t)(ns1 + 1);
  }
  m->maxContext = m->minContext = fSuccessor;
}

// A successor above the text end is a finished context, and at full order the model moves there
// with nothing to add; otherwise updateModel does the work.
void nextContext(PpmdModel *m) {
  uint32_t c = succOf(stAt(m, m->foundState));
  if (m->orderFall == 0 && c > m->text) m->minContext = m->maxContext = c;
  else updateModel(m);
}

// For a symbol found after the first place, so s[-1] exists. Only a state that overtakes its
// neighbour can exceed kMaxFreq, since the neighbour is within it; foundState is updated first
// because rescale starts from it.
void update1(PpmdModel *m) {
  PState *s = stAt(m, m->foundState);
  s->freq += 4;
  ctxAt(m, m->minContext)->summFreq += 4;
  if (s[0].freq > s[-1].freq) {
    swapStates(&s[0], &s[-1]);
    m->foundState = refOf(m, --s);
    if (s->freq > kMaxFreq) rescale(m);
  }
  nextContext(m);
}

void update1First(PpmdModel *m) {
  PState *s = stAt(m, m->foundState);
  PCtx *mc = ctxAt(m, m->minContext);
  // Success means the first symbol held more than half of summFreq, measured before the counts are
  // raised.
  m->prevSuccess = (2u * s->freq > mc->summFreq);
  m->runLength += m->prevSuccess;
  mc->summFreq += 4;
  if ((s->freq += 4) > kMaxFreq) rescale(m);
  nextContext(m);
}

void updateBin(PpmdModel *m) {
  PState *s = stAt(m, m->foundState);
  // The cap of 128 matches the rows of binSumm, which are indexed by frequency minus 1.
  s->freq = (uint8_t)(s->freq + (s->freq < 128 ? 1 : 0));
  m->prevSuccess = 1;
  m->runLength++;
  nextContext(m);
}

// For a symbol found after at least one escape. It goes straight to updateModel because the
// contexts that escaped still have to receive the symbol.
void update2(PpmdModel *m) {
  PState *s = stAt(m, m->foundState);
  s->freq += 4;
  ctxAt(m, m->minContext)->summFreq += 4;
  if (s->freq > kMaxFreq) rescale(m);
  m->runLength = m->initRl;
  updateModel(m);
}

// Chooses an adaptive escape estimate by the number of unmasked symbols, their relation to the
// suffix and masked counts, the average frequency and the previous symbol. A context with all 256
// symbols uses the fixed count 1 and the dummy entry.
PpmdSee *makeEscFreq(PpmdModel *m, unsigned numMasked, uint32_t *escFreq) {
  PCtx *mc = ctxAt(m, m->minContext);
  unsigned nonMasked = mc->numStats - numMasked;
  if (mc->numStats != 256) {
    if (!ctxOk(m, mc->suffix)) {
      m->broken = 1;
      *escFreq = 1;
      return &m->dummySee;
    }
    PpmdSee *see = m->see[m->ns2Indx[nonMasked - 1]] +
                   (nonMasked < (unsigned)ctxAt(m, mc->suffix)->numStats - mc->numStats) +
                   2 * (unsigned)(mc->summFreq < 11 * mc->numStats) + 4 * (unsigned)(numMasked > nonMasked) +
                   m->hiBitsFlag;
    // The mean is taken out of summ here, and the decoder adds the whole total back if an escape
    // follows. A fresh entry of row 0 has summ 80 and shift 3: the estimate is 10 and 70 remains.
    unsigned r = see->summ >> see->shift;
    see->summ = (uint16_t)(see->summ - r);
    *escFreq = r + (r == 0);
    return see;
  }
  *escFreq = 1;
  return &m->dummySee;
}

// Shifts in bytes while the top byte of the interval is settled. If it is not settled but the
// range is below kBot, the range is cut at the next multiple of kBot: low 0x00FFFFF0 with range
// 0x20 is cut to 0x10.
inline void rcNormalize(PpmdRangeDecoder *rc) {
  for (;;) {
    if ((rc->low ^ (rc->low + rc->range)) >= kTop) {
      if (rc->range >= kBot) break;
      rc->range = (0u - rc->low) & (kBot - 1);
    }
    rc->code = (rc->code << 8) | (rc->readByte(rc->user) & 0xFF);
    rc->range <<= 8;
    rc->low <<= 8;
  }
}
// Expects range to be divided by the total already, so start and size are in frequency counts.
inline void rcDecode(PpmdRangeDecoder *rc, uint32_t start, uint32_t size) {
  rc->low += start * rc->range;
  rc->range *= size;
  rcNormalize(rc);
}

}  // namespace

// Clears everything, including the memory pointer, so it must not be called on a model that still
// owns a block.
void ppmdConstruct(PpmdModel *m) {
  memset(m, 0, sizeof *m);
  unsigned k = 0;
  for (unsigned i = 0; i < PPMD_NUM_INDEXES; i++) {
    // The size classes are 1 to 4, then 6 to 12 in steps of 2, 15 to 24 in steps of 3, and 28 to
    // 128 in steps of 4 units.
    k += (i < 12) ? (i / 4 + 1) : 4;
    m->indx2Units[i] = (uint8_t)k;
  }
  for (unsigned n = 0, i = 0; n < 128; n++) {
    i += (m->indx2Units[i] < n + 1);
    m->units2Indx[n] = (uint8_t)i;
  }
  m->ns2BsIndx[0] = 0;
  m->ns2BsIndx[1] = 2;
  memset(m->ns2BsIndx + 2, 4, 9);
  memset(m->ns2BsIndx + 11, 6, 256 - 11);
  unsigned i;
  for (i = 0; i < 3; i++) m->ns2Indx[i] = (uint8_t)i;
  // Groups widen as the count grows: indexes 4 and 5 map to 4, 6 to 8 map to 5, and 9 to 12 map to
  // 6.
  for (unsigned mm = i, kk = 1; i < 256; i++) {
    m->ns2Indx[i] = (uint8_t)mm;
    if (--kk == 0) kk = (++mm) - 2;
  }
  for (i = 0; i < 256; i++) m->hb2Flag[i] = (uint8_t)(i < 0x40 ? 0 : 8);
  m->dummySee.summ = 0;
  m->dummySee.shift = kPeriodBits;
  m->dummySee.count = 64;
}

// A size that wraps to 0 in the rounding is refused by the minimum. The block is kept if the size
// is unchanged; its contents are not set up until ppmdInit.
int ppmdAlloc(PpmdModel *m, uint32_t size) {
  size = (size + 3) & ~3u;
  if (size < 16 * kUnitSize * 256) return 0;
  if (m->memory && m->size == size) return 1;
  ppmdFree(m);
  // Starting at 4 leaves offset 0 free to mean none.
  m->alignOffset = 4;
  m->memory = (unsigned char *)malloc((size_t)m->alignOffset + size + kUnitSize * 2);
  if (!m->memory) return 0;
  m->size = size;
  return 1;
}

void ppmdFree(PpmdModel *m) {
  free(m->memory);
  m->memory = NULL;
  m->size = 0;
}

void ppmdRestartModel(PpmdModel *m) {
  memset(m->freeList, 0, sizeof m->freeList);
  m->broken = 0;
  m->text = m->alignOffset;
  m->hiUnit = m->text + m->size;
  // About an eighth of the area is left for text and the rest goes to units: 49,152 bytes give
  // 6,144 for text and 43,008 for units.
  m->loUnit = m->unitsStart = m->hiUnit - m->size / 8 / kUnitSize * 7 * kUnitSize;
  m->glueCount = 0;
  m->orderFall = m->maxOrder;
  m->runLength = m->initRl = -((m->maxOrder < 12) ? m->maxOrder : 12) - 1;
  m->prevSuccess = 0;

  m->hiUnit -= kUnitSize;
  m->minContext = m->maxContext = m->hiUnit;
  PCtx *root = ctxAt(m, m->minContext);
  root->suffix = 0;
  root->numStats = 256;
  // Each of the 256 symbols counts 1, plus 1 for the escape.
  root->summFreq = 256 + 1;
  m->foundState = m->loUnit;
  root->stats = m->loUnit;
  PState *s = stAt(m, m->loUnit);
  m->loUnit += U2B(256 / 2);
  for (unsigned i = 0; i < 256; i++) {
    s[i].symbol = (uint8_t)i;
    s[i].freq = 1;
    setSucc(&s[i], 0);
  }
  for (unsigned i = 0; i < 128; i++)
    for (unsigned k = 0; k < 8; k++) {
      uint16_t val = (uint16_t)(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned j = 0; j < 64; j += 8) m->binSumm[i][k + j] = val;
    }
  for (unsigned i = 0; i < 25; i++)
    for (unsigned k = 0; k < 16; k++) {
      // The first estimate of row i is 5 * i + 10, stored scaled by the shift.
      PpmdSee *see = &m->see[i][k];
      see->shift = kPeriodBits - 4;
      see->summ = (uint16_t)((5 * i + 10) << see->shift);
      see->count = 4;
    }
}

void ppmdInit(PpmdModel *m, int maxOrder) {
  m->maxOrder = maxOrder;
  ppmdRestartModel(m);
  m->dummySee.shift = kPeriodBits;
  m->dummySee.summ = 0;
  m->dummySee.count = 64;
}

// Needs readByte and user to be set. It returns 0 if the first four bytes are all 0xFF, as the
// code would then lie outside the initial range.
int ppmdRangeDecoderInit(PpmdRangeDecoder *rc) {
  rc->low = 0;
  rc->code = 0;
  rc->range = 0xFFFFFFFFu;
  for (int i = 0; i < 4; i++) rc->code = (rc->code << 8) | (rc->readByte(rc->user) & 0xFF);
  return rc->code != 0xFFFFFFFFu;
}

// Returns the symbol 0 to 255, -1 when an escape leaves the root, or -2 for damaged data. A broken
// model keeps returning -2 until it is restarted.
int ppmdDecodeSymbol(PpmdModel *m) {
  PpmdRangeDecoder *rc = &m->rc;
  uint8_t charMask[256];
  if (!m->memory || m->broken || !ctxOk(m, m->minContext) || !inArea(m, m->foundState, 6)) return -2;
  PCtx *mc = ctxAt(m, m->minContext);
  if (mc->numStats != 1) {
    PState *s = stAt(m, mc->stats);
    uint32_t sum = mc->summFreq;
    if (sum == 0 || rc->range < sum) return -2;
    rc->range /= sum;
    // With range 1000 and sum 10 each count spans 100, so a code 250 above low gives count 2,
    // which belongs to the first symbol if its frequency is 3 or more.
    uint32_t count = (rc->code - rc->low) / rc->range;
    if (count >= sum) return -2;
    uint32_t hiCnt = s->freq;
    if (count < hiCnt) {
      rcDecode(rc, 0, s->freq);
      m->foundState = refOf(m, s);
      // The symbol is read before the update, which may move the states or restart the model.
      uint8_t sym = s->symbol;
      update1First(m);
      return m->broken ? -2 : sym;
    }
    m->prevSuccess = 0;
    unsigned i = mc->numStats - 1;
    do {
      if ((hiCnt += (++s)->freq) > count) {
        rcDecode(rc, hiCnt - s->freq, s->freq);
        m->foundState = refOf(m, s);
        uint8_t sym = s->symbol;
        update1(m);
        return m->broken ? -2 : sym;
      }
    } while (--i);
    if (hiCnt >= sum) return -2;
    // At this point foundState still refers to the previously decoded symbol.
    m->hiBitsFlag = m->hb2Flag[stAt(m, m->foundState)->symbol];
    rcDecode(rc, hiCnt, sum - hiCnt);
    memset(charMask, 0xFF, sizeof charMask);
    // A zero in charMask marks a symbol that this context has already ruled out.
    charMask[s->symbol] = 0;
    i = mc->numStats - 1;
    do charMask[(--s)->symbol] = 0;
    while (--i);
  } else {
    if (!ctxOk(m, mc->suffix)) return -2;
    PState *os = oneState(mc);
    if (os->freq == 0 || os->freq > 128) return -2;
    m->hiBitsFlag = m->hb2Flag[stAt(m, m->foundState)->symbol];
    uint16_t *prob = &m->binSumm[os->freq - 1][m->prevSuccess + m->ns2BsIndx[ctxAt(m, mc->suffix)->numStats - 1] +
                                              m->hiBitsFlag + 2 * m->hb2Flag[os->symbol] +
                                              ((m->runLength >> 26) & 0x20)];
    rc->range >>= 14;
    uint32_t count = (rc->code - rc->low) / rc->range;
    // The probability moves by about 1/128 of its distance: 8192 becomes 8256 after a hit and 8128
    // after a miss.
    uint32_t p = *prob;
    if (count < p) {
      rc->range *= p;
      rcNormalize(rc);
      *prob = (uint16_t)(p + (1u << kIntBits) - ((p + (1u << (kPeriodBits - 2))) >> kPeriodBits));
      m->foundState = refOf(m, os);
      uint8_t sym = os->symbol;
      updateBin(m);
      return m->broken ? -2 : sym;
    }
    rc->low += p * rc->range;
    rc->range *= (kBinScale - p);
    rcNormalize(rc);
    *prob = (uint16_t)(p - ((p + (1u << (kPeriodBits - 2))) >> kPeriodBits));
    m->initEsc = kExpEscape[*prob >> 10];
    memset(charMask, 0xFF, sizeof charMask);
    charMask[os->symbol] = 0;
    m->prevSuccess = 0;
  }
  for (;;) {
    PState *ps[256];
    unsigned numMasked = ctxAt(m, m->minContext)->numStats;
    // A suffix context holds at least the symbols of the longer one, so an equal count means
    // nothing new to decode, and it is passed over without reading any code.
    do {
      m->orderFall++;
      uint32_t suffix = ctxAt(m, m->minContext)->suffix;
      if (!suffix) return -1;
      if (!ctxOk(m, suffix)) return -2;
      m->minContext = suffix;
    } while (ctxAt(m, m->minContext)->numStats == numMasked);
    mc = ctxAt(m, m->minContext);
    if (mc->numStats < numMasked || mc->numStats == 1) return -2;
    unsigned num = mc->numStats - numMasked, i = 0;
    uint32_t hiCnt = 0;
    PState *s = stAt(m, mc->stats);
    for (unsigned k = 0; k < mc->numStats && i != num; k++, s++)
      if (charMask[s->symbol]) {
        hiCnt += s->freq;
        ps[i++] = s;
      }
    if (i != num) return -2;
    uint32_t freqSum;
    PpmdSee *see = makeEscFreq(m, numMasked, &freqSum);
    if (m->broken) return -2;
    freqSum += hiCnt;
    if (rc->range < freqSum) return -2;
    rc->range /= freqSum;
    uint32_t count = (rc->code - rc->low) / rc->range;
    if (count >= freqSum) return -2;
    if (count < hiCnt) {
      PState **pps = ps;
      // The scan ends within ps because count is below the total of all the frequencies in it.
      for (hiCnt = 0; (hiCnt += (*pps)->freq) <= count; pps++) {
      }
      s = *pps;
      rcDecode(rc, hiCnt - s->freq, s->freq);
      // Successes make the estimate slower to change: the fourth hit on a fresh entry doubles
      // summ, raises the shift from 3 to 4 and sets the count to 24. At kPeriodBits this stops.
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = (uint16_t)(see->summ << 1);
        see->count = (uint8_t)(3 << see->shift++);
      }
      m->foundState = refOf(m, s);
      uint8_t sym = s->symbol;
      update2(m);
      return m->broken ? -2 : sym;
    }
    rcDecode(rc, hiCnt, freqSum - hiCnt);
    see->summ = (uint16_t)(see->summ + freqSum);
    // The symbols rejected here are masked too, so the next shorter context offers only those not
    // yet ruled out.
    do charMask[ps[--i]->symbol] = 0;
    while (i != 0);
  }
}
