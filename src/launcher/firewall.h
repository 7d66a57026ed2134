// The firewall rule of chat and net play: the open flag read from "firewall.ok" at start-up, the
// notice that the chat send, the overlay's send and "Online" raise while it is clear, and the
// elevated netsh start that adds an inbound allow rule for this program. The elevated start and
// the wait for it run on a worker (the elevation prompt never blocks the UI thread); the
// background step collects the outcome. UI thread only, except the worker's own job record.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct StateSection;

// The places that raise the notice, each with its own notice band.
enum FirewallSite { FIREWALL_SITE_CHAT = 0, FIREWALL_SITE_OVERLAY = 1, FIREWALL_SITE_ONLINE = 2, FIREWALL_SITES = 3 };

enum { FIREWALL_PATH_MAX = 1100, FIREWALL_ARGS_MAX = 1400 };
// How long the band shows the outcome "Palomuuri on auki. Chat toimii." once the rule is added.
static const uint64_t kFirewallOpenedShowNs = 5000000000ull;

struct FirewallJob;  // the worker's record (firewall.cpp)

struct Firewall {
  int32_t open;                   // "firewall.ok" = 1, or the rule added in this run
  FirewallJob *job;               // the elevated start while it runs; null otherwise
  int32_t outcome;                // uiText index of the last outcome shown in the bands, 0 none
  uint64_t outcomeNs;             // when it was set (launcher clock)
  uint8_t notice[FIREWALL_SITES]; // the band of that site is shown
};

// The elevated start, replaceable for tests. Runs `program` elevated with `arguments` and waits
// for it to end (on the worker thread): 1 with its exit code, or 0 with the system error
// (ERROR_CANCELLED when the prompt was refused).
struct FirewallSystem {
  int (*elevate)(void *user, const char *program, const char *arguments, unsigned long *exitCode,
                 unsigned long *error);
  void *user;
};

// Replaces the elevated start (null: the shell's "runas").
void firewallSystemSet(const FirewallSystem *system);
// The flag from "firewall.ok" (1 opens it; anything else leaves it clear); a null section clears it.
void firewallLoad(Firewall *f, const StateSection *app);
// 1 when the flag is set; else the site's band is shown, "firewall: %s waits for the firewall
// rule" logged on its first raise, and 0 (the caller does not act).
int firewallGate(Firewall *f, int site);
// netsh's arguments adding the inbound allow rule for the program at `programPath`, which is
// quoted: 0 for an empty or relative path, one holding a quote or a control character, or one
// that does not fit.
int firewallArguments(const char *programPath, char *out, size_t size);
// The program ("%s\\netsh.exe" of the system folder) and its arguments for this process's own
// executable; 0 when either folder cannot be read or the arguments cannot be built.
int firewallCommand(char *program, size_t programSize, char *arguments, size_t argumentsSize);
// "Avaa palomuuri": starts the elevated netsh on a worker and returns 1; 387 (the prompt is
// still open) while one runs, 388 when it could not be started, 0 when the flag is already set.
// A returned text index is also the bands' outcome.
int firewallRequest(Firewall *f, uint64_t nowNs);
// 1 while the elevated start runs.
int firewallPending(const Firewall *f);
// The background step's collection: once the worker ended, exit code 0 sets the flag, stores
// "firewall.ok" = 1 (when app is given) and gives 389; a refused prompt, a failed start or any
// other exit code gives 388. Logs the outcome. The text index, or 0 while nothing ended.
int firewallPoll(Firewall *f, StateSection *app, uint64_t nowNs);
// Teardown: a finished worker is joined; one still waiting for its prompt is left to the
// process's end.
void firewallFree(Firewall *f);
