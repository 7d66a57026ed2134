// Threads, one mutex, one condition variable and the atomic operations the program uses. Every
// thread the program starts, every lock and every atomic goes through this header; nothing else
// calls the system's thread calls or the compiler's atomic builtins.
#pragma once
#include <stdint.h>

// ---- Threads -----------------------------------------------------------------------------
// A started thread carries its name (at most 31 bytes) to the debugger. The log sits above this
// header (its lock is a Mutex), so a caller logs a start that failed. A thread is joined or
// detached exactly once.

struct Thread;
typedef int (*ThreadFn)(void *arg);

Thread *threadStart(const char *name, ThreadFn fn, void *arg);  // null when it cannot start
int threadJoin(Thread *thread);                 // waits, frees the record; the thread's result; null gives -1
int threadWait(Thread *thread, uint32_t ms);    // 1 once the thread has ended (the record stays); null gives 1
void threadDetach(Thread *thread);              // frees the record, the thread runs on; null is ignored
void threadNameCurrent(const char *name);       // names a thread this header did not start (the main thread)
uint32_t threadCurrentId(void);                 // the system's id of the calling thread
void threadSleep(uint32_t ms);                  // 0 gives the rest of the time slice away

// ---- Mutex and condition variable --------------------------------------------------------
// Zero-filled records are ready to use (a static or calloc'ed one needs no init); neither is
// recursive, and a mutex is unlocked by the thread that locked it.

struct Mutex {
  void *opaque;
};
struct CondVar {
  void *opaque;
};

void mutexInit(Mutex *m);         // the same as zero-filling it
void mutexLock(Mutex *m);
void mutexUnlock(Mutex *m);
int mutexTryLock(Mutex *m);       // 1 when taken, 0 when another thread holds it
void condInit(CondVar *c);        // the same as zero-filling it
void condWait(CondVar *c, Mutex *m);               // releases m while it sleeps; may wake spuriously
int condWaitMs(CondVar *c, Mutex *m, uint32_t ms); // 0 on time-out; may wake spuriously
void condSignal(CondVar *c);      // wakes one sleeper
void condBroadcast(CondVar *c);   // wakes every sleeper

// ---- Atomics -----------------------------------------------------------------------------
// On naturally aligned 8-, 16-, 32- and 64-bit integers and pointers. Loads acquire, stores
// release; exchange, compare-exchange, add, or and and are full barriers (a store that a later load of
// another variable must not pass, as in "post, then look for sleepers", is an exchange).
// The relaxed forms are for counters and hints read or written without ordering.

template <typename T> inline T atomicLoad(const T *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
template <typename T> inline void atomicStore(T *p, T v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
template <typename T> inline T atomicLoadRelaxed(const T *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
template <typename T> inline void atomicStoreRelaxed(T *p, T v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
// The value before.
template <typename T> inline T atomicExchange(T *p, T v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// 1 when *p held *expected and now holds desired; else 0 with *expected set to what *p held.
template <typename T> inline int atomicCompareExchange(T *p, T *expected, T desired) {
  return __atomic_compare_exchange_n(p, expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1 : 0;
}
// The value after (subtract with a negative v).
template <typename T> inline T atomicAdd(T *p, T v) { return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST); }
// The value after.
template <typename T> inline T atomicOr(T *p, T v) { return __atomic_or_fetch(p, v, __ATOMIC_SEQ_CST); }
template <typename T> inline T atomicAnd(T *p, T v) { return __atomic_and_fetch(p, v, __ATOMIC_SEQ_CST); }
// A full barrier between the stores before it and the loads after it.
inline void atomicFence(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
