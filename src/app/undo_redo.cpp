// Undo/redo stack.
#include "app/undo_redo.h"

#include <stdlib.h>
#include <string.h>

#include "core/grow.h"
#include "core/log.h"

// Keeps one array per stack, split by index into done steps below it and redoable steps from it
// on. A push drops the redoable part, appends the step and then trims from the oldest end; undo
// and redo just move index and run callbacks. The stack takes over a step's user data on push,
// releasing it even when the step cannot be recorded. This budget is shared by every stack, and a
// lower value takes effect at a stack's next push.
static uint64_t g_budget = 1073741824ull;

static void cmd_release(const CmdStep *s) {
  if (s->release && s->user) s->release(s->user);
}

CmdStack *cmdStackCreate(void) { return (CmdStack *)calloc(1, sizeof(CmdStack)); }

void cmdStackClear(CmdStack *stack) {
  if (!stack) return;
  for (int i = 0; i < stack->count; i++) cmd_release(&stack->steps[i]);
  stack->count = 0;
  stack->index = 0;
  stack->totalCost = 0;
}

void cmdStackDestroy(CmdStack *stack) {
  if (!stack) return;
  cmdStackClear(stack);
  free(stack->steps);
  free(stack);
}

void cmdStackSetBudget(uint64_t bytes) { g_budget = bytes; }

void cmdStackPush(CmdStack *stack, const CmdStep *step) {
  if (!step) return;
  if (!stack) {
    cmd_release(step);
    return;
  }
  // A new step ends the old future. This happens before the array grows, so the redoable steps are
  // gone even if growing fails.
  for (int i = stack->index; i < stack->count; i++) {
    stack->totalCost -= stack->steps[i].cost;
    cmd_release(&stack->steps[i]);
  }
  stack->count = stack->index;
  if (!growArray(&stack->steps, &stack->capacity, (size_t)stack->count + 1, 64)) {
    KVT_LOG(LOG_ERROR, "src/app/undo_redo", "undo: out of memory, step not recorded");
    cmd_release(step);
    return;
  }
  CmdStep *s = &stack->steps[stack->count++];
  *s = *step;
  // The caller's label may fill the whole array without a terminator.
  s->label[sizeof s->label - 1] = 0;
  stack->totalCost += s->cost;
  stack->index = stack->count;
  // The newest step stays even if it alone exceeds the budget. With a budget of 100 and costs 60,
  // 30 and 50, the 60 goes and 80 remains.
  while (stack->totalCost > g_budget && stack->count >= 2) {
    cmd_release(&stack->steps[0]);
    stack->totalCost -= stack->steps[0].cost;
    memmove(&stack->steps[0], &stack->steps[1], sizeof(CmdStep) * (size_t)(stack->count - 1));
    stack->count--;
    stack->index--;
  }
}

int cmdStackUndo(CmdStack *stack) {
  if (!stack || stack->index <= 0) return -1;
  CmdStep *s = &stack->steps[--stack->index];
  if (s->undo && s->user) s->undo(s->user);
  return 0;
}

int cmdStackRedo(CmdStack *stack) {
  if (!stack || stack->index >= stack->count) return -1;
  CmdStep *s = &stack->steps[stack->index];
  // The callback gets the step's own position, because index moves past it only afterwards.
  if (s->redo && s->user) s->redo(s->user, stack->index);
  stack->index++;
  return 0;
}

int cmdStackCount(const CmdStack *stack) { return stack ? stack->count : 0; }
int cmdStackIndex(const CmdStack *stack) { return stack ? stack->index : 0; }

const char *cmdStackLabel(const CmdStack *stack, int index) {
  if (!stack || index < 0 || index >= stack->count) return NULL;
  return stack->steps[index].label;
}
