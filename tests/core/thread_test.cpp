// The thread header: start and join with results, waits with a time-out, the mutex and the
// condition variable under contention, and the atomic operations' results.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/thread.h"

namespace {

// The number travels in the pointer value itself, so no storage has to outlive the start call.
int returnArg(void *arg) { return (int)(intptr_t)arg; }

TEST(Thread, JoinGivesTheThreadsResult) {
  Thread *t = threadStart("result", returnArg, (void *)(intptr_t)42);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(threadJoin(t), 42);
  EXPECT_EQ(threadJoin(nullptr), -1);
  EXPECT_EQ(threadStart("none", nullptr, nullptr), nullptr);
}

// The mutex guards open and ran; threads sleep on the condition variable until open is set. An
// all-zero Gate is closed and ready for use.
struct Gate {
  Mutex m;
  CondVar c;
  int open;
  int ran;
};

int waitAtGate(void *arg) {
  Gate *g = (Gate *)arg;
  // condWait gives up the mutex while asleep and holds it again on return. The loop tests open
  // again after each wake-up, and a thread that arrives after the opening does not sleep at all.
  mutexLock(&g->m);
  while (!g->open) condWait(&g->c, &g->m);
  g->ran++;
  mutexUnlock(&g->m);
  return 0;
}

TEST(Thread, WaitTimesOutUntilTheThreadEnds) {
  Gate g = {};
  Thread *t = threadStart("gate", waitAtGate, &g);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(threadWait(t, 30), 0);
  mutexLock(&g.m);
  // Set under the mutex; otherwise a thread that has just seen open as 0 could miss the broadcast
  // and sleep on.
  g.open = 1;
  condBroadcast(&g.c);
  mutexUnlock(&g.m);
  EXPECT_EQ(threadWait(t, 5000), 1);
  EXPECT_EQ(threadWait(t, 0), 1);  // the record stays until the join
  EXPECT_EQ(threadJoin(t), 0);
  EXPECT_EQ(g.ran, 1);
}

TEST(Thread, BroadcastWakesEverySleeper) {
  Gate g = {};
  Thread *ts[6];
  // The loop variable is a reference so that the handle lands in the array for the joins below.
  for (Thread *&t : ts) ASSERT_NE(t = threadStart("sleeper", waitAtGate, &g), nullptr);
  // Gives the threads time to fall asleep. The result does not depend on it, since a late thread
  // finds the gate open.
  threadSleep(20);
  mutexLock(&g.m);
  g.open = 1;
  condBroadcast(&g.c);
  mutexUnlock(&g.m);
  for (Thread *t : ts) threadJoin(t);
  EXPECT_EQ(g.ran, 6);
}

TEST(Thread, CondWaitMsTimesOut) {
  Mutex m = {};
  CondVar c = {};
  mutexLock(&m);
  DWORD start = GetTickCount();
  EXPECT_EQ(condWaitMs(&c, &m, 40), 0);
  // The tick count advances in steps of several milliseconds, so a 40 ms wait can measure shorter.
  EXPECT_GE(GetTickCount() - start, 20u);
  mutexUnlock(&m);
}

TEST(Thread, TryLockFailsWhileHeld) {
  Mutex m = {};
  mutexLock(&m);
  Thread *t = threadStart("try", [](void *arg) { return mutexTryLock((Mutex *)arg); }, &m);
  EXPECT_EQ(threadJoin(t), 0);
  mutexUnlock(&m);
  EXPECT_EQ(mutexTryLock(&m), 1);
  mutexUnlock(&m);
}

struct Counter {
  Mutex m;
  int64_t locked;
  int32_t atomic;
  uint64_t wide;
};

int countMany(void *arg) {
  Counter *c = (Counter *)arg;
  for (int i = 0; i < 20000; i++) {
    mutexLock(&c->m);
    c->locked++;
    mutexUnlock(&c->m);
    atomicAdd(&c->atomic, 1);
    uint64_t seen = atomicLoad(&c->wide);
    // A failed exchange stores the current value in seen, so the next try adds 3 to that one.
    while (!atomicCompareExchange(&c->wide, &seen, seen + 3)) {
    }
  }
  return 0;
}

TEST(Thread, CountsHoldUnderContention) {
  Counter c = {};
  Thread *ts[4];
  for (Thread *&t : ts) ASSERT_NE(t = threadStart("count", countMany, &c), nullptr);
  for (Thread *t : ts) threadJoin(t);
  // 4 threads of 20000 rounds; plain reads are enough after the joins.
  EXPECT_EQ(c.locked, 80000);
  EXPECT_EQ(c.atomic, 80000);
  EXPECT_EQ(c.wide, 240000u);
}

TEST(Thread, AtomicResults) {
  int32_t v = 5;
  EXPECT_EQ(atomicExchange(&v, 9), 5);
  // Add, or and and return the new value (9 - 2 = 7), while exchange returns the old one.
  EXPECT_EQ(atomicAdd(&v, -2), 7);
  int32_t expected = 6;
  EXPECT_EQ(atomicCompareExchange(&v, &expected, 1), 0);
  EXPECT_EQ(expected, 7);
  EXPECT_EQ(atomicCompareExchange(&v, &expected, 1), 1);
  EXPECT_EQ(atomicLoad(&v), 1);
  EXPECT_EQ(atomicOr(&v, 6), 7);
  EXPECT_EQ(atomicAnd(&v, 3), 3);
  atomicStoreRelaxed(&v, 11);
  EXPECT_EQ(atomicLoadRelaxed(&v), 11);
  int x = 0, y = 0;
  int *p = &x;
  EXPECT_EQ(atomicExchange(&p, &y), &x);
  atomicStore(&p, &x);
  EXPECT_EQ(atomicLoad(&p), &x);
}

}  // namespace
