// Id selections of lists (clicks, ranges, keys, commit and prune) and id lookups in small tables.
#include "app/input_tables.h"

#include <stdlib.h>
#include <string.h>

#include "core/log.h"

#define SEL_SRC "src/app/input_tables"

enum { SEL_SHIFT = 1, SEL_CTRL = 2 };
enum { SEL_KEY_ESCAPE = 257, SEL_KEY_UP = 262, SEL_KEY_DOWN = 263, SEL_KEY_HOME = 264, SEL_KEY_END = 265,
       SEL_KEY_PAGE_UP = 266, SEL_KEY_PAGE_DOWN = 267 };

int idSelectionCount(const IdSelection *sel) { return sel ? sel->count : 0; }

// The search relies on the ascending order that idSelectionCommit installs and idSelectionPrune
// keeps. New code that writes sel->ids must hold to it, or selected ids would be reported as
// missing.
int idSelectionContains(const IdSelection *sel, uint32_t id) {
  if (!sel || sel->count <= 0 || !sel->ids) return 0;
  int lo = 0, hi = sel->count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    uint32_t v = sel->ids[mid];
    if (v == id) return 1;
    if (v < id) lo = mid + 1;
    else hi = mid - 1;
  }
  return 0;
}

// Scans from the front because visible lists follow the display order, not the id values, so the
// binary search used on a selection cannot work here.
int idIndexOf(const uint32_t *ids, int count, uint32_t id) {
  if (!ids) return -1;
  for (int i = 0; i < count; i++)
    if (ids[i] == id) return i;
  return -1;
}

// A new array of n ids; *out is null for n == 0. 0 (logged) when memory runs out.
static int idSelectionAlloc(int n, uint32_t **out) {
  *out = NULL;
  // An empty result counts as success with a null array, so callers must test the return value and
  // not the pointer.
  if (n <= 0) return 1;
  *out = (uint32_t *)malloc((size_t)n * sizeof(uint32_t));
  if (!*out) {
    KVT_LOG(LOG_ERROR, SEL_SRC, "selection: cannot allocate %d ids", n);
    return 0;
  }
  return 1;
}

// Compares instead of subtracting: the difference of two unsigned ids does not fit an int, and
// 0xFFFFFFFF minus 0 would come out as -1 and sort the wrong way.
static int sel_cmp(const void *a, const void *b) {
  uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
  return x < y ? -1 : x > y ? 1 : 0;
}

static IdSelectionState sel_state(uint32_t anchor, uint32_t cursor) {
  IdSelectionState s = {anchor, cursor, 1, 1};
  return s;
}

// The common end of Set, Toggle, click and range operations. On each path ids is either installed
// in sel or freed, so the caller must not touch it afterwards. It must not be sel->ids itself,
// because the old array is freed before the new one is stored.
int idSelectionCommit(IdSelection *sel, uint32_t *ids, int n, const IdSelectionState *state) {
  if (!sel) {
    free(ids);
    return 0;
  }
  if (!ids || n < 0) n = 0;
  if (n > 1) qsort(ids, (size_t)n, sizeof(uint32_t), sel_cmp);
  int m = 0;
  // Sorting has put equal ids side by side, so comparing with the last kept one is enough: 7 3 7 5
  // sorts to 3 5 7 7 and compacts in place to 3 5 7 with m = 3.
  for (int i = 0; i < n; i++)
    if (m == 0 || ids[m - 1] != ids[i]) ids[m++] = ids[i];
  IdSelectionState st = {0, 0, 0, 0};
  if (state) st = *state;
  // Flags become exactly 0 or 1 so that they compare equal to the stored ones below, and an id
  // whose flag is off is zeroed as the record requires.
  st.hasAnchor = st.hasAnchor ? 1 : 0;
  st.hasCursor = st.hasCursor ? 1 : 0;
  if (!st.hasAnchor) st.anchor = 0;
  if (!st.hasCursor) st.cursor = 0;
  // An identical selection keeps its old array and reports no change. The memcmp is skipped for m
  // == 0, where either pointer may be null.
  if (m == sel->count && st.hasAnchor == sel->hasAnchor && st.hasCursor == sel->hasCursor &&
      (!st.hasAnchor || st.anchor == sel->anchor) && (!st.hasCursor || st.cursor == sel->cursor) &&
      (m == 0 || memcmp(ids, sel->ids, (size_t)m * sizeof(uint32_t)) == 0)) {
    free(ids);
    return 0;
  }
  free(sel->ids);
  if (m == 0) {
    free(ids);
    ids = NULL;
  }
  sel->ids = ids;
  sel->count = m;
  sel->anchor = st.anchor;
  sel->cursor = st.cursor;
  sel->hasAnchor = st.hasAnchor;
  sel->hasCursor = st.hasCursor;
  return 1;
}

