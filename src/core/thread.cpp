// Threads on _beginthreadex with their names given to the system, SRW locks and condition
// variables behind the Mutex and CondVar records.
#include "core/thread.h"

#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

// Wraps Windows threads and locks in small records. threadStart allocates two blocks: a Thread
// that the caller keeps until threadJoin or threadDetach frees it, and a start block that
// thread_main copies and frees before it names the thread and runs its function. Mutex and CondVar
// are cast straight to the system's types, so their sizes must match.
static_assert(sizeof(Mutex) == sizeof(SRWLOCK), "Mutex holds an SRW lock");
static_assert(sizeof(CondVar) == sizeof(CONDITION_VARIABLE), "CondVar holds a condition variable");

struct Thread {
  HANDLE handle;
  char name[32];
};

// What the new thread takes with it; it frees the block itself, so a detached record can go at once.
struct ThreadStartBlock {
  ThreadFn fn;
  void *arg;
  char name[32];
};

typedef HRESULT(WINAPI *SetThreadDescriptionFn)(HANDLE, PCWSTR);

// SetThreadDescription is looked up once: older systems do not have it.
static void thread_describe(HANDLE handle, const char *name) {
  static SetThreadDescriptionFn fn = nullptr;
  static int looked = 0;
  if (!atomicLoad(&looked)) {
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    SetThreadDescriptionFn found = k ? (SetThreadDescriptionFn)(void *)GetProcAddress(k, "SetThreadDescription") : nullptr;
    atomicStore(&fn, found);
    // Set after fn and with release order, so a thread that sees looked also sees fn. Two threads
    // may both search, but they store the same result.
    atomicStore(&looked, 1);
  }
  SetThreadDescriptionFn call = atomicLoad(&fn);
  if (!call || !name || !name[0]) return;
  wchar_t wide[32];
  // Callers cut names to 31 bytes, so 32 wide characters hold the result and its terminator.
  int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 32);
  if (n <= 0) return;
  call(handle, wide);
}

static void thread_copy_name(char *out, const char *name) {
  size_t n = name ? strlen(name) : 0;
  // The caller's array must have 32 bytes: 31 for the name, one for the terminator.
  if (n > 31) n = 31;
  if (n) memcpy(out, name, n);
  out[n] = 0;
}

static unsigned __stdcall thread_main(void *param) {
  ThreadStartBlock block = *(ThreadStartBlock *)param;
  free(param);
  thread_describe(GetCurrentThread(), block.name);
  return (unsigned)block.fn(block.arg);
}

Thread *threadStart(const char *name, ThreadFn fn, void *arg) {
  if (!fn) return nullptr;
  Thread *t = (Thread *)calloc(1, sizeof(Thread));
  ThreadStartBlock *block = (ThreadStartBlock *)calloc(1, sizeof(ThreadStartBlock));
  if (!t || !block) {
    free(t);
    free(block);
    return nullptr;
  }
  thread_copy_name(t->name, name);
  thread_copy_name(block->name, name);
  block->fn = fn;
  block->arg = arg;
  // On success the block belongs to the new thread and may already be freed; on failure that
  // thread never ran, so both blocks are freed here.
  uintptr_t h = _beginthreadex(nullptr, 0, thread_main, block, 0, nullptr);
  if (!h) {
    free(block);
    free(t);
    return nullptr;
  }
  t->handle = (HANDLE)h;
  return t;
}

int threadJoin(Thread *thread) {
  if (!thread) return -1;
  WaitForSingleObject(thread->handle, INFINITE);
  DWORD code = (DWORD)-1;
  // A failed query gives -1, the same as a thread function that returned -1.
  if (!GetExitCodeThread(thread->handle, &code)) code = (DWORD)-1;
  CloseHandle(thread->handle);
  free(thread);
  return (int)code;
}

int threadWait(Thread *thread, uint32_t ms) {
  if (!thread) return 1;
  // A time-out and a failed wait both give 0. After a 1 the record must still be joined or
  // detached.
  return WaitForSingleObject(thread->handle, ms == UINT32_MAX ? INFINITE : (DWORD)ms) == WAIT_OBJECT_0 ? 1 : 0;
}

void threadDetach(Thread *thread) {
  if (!thread) return;
  // Closing the handle does not stop the thread.
  CloseHandle(thread->handle);
  free(thread);
}

void threadNameCurrent(const char *name) {
  char copy[32];
  thread_copy_name(copy, name);
  thread_describe(GetCurrentThread(), copy);
}

uint32_t threadCurrentId(void) { return (uint32_t)GetCurrentThreadId(); }

void threadSleep(uint32_t ms) { Sleep(ms); }

void mutexInit(Mutex *m) {
  if (m) InitializeSRWLock((SRWLOCK *)m);
}
void mutexLock(Mutex *m) { AcquireSRWLockExclusive((SRWLOCK *)m); }
void mutexUnlock(Mutex *m) { ReleaseSRWLockExclusive((SRWLOCK *)m); }
int mutexTryLock(Mutex *m) { return TryAcquireSRWLockExclusive((SRWLOCK *)m) ? 1 : 0; }

void condInit(CondVar *c) {
  if (c) InitializeConditionVariable((CONDITION_VARIABLE *)c);
}
// The final 0 means m is held exclusively, as mutexLock takes it. The caller must hold m and holds
// it again on return.
void condWait(CondVar *c, Mutex *m) { SleepConditionVariableSRW((CONDITION_VARIABLE *)c, (SRWLOCK *)m, INFINITE, 0); }
int condWaitMs(CondVar *c, Mutex *m, uint32_t ms) {
  return SleepConditionVariableSRW((CONDITION_VARIABLE *)c, (SRWLOCK *)m, (DWORD)ms, 0) ? 1 : 0;
}
void condSignal(CondVar *c) { WakeConditionVariable((CONDITION_VARIABLE *)c); }
void condBroadcast(CondVar *c) { WakeAllConditionVariable((CONDITION_VARIABLE *)c); }
