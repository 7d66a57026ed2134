// Multi-selection of list items by 32-bit id (clicks and keys as desktop lists behave) and a
// lookup over small pair-keyed tables. The caller passes the list's ids in visible order.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct IdSelection {
  uint32_t *ids;  // sorted ascending, no duplicates; null when empty
  int count;
  uint32_t anchor;
  uint32_t cursor;
  int hasAnchor;  // an id field is 0 whenever its flag is 0
  int hasCursor;
};

struct IdSelectionState {
  uint32_t anchor;
  uint32_t cursor;
  int hasAnchor;
  int hasCursor;
};

// 16 bytes: two keys and 8 bytes that belong to the caller.
struct InputPairEntry {
  uint32_t a;
  uint32_t b;
  unsigned char data[8];
};
static_assert(sizeof(InputPairEntry) == 16 && offsetof(InputPairEntry, data) == 8, "pair entry layout");

// Changing operations give 1 when the selection changed, 0 when not (or nothing to do),
// -1 when memory ran out (the selection is then unchanged). Flags: 1 Shift, 2 Ctrl.
int idSelectionCount(const IdSelection *sel);
int idSelectionContains(const IdSelection *sel, uint32_t id);
int idIndexOf(const uint32_t *ids, int count, uint32_t id);
int idSelectionSet(IdSelection *sel, uint32_t id);
int idSelectionClick(IdSelection *sel, const uint32_t *visible, int count, uint32_t id, int flags);
int idSelectionToggle(IdSelection *sel, uint32_t id, const IdSelectionState *state);
int idSelectionKey(IdSelection *sel, const uint32_t *visible, int count, int key, int flags, int pageSize);
// Takes ownership of a heap array (malloc) of ids: sorts, removes duplicates and installs it.
int idSelectionCommit(IdSelection *sel, uint32_t *ids, int count, const IdSelectionState *state);
int idSelectionPrune(IdSelection *sel, const uint32_t *visible, int count);
int idSelectionClear(IdSelection *sel);
void idSelectionFree(IdSelection *sel);

const InputPairEntry *inputPairFind(const InputPairEntry *entries, int count, uint32_t a, uint32_t b);
