/*
 * Drives the undo stack with steps whose callbacks write to a shared journal, then compares the
 * journal with the expected order of undo, redo and release calls. A step is built on the local
 * stack, pushed by pointer, and afterwards belongs to the command stack, which releases it when it
 * is trimmed, cut off as redo tail or cleared. The journal and the cost budget are both global, so
 * the fixture resets them around a test.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include "app/undo_redo.h"

namespace {

// Every callback appends "<kind><name>" to one journal, so order and counts are both visible.
std::string g_journal;
struct Tag {
  char name;
};
void onUndo(void *u) { g_journal += std::string("u") + ((Tag *)u)->name; }
// The index is part of the entry, so "rA0" shows both which step was redone and the position
// passed to it.
void onRedo(void *u, int index) { g_journal += std::string("r") + ((Tag *)u)->name + std::to_string(index); }
void onFree(void *u) { g_journal += std::string("f") + ((Tag *)u)->name; }

// Builds a step around a tag that must outlive it, since only the pointer is stored.
CmdStep step(Tag *t, uint64_t cost, const char *label = "") {
  CmdStep s = {};
  s.undo = onUndo;
  s.redo = onRedo;
  s.release = onFree;
  s.user = t;
  s.cost = cost;
  memcpy(s.label, label, strlen(label) < sizeof s.label ? strlen(label) + 1 : sizeof s.label);  // may be unterminated
  return s;
}

// Owns a zeroed stack inside the test. Its destructor releases the remaining steps, including
// those still redoable, and frees the array itself instead of calling cmdStackDestroy, because the
// stack object is not on the heap.
struct Fixture {
  CmdStack stack = {};
  Tag a{'A'}, b{'B'}, c{'C'};
  Fixture() {
    g_journal.clear();
    cmdStackSetBudget(1073741824ull);
  }
  ~Fixture() {
    for (int i = 0; i < stack.count; i++)
      if (stack.steps[i].release && stack.steps[i].user) stack.steps[i].release(stack.steps[i].user);
    free(stack.steps);
    // The budget is not stored per stack, so a small one set by a test would otherwise trim steps
    // in the next.
    cmdStackSetBudget(1073741824ull);
  }
};

}  // namespace

TEST(CmdStack, EmptyAndNewestEnds) {
  Fixture f;
  EXPECT_EQ(cmdStackUndo(&f.stack), -1);
  EXPECT_EQ(cmdStackRedo(&f.stack), -1);
  EXPECT_EQ(cmdStackUndo(nullptr), -1);
  CmdStep s = step(&f.a, 1);
  cmdStackPush(&f.stack, &s);
  EXPECT_EQ(cmdStackRedo(&f.stack), -1);
  EXPECT_EQ(cmdStackUndo(&f.stack), 0);
  EXPECT_EQ(cmdStackUndo(&f.stack), -1);
  EXPECT_EQ(cmdStackRedo(&f.stack), 0);
  EXPECT_EQ(g_journal, "uArA0");
  cmdStackPush(nullptr, &s);  // no stack: the step is released at once
  EXPECT_EQ(g_journal, "uArA0fA");
}

TEST(CmdStack, PushAfterUndoDiscardsTheRedoTail) {
  Fixture f;
  CmdStep a = step(&f.a, 10, "A"), b = step(&f.b, 20, "B"), c = step(&f.c, 30, "C");
  cmdStackPush(&f.stack, &a);
  cmdStackPush(&f.stack, &b);
  EXPECT_EQ(cmdStackUndo(&f.stack), 0);
  cmdStackPush(&f.stack, &c);
  // B is undone first, then released by the push of C, because a new step makes the old future
  // unreachable. Its cost leaves the total too: 10 + 30 = 40.
  EXPECT_EQ(g_journal, "uBfB");
  EXPECT_EQ(cmdStackCount(&f.stack), 2);
  EXPECT_STREQ(cmdStackLabel(&f.stack, 0), "A");
  EXPECT_STREQ(cmdStackLabel(&f.stack, 1), "C");
  EXPECT_EQ(cmdStackLabel(&f.stack, 2), nullptr);
  EXPECT_EQ(f.stack.totalCost, 40u);
  EXPECT_EQ(cmdStackRedo(&f.stack), -1);
  // Undo twice, redo once: the redo callback gets the step's index.
  cmdStackUndo(&f.stack);
  cmdStackUndo(&f.stack);
  g_journal.clear();
  EXPECT_EQ(cmdStackRedo(&f.stack), 0);
  EXPECT_EQ(g_journal, "rA0");
  EXPECT_EQ(cmdStackIndex(&f.stack), 1);
}

// Trimming happens on push and stops once the total is no longer above the budget or one step is
// left. With 100 and three steps of 60, the second push reaches 120 and frees A, and the third
// reaches 120 again and frees B. With 120, only the third push goes over, at 180.
TEST(CmdStack, BudgetTrimsOldestFirst) {
  struct Case {
    uint64_t budget;
    uint64_t costs[3];
    int kept;
    const char *freed;
  } cases[] = {
      {100, {60, 60, 60}, 1, "fAfB"},
      {120, {60, 60, 60}, 2, "fA"},
      {180, {60, 60, 60}, 3, ""},
      {100, {10, 10, 200}, 1, "fAfB"},  // the newest stays even alone over the budget
      {0, {0, 0, 0}, 3, ""},            // a total at the budget is not above it
  };
  for (const Case &c : cases) {
    Fixture f;
    // Must follow the fixture, whose constructor sets the budget back to its large default.
    cmdStackSetBudget(c.budget);
    Tag *tags[] = {&f.a, &f.b, &f.c};
    for (int i = 0; i < 3; i++) {
      CmdStep s = step(tags[i], c.costs[i]);
      cmdStackPush(&f.stack, &s);
    }
    EXPECT_EQ(cmdStackCount(&f.stack), c.kept) << c.budget;
    EXPECT_EQ(cmdStackIndex(&f.stack), c.kept) << c.budget;
    EXPECT_EQ(g_journal, c.freed) << c.budget;
    // The running total must match the surviving steps, or later trimming would start from a wrong
    // figure.
    uint64_t sum = 0;
    for (int i = 0; i < f.stack.count; i++) sum += f.stack.steps[i].cost;
    EXPECT_EQ(f.stack.totalCost, sum);
  }
}

TEST(CmdStack, HugeStepAndLongLabel) {
  Fixture f;
  CmdStep a = step(&f.a, 1, "small");
  cmdStackPush(&f.stack, &a);
  std::string label(60, 'x');
  // The cost is 2 to the power of 32, which would become 0 if it were cut to 32 bits. It exceeds
  // the budget alone, so the small step goes and this one stays.
  CmdStep big = step(&f.b, 2147483648ull * 2, label.c_str());
  cmdStackPush(&f.stack, &big);
  EXPECT_EQ(cmdStackCount(&f.stack), 1);
  EXPECT_EQ(g_journal, "fA");
  // The 60-character label fills the field without a terminator; the stack must return it cut to
  // 55 characters and terminated.
  EXPECT_EQ(std::string(cmdStackLabel(&f.stack, 0)), std::string(55, 'x'));
  // Steps without user data never reach their callbacks.
  CmdStep bare = step(nullptr, 0);
  cmdStackSetBudget(0);
  // With the budget at 0, this free step pushes out the huge one, hence "fB". Undoing it then
  // succeeds without a journal entry.
  cmdStackPush(&f.stack, &bare);
  EXPECT_EQ(g_journal, "fAfB");
  EXPECT_EQ(cmdStackUndo(&f.stack), 0);
  EXPECT_EQ(g_journal, "fAfB");
}

TEST(CmdStack, GrowsPastTheFirstCapacity) {
  Fixture f;
  for (int i = 0; i < 200; i++) {
    CmdStep s = step(&f.a, 1);
    // All 200 steps share one tag and have no release callback, so the journal stays out of it and
    // a null callback is shown to be accepted.
    s.release = nullptr;
    cmdStackPush(&f.stack, &s);
  }
  EXPECT_EQ(cmdStackCount(&f.stack), 200);
  EXPECT_EQ(f.stack.capacity, 256);
  EXPECT_EQ(f.stack.totalCost, 200u);
}

TEST(CmdStack, ClearFreesDoneAndRedoableStepsAndDestroyAcceptsNull) {
  g_journal.clear();
  Tag a{'A'}, b{'B'}, c{'C'};
  CmdStack *stack = cmdStackCreate();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(cmdStackCount(stack), 0);
  for (Tag *t : {&a, &b, &c}) {
    CmdStep s = step(t, 10);
    cmdStackPush(stack, &s);
  }
  cmdStackUndo(stack);  // C stays redoable and must be freed too
  g_journal.clear();
  cmdStackClear(stack);
  // One pass from oldest to newest, across the undo position: A and B were done, C was only
  // redoable.
  EXPECT_EQ(g_journal, "fAfBfC");
  EXPECT_EQ(cmdStackCount(stack), 0);
  EXPECT_EQ(cmdStackIndex(stack), 0);
  EXPECT_EQ(stack->totalCost, 0u);
  EXPECT_EQ(cmdStackUndo(stack), -1);
  CmdStep s = step(&a, 1);
  cmdStackPush(stack, &s);  // the kept array takes new steps
  g_journal.clear();
  // Destroying also releases what is still on the stack, here the step pushed after the clear.
  cmdStackDestroy(stack);
  EXPECT_EQ(g_journal, "fA");
  cmdStackClear(nullptr);
  cmdStackDestroy(nullptr);
}