int idSelectionSet(IdSelection *sel, uint32_t id) {
  if (!sel) return 0;
  uint32_t *ids;
  // Allocating before sel is touched is what leaves the selection unchanged when -1 is returned.
  if (!idSelectionAlloc(1, &ids)) return -1;
  ids[0] = id;
  IdSelectionState st = sel_state(id, id);
  return idSelectionCommit(sel, ids, 1, &st);
}

int idSelectionToggle(IdSelection *sel, uint32_t id, const IdSelectionState *state) {
  if (!sel) return 0;
  int present = idSelectionContains(sel, id);
  // The size is exact because a selection holds no duplicates. With 3 5 9 selected, toggling 5
  // needs two slots (3 9); toggling 7 needs four and fills them as 3 5 9 7, which the commit then
  // sorts.
  int n = present ? sel->count - 1 : sel->count + 1;
  uint32_t *ids;
  if (!idSelectionAlloc(n, &ids)) return -1;
  int m = 0;
  for (int i = 0; i < sel->count; i++)
    if (sel->ids[i] != id) ids[m++] = sel->ids[i];
  if (!present) ids[m++] = id;
  return idSelectionCommit(sel, ids, m, state);
}

// Visible ids from position a to b (either order), after the current ids when keep is set.
static int sel_range(IdSelection *sel, const uint32_t *visible, int a, int b, int keep, IdSelectionState *st) {
  int lo = a < b ? a : b, hi = a < b ? b : a;
  int extra = keep ? sel->count : 0;
  uint32_t *ids;
  // Both ends are included: positions 5 and 2 give lo 2, hi 5 and four ids. Kept ids that also lie
  // in the range are copied twice here and merged by the commit.
  if (!idSelectionAlloc(extra + hi - lo + 1, &ids)) return -1;
  int m = 0;
  for (int i = 0; i < extra; i++) ids[m++] = sel->ids[i];
  for (int i = lo; i <= hi; i++) ids[m++] = visible[i];
  return idSelectionCommit(sel, ids, m, st);
}

int idSelectionClick(IdSelection *sel, const uint32_t *visible, int n, uint32_t id, int flags) {
  if (!sel || !visible || n <= 0) return 0;
  int pos = idIndexOf(visible, n, id);
  if (pos < 0) return 0;
  // An anchor that is no longer visible counts as none, so a Shift click then acts as a Ctrl or
  // plain click.
  int anchorPos = sel->hasAnchor ? idIndexOf(visible, n, sel->anchor) : -1;
  if ((flags & SEL_SHIFT) && anchorPos >= 0) {
    // The anchor stays put while the cursor moves, so repeated Shift clicks pivot on it: from
    // anchor position 2, clicking 5 selects 2 to 5, and clicking 1 next selects 1 to 2.
    IdSelectionState st = sel_state(sel->anchor, id);
    return sel_range(sel, visible, anchorPos, pos, flags & SEL_CTRL, &st);
  }
  if (flags & SEL_CTRL) {
    IdSelectionState st = sel_state(id, id);
    return idSelectionToggle(sel, id, &st);
  }
  return idSelectionSet(sel, id);
}

