// A linear undo history of labelled steps with callbacks and a byte cost, trimmed from the
// oldest step when the summed cost passes a process-wide budget.
#pragma once
#include <stdint.h>

struct CmdStep {
  void (*undo)(void *user);
  void (*redo)(void *user, int index);
  void (*release)(void *user);  // frees what the user data holds
  void *user;
  uint64_t cost;                // bytes
  char label[56];
};

struct CmdStack {
  CmdStep *steps;
  int32_t count, capacity;
  int32_t index;      // steps before it are done; from it to count they are redoable
  uint64_t totalCost;
};

CmdStack *cmdStackCreate(void);             // a zeroed stack; null when out of memory
void cmdStackClear(CmdStack *stack);        // frees every step's user data; count, index, cost 0; null ignored
void cmdStackDestroy(CmdStack *stack);      // cmdStackClear, then the step array and the record; null ignored
void cmdStackPush(CmdStack *stack, const CmdStep *step);  // records a done step
int cmdStackUndo(CmdStack *stack);                         // 0, or -1 when nothing is done
int cmdStackRedo(CmdStack *stack);                         // 0, or -1 when nothing is redoable
void cmdStackSetBudget(uint64_t bytes);                    // 1 GiB at start
int cmdStackCount(const CmdStack *stack);
int cmdStackIndex(const CmdStack *stack);
const char *cmdStackLabel(const CmdStack *stack, int index);
