// Launcher core: the firewall rule of chat and net play.
#include "launcher/firewall.h"

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/state.h"
#include "core/log.h"
#include "core/thread.h"
#include "launcher/ui_texts.h"

// Lets this program receive inbound traffic by adding a Windows firewall rule through an elevated
// netsh, and holds callers back until that has worked. firewallLoad sets the open flag from stored
// state and firewallGate answers from it. firewallRequest builds the command into a heap job and
// starts a worker, which runs netsh, waits for it and publishes the result through the job's done
// flag. firewallPoll must then be called repeatedly: it collects a finished job, sets and stores
// the flag and frees the job. A non-null f->job marks a run in progress, so a second one cannot
// start beside it.
static const char *const kSrc = "src/firewall";
// All zero means no replacement is set. firewallRequest copies it into the job, so a later
// firewallSystemSet does not reach a worker that is already running.
static FirewallSystem g_system;

// The rule's name in the firewall's list.
static const char kRuleName[] = "KVT Morvi";

struct FirewallJob {
  Thread *thread;  // "firewall prompt"
  int32_t done;  // set by the worker (release) once the fields below hold its outcome
  int32_t ran;
  // exitCode has meaning only when ran is 1, error only when ran is 0.
  unsigned long exitCode, error;
  char program[FIREWALL_PATH_MAX];
  char arguments[FIREWALL_ARGS_MAX];
  FirewallSystem system;
};

// Indexed by FirewallSite, so the order must follow that enum.
static const char *const kSiteNames[FIREWALL_SITES] = {"the chat send", "the overlay's send", "Online"};

void firewallSystemSet(const FirewallSystem *system) {
  if (system) g_system = *system;
  else memset(&g_system, 0, sizeof g_system);
}

void firewallLoad(Firewall *f, const StateSection *app) {
  f->open = app && stateGetInt(app, "firewall.ok", 0) == 1;
}

int firewallGate(Firewall *f, int site) {
  if (f->open) return 1;
  // The notice flag doubles as the log guard: one line per site until the flag is cleared. An
  // unknown site is still refused, but without a band or a log line.
  if (site >= 0 && site < FIREWALL_SITES && !f->notice[site]) {
    f->notice[site] = 1;
    KVT_LOG(LOG_INFO, kSrc, "firewall: %s waits for the firewall rule", kSiteNames[site]);
  }
  return 0;
}