int idSelectionKey(IdSelection *sel, const uint32_t *visible, int n, int key, int flags, int page) {
  if (!sel) return 0;
  // Handled before the check of the visible list, so Escape also works when that list is empty.
  // The anchor moves to the cursor, where the next Shift range will start.
  if (key == SEL_KEY_ESCAPE) {
    if (sel->count == 0) return 0;
    IdSelectionState st = {sel->cursor, sel->cursor, sel->hasCursor, sel->hasCursor};
    return idSelectionCommit(sel, NULL, 0, &st);
  }
  if (!visible || n < 1) return 0;
  int cursorPos = sel->hasCursor ? idIndexOf(visible, n, sel->cursor) : -1;
  if (key == 'a' && (flags & SEL_CTRL)) {
    uint32_t *ids;
    if (!idSelectionAlloc(n, &ids)) return -1;
    memcpy(ids, visible, (size_t)n * sizeof(uint32_t));
    // Select all leaves a visible anchor and cursor where they are; otherwise they fall back to
    // the first and last row.
    int anchorVisible = sel->hasAnchor && idIndexOf(visible, n, sel->anchor) >= 0;
    IdSelectionState st = sel_state(anchorVisible ? sel->anchor : visible[0],
                                    cursorPos >= 0 ? sel->cursor : visible[n - 1]);
    return idSelectionCommit(sel, ids, n, &st);
  }
  if (key == ' ' && (flags & SEL_CTRL)) {
    if (cursorPos < 0) return 0;
    uint32_t id = sel->cursor;
    IdSelectionState st = sel_state(id, id);
    return idSelectionToggle(sel, id, &st);
  }
  if (page < 2) page = 1;
  // Wide arithmetic keeps a very large page from overflowing before the target is clamped to the
  // list.
  long long step = 0, target;
  int absolute = -1;
  switch (key) {
    case SEL_KEY_UP: step = -1; break;
    case SEL_KEY_DOWN: step = 1; break;
    case SEL_KEY_PAGE_UP: step = -(long long)page; break;
    case SEL_KEY_PAGE_DOWN: step = page; break;
    case SEL_KEY_HOME: absolute = 0; break;
    case SEL_KEY_END: absolute = n - 1; break;
    default: return 0;
  }
  if (absolute >= 0) {
    target = absolute;
  } else {
    // Without a visible cursor, movement starts just outside the list. With 10 rows and a page of
    // 4, Down lands on 0, Up on 9, Page Down on 3 and Page Up on 6.
    long long start = cursorPos >= 0 ? cursorPos : (step < 0 ? n : -1);
    target = start + step;
  }
  if (target < 0) target = 0;
  if (target >= n) target = n - 1;
  int t = (int)target;
  if (flags & SEL_SHIFT) {
    int anchorPos = sel->hasAnchor ? idIndexOf(visible, n, sel->anchor) : -1;
    // With no visible anchor the range starts at the old cursor, or is the target row alone; the
    // commit stores that row as the new anchor.
    if (anchorPos < 0) anchorPos = cursorPos >= 0 ? cursorPos : t;
    IdSelectionState st = sel_state(visible[anchorPos], visible[t]);
    return sel_range(sel, visible, anchorPos, t, flags & SEL_CTRL, &st);
  }
  if (flags & SEL_CTRL) {
    // Only the anchor and cursor fields change, so this writes them directly without a commit,
    // which would need a new copy of the ids.
    uint32_t id = visible[t];
    if (sel->hasAnchor && sel->hasCursor && sel->anchor == id && sel->cursor == id) return 0;
    sel->anchor = sel->cursor = id;
    sel->hasAnchor = sel->hasCursor = 1;
    return 1;
  }
  return idSelectionSet(sel, visible[t]);
}

int idSelectionPrune(IdSelection *sel, const uint32_t *visible, int n) {
  if (!sel) return 0;
  if (!visible || n < 0) n = 0;
  int changed = 0;
  if (sel->count > 0) {
    // One flag per selected id. This allocation precedes every change, so running out of memory
    // leaves the selection as it was.
    unsigned char *keep = (unsigned char *)calloc((size_t)sel->count, 1);
    if (!keep) {
      KVT_LOG(LOG_ERROR, SEL_SRC, "selection: cannot allocate %d flags to prune", sel->count);
      return -1;
    }
    // Mark each selected id that appears in the visible list (the selection is sorted).
    for (int i = 0; i < n; i++) {
      int lo = 0, hi = sel->count - 1;
      while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (sel->ids[mid] == visible[i]) {
          keep[mid] = 1;
          break;
        }
        if (sel->ids[mid] < visible[i]) lo = mid + 1;
        else hi = mid - 1;
      }
    }
    // Compacting in place keeps the ascending order, so no new sort is needed.
    int m = 0;
    for (int i = 0; i < sel->count; i++)
      if (keep[i]) sel->ids[m++] = sel->ids[i];
    free(keep);
    if (m != sel->count) changed = 1;
    sel->count = m;
    if (m == 0) {
      free(sel->ids);
      sel->ids = NULL;
    }
  }
  // Checked even when no id is selected, because Escape can leave an anchor and cursor on an empty
  // selection. With an empty visible list both are dropped.
  if (sel->hasAnchor && idIndexOf(visible, n, sel->anchor) < 0) {
    sel->hasAnchor = 0;
    sel->anchor = 0;
    changed = 1;
  }
  if (sel->hasCursor && idIndexOf(visible, n, sel->cursor) < 0) {
    sel->hasCursor = 0;
    sel->cursor = 0;
    changed = 1;
  }
  return changed;
}

int idSelectionClear(IdSelection *sel) {
  if (!sel) return 0;
  int had = sel->count > 0 || sel->hasAnchor || sel->hasCursor;
  free(sel->ids);
  memset(sel, 0, sizeof *sel);
  return had;
}

void idSelectionFree(IdSelection *sel) {
  if (!sel) return;
  free(sel->ids);
  memset(sel, 0, sizeof *sel);
}

const InputPairEntry *inputPairFind(const InputPairEntry *entries, int count, uint32_t a, uint32_t b) {
  if (!entries) return NULL;
  for (int i = 0; i < count; i++)
    if (entries[i].a == a && entries[i].b == b) return &entries[i];
  return NULL;
}
