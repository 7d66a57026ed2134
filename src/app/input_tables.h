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

// ---- Selection
// Changing operations give 1 when the selection changed, 0 when not (or nothing to do, or a null
// selection), -1 when memory ran out (the selection is then unchanged). Flags: 1 Shift, 2 Ctrl.
int idSelectionCount(const IdSelection *sel);                   // 0 for null
int idSelectionContains(const IdSelection *sel, uint32_t id);  // 1 or 0 (binary search)
int idIndexOf(const uint32_t *ids, int count, uint32_t id);    // the first position of id, or -1
int idSelectionSet(IdSelection *sel, uint32_t id);  // id alone, anchor and cursor on it
// A click on visible id: alone; Ctrl toggles it; Shift selects from the anchor to it (Ctrl+Shift
// adds that range). An id not in `visible` changes nothing.
int idSelectionClick(IdSelection *sel, const uint32_t *visible, int count, uint32_t id, int flags);
// Adds or removes id; anchor and cursor from state (null: neither).
int idSelectionToggle(IdSelection *sel, uint32_t id, const IdSelectionState *state);
// Escape clears (the cursor stays); Ctrl+A selects every visible id, Ctrl+Space toggles the cursor;
// Up, Down, Page Up/Down (pageSize rows, at least 1), Home and End move the cursor and select it,
// with Shift a range from the anchor, with Ctrl only the cursor moves. Other keys: 0.
int idSelectionKey(IdSelection *sel, const uint32_t *visible, int count, int key, int flags, int pageSize);
// Takes ownership of a heap array (malloc) of ids: sorts, removes duplicates and installs it with
// state (null: no anchor or cursor); a null sel frees ids.
int idSelectionCommit(IdSelection *sel, uint32_t *ids, int count, const IdSelectionState *state);
// Drops the ids, the anchor and the cursor that are no longer visible.
int idSelectionPrune(IdSelection *sel, const uint32_t *visible, int count);
int idSelectionClear(IdSelection *sel);  // empties it with its anchor and cursor; 1 when it held any
void idSelectionFree(IdSelection *sel);  // frees the ids and clears the record; null is ignored

// ---- Pair tables
// The first entry with keys (a, b) in a table of count entries; null when none or entries is null.
const InputPairEntry *inputPairFind(const InputPairEntry *entries, int count, uint32_t a, uint32_t b);