int firewallArguments(const char *path, char *out, size_t size) {
  if (!path || !out || size == 0) return 0;
  out[0] = 0;
  // Accepts "C:\dir\a.exe" and "\\server\share\a.exe". "C:a.exe" is refused because it depends on
  // the drive's current folder.
  int absolute = (path[0] && path[1] == ':' && path[2] == '\\') || (path[0] == '\\' && path[1] == '\\');
  if (!absolute) return 0;
  // A quote would end the quoted program value, and the rest of the path would be read as further
  // netsh arguments. The unsigned cast keeps UTF-8 bytes from 0x80 up from comparing as negative
  // and being refused.
  for (const char *s = path; *s; s++)
    if (*s == '"' || (unsigned char)*s < 0x20 || *s == 0x7f) return 0;
  int n = snprintf(out, size, "advfirewall firewall add rule name=\"%s\" dir=in action=allow program=\"%s\" enable=yes",
                   kRuleName, path);
  // A cut command is never handed out: the buffer is emptied again.
  if (n < 0 || (size_t)n >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

// A wide path of the system as UTF-8; 0 when it is empty, cut or not convertible.
static int firewall_utf8(const wchar_t *wide, DWORD length, DWORD capacity, char *out, size_t size) {
  // On a short buffer GetSystemDirectoryW returns the size it needs and GetModuleFileNameW returns
  // the capacity, so length >= capacity catches both.
  if (length == 0 || length >= capacity) return 0;
  return WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, (int)size, nullptr, nullptr) > 0;
}

int firewallCommand(char *program, size_t programSize, char *arguments, size_t argumentsSize) {
  wchar_t wide[FIREWALL_PATH_MAX];
  // One UTF-16 unit takes at most 3 bytes in UTF-8, hence three times the wide capacity.
  char folder[FIREWALL_PATH_MAX * 3], self[FIREWALL_PATH_MAX * 3];
  if (!firewall_utf8(wide, GetSystemDirectoryW(wide, FIREWALL_PATH_MAX), FIREWALL_PATH_MAX, folder, sizeof folder))
    return 0;
  if (!firewall_utf8(wide, GetModuleFileNameW(nullptr, wide, FIREWALL_PATH_MAX), FIREWALL_PATH_MAX, self, sizeof self))
    return 0;
  // The full path is used so that no search path decides which netsh.exe is run elevated.
  int n = snprintf(program, programSize, "%s\\netsh.exe", folder);
  if (n < 0 || (size_t)n >= programSize) return 0;
  return firewallArguments(self, arguments, argumentsSize);
}

// The shell's "runas" of the program, then the wait for it on this (worker) thread.
static int firewall_elevate_system(void *, const char *program, const char *arguments, unsigned long *exitCode,
                                   unsigned long *error) {
  wchar_t file[FIREWALL_PATH_MAX], params[FIREWALL_ARGS_MAX];
  if (!MultiByteToWideChar(CP_UTF8, 0, program, -1, file, FIREWALL_PATH_MAX) ||
      !MultiByteToWideChar(CP_UTF8, 0, arguments, -1, params, FIREWALL_ARGS_MAX)) {
    *error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // NOCLOSEPROCESS returns the handle waited on below, NOASYNC completes the start before the call
  // returns, as this thread runs no message loop, and FLAG_NO_UI turns error dialogs into error
  // codes.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file;
  info.lpParameters = params;
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    *error = GetLastError();
    return 0;
  }
  if (!info.hProcess) {  // the shell ran it without giving the process: its outcome is unknown
    *error = ERROR_INVALID_HANDLE;
    return 0;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  BOOL got = GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  if (!got) {
    *error = GetLastError();
    return 0;
  }
  *exitCode = code;
  return 1;
}

static int firewall_worker(void *arg) {
  FirewallJob *job = (FirewallJob *)arg;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);  // the shell's verbs need COM
  unsigned long code = 0, error = 0;
  int ran = job->system.elevate ? job->system.elevate(job->system.user, job->program, job->arguments, &code, &error)
                                : firewall_elevate_system(nullptr, job->program, job->arguments, &code, &error);
  CoUninitialize();
  // The outcome must be written before done is stored, because firewallPoll reads these fields as
  // soon as it sees done.
  job->ran = ran;
  job->exitCode = code;
  job->error = error;
  atomicStore(&job->done, 1);
  return ran;
}

static int firewall_outcome(Firewall *f, int text, uint64_t nowNs) {
  f->outcome = text;
  f->outcomeNs = nowNs;
  return text;
}

int firewallRequest(Firewall *f, uint64_t nowNs) {
  if (f->open) return 0;
  if (f->job) {
    KVT_LOG(LOG_INFO, kSrc, "firewall: the elevation prompt is still open");
    return firewall_outcome(f, UI_FIREWALL_PROMPT_OPEN, nowNs);
  }
  FirewallJob *job = (FirewallJob *)calloc(1, sizeof *job);
  if (!job) return firewall_outcome(f, UI_FIREWALL_NOT_ADDED, nowNs);
  job->system = g_system;
  if (!firewallCommand(job->program, sizeof job->program, job->arguments, sizeof job->arguments)) {
    KVT_LOG(LOG_ERROR, kSrc, "firewall: the netsh command could not be built from the program's path");
    free(job);
    return firewall_outcome(f, UI_FIREWALL_NOT_ADDED, nowNs);
  }
  // The worker may finish before job->thread is assigned. That does no harm, since the worker does
  // not read the field.
  if (!(job->thread = threadStart("firewall prompt", firewall_worker, job))) {
    KVT_LOG(LOG_ERROR, kSrc, "firewall: the worker could not be started");
    free(job);
    return firewall_outcome(f, UI_FIREWALL_NOT_ADDED, nowNs);
  }
  KVT_LOG(LOG_INFO, kSrc, "firewall: asking to run %s %s elevated", job->program, job->arguments);
  f->job = job;
  f->outcome = 0;
  return 1;
}

int firewallPending(const Firewall *f) { return f->job != nullptr; }

int firewallPoll(Firewall *f, StateSection *app, uint64_t nowNs) {
  FirewallJob *job = f->job;
  if (!job || !atomicLoad(&job->done)) return 0;
  // done is the worker's last write to the job, so this join is short, and the job can be freed
  // afterwards.
  threadJoin(job->thread);
  f->job = nullptr;
  int text = UI_FIREWALL_NOT_ADDED;
  if (job->ran && job->exitCode == 0) {
    f->open = 1;
    // Without a section the flag holds for this run only.
    if (app) stateSetInt(app, "firewall.ok", 1);
    text = UI_FIREWALL_OPENED;
    KVT_LOG(LOG_INFO, kSrc, "firewall: the inbound rule for chat and net play was added");
  } else if (job->ran) {
    KVT_LOG(LOG_ERROR, kSrc, "firewall: netsh ended with exit code %lu; the rule was not added", job->exitCode);
  } else if (job->error == ERROR_CANCELLED) {
    KVT_LOG(LOG_INFO, kSrc, "firewall: the elevation prompt was refused; the rule was not added");
  } else {
    KVT_LOG(LOG_ERROR, kSrc, "firewall: netsh could not be started (error %lu); the rule was not added", job->error);
  }
  free(job);
  return firewall_outcome(f, text, nowNs);
}

void firewallFree(Firewall *f) {
  FirewallJob *job = f->job;
  if (!job) return;
  f->job = nullptr;
  if (atomicLoad(&job->done)) {
    threadJoin(job->thread);
    free(job);
  } else {
    // Freeing the job here would leave the worker writing its outcome into released memory.
    threadDetach(job->thread);  // the job stays with its worker until the process ends
  }
}
