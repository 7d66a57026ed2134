// The firewall rule: netsh's command line, the outcomes of the elevated start, a second press while
// the prompt is open, the gate, and "firewall.ok" written and read at the next start-up.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/state.h"
#include "launcher/firewall.h"
#include "launcher/ui_texts.h"
#include "launcher_support.h"
#include "log_capture.h"

namespace {

// One second in nanoseconds. The tests pass made-up times, so stamps can be compared exactly.
const uint64_t kS = 1000000000ull;

// A recording elevated start with a scripted outcome; it waits for `release` when one is given.
struct Recorder {
  // The defaults describe a success: the program ran and ended with 0. A test changes only what
  // should go wrong.
  int ran = 1;
  unsigned long exitCode = 0, error = 0;
  HANDLE release = nullptr;
  int calls = 0;
  std::string program, arguments;
  // Static, so that it fits a plain function pointer; the Recorder comes back through the user
  // pointer.
  static int elevate(void *user, const char *program, const char *arguments, unsigned long *exitCode,
                     unsigned long *error) {
    Recorder *r = (Recorder *)user;
    // The wait comes before the count, so calls stays 0 while the prompt is open. Its limit keeps
    // the worker from waiting forever if a test ends early.
    if (r->release) WaitForSingleObject(r->release, 10000);
    r->calls++;
    // Copied into strings, so the test can compare them after the call has returned.
    r->program = program;
    r->arguments = arguments;
    *exitCode = r->exitCode;
    *error = r->error;
    return r->ran;
  }
};

// Routes the elevated start to a Recorder for one scope, so no test raises a real prompt. The
// Recorder is held by pointer and must outlive the scope, so tests declare it first.
struct SeamScope {
  explicit SeamScope(Recorder *r) {
    FirewallSystem s = {Recorder::elevate, r};
    firewallSystemSet(&s);
  }
  ~SeamScope() { firewallSystemSet(nullptr); }
};

// The outcome once the worker ended (polled as the background step does), 0 after 10 s.
int pollUntilDone(Firewall *f, StateSection *app) {
  for (int i = 0; i < 1000; i++) {
    // The time of 7 s differs from the 5 s used for a request, so outcomeNs shows which of the two
    // calls stamped it.
    if (int text = firewallPoll(f, app, 7 * kS)) return text;
    Sleep(10);
  }
  return 0;
}

// The process's store (its folder is fixed for the process) without a stored flag.
StateStore *freshStore() {
  StateStore *store = stateOpen(0);
  // An earlier test or row may have stored 1 in this same folder.
  stateRemove(stateApp(store), "firewall.ok");
  return store;
}

std::string utf8(const wchar_t *wide) {
  char out[2048];
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, sizeof out, nullptr, nullptr);
  return out;
}

TEST(Firewall, ArgumentsQuoteTheProgramAndRefuseWhatCouldBreakOut) {
  const std::string rule = "advfirewall firewall add rule name=\"KVT Morvi\" dir=in action=allow program=\"";
  struct Case { const char *path; const char *quoted; };  // quoted: null when refused
  const Case cases[] = {
      {"C:\\Pelit\\KVT Morvi\\bin\\kvt-morvi.exe", "C:\\Pelit\\KVT Morvi\\bin\\kvt-morvi.exe"},
      {"\\\\palvelin\\jako\\kvt-morvi.exe", "\\\\palvelin\\jako\\kvt-morvi.exe"},
      {"C:\\Käyttäjät\\Äijä\\kvt-morvi.exe", "C:\\Käyttäjät\\Äijä\\kvt-morvi.exe"},
      {"C:\\a\" dir=out action=block \"x.exe", nullptr},  // a quote would end the program's value
      {"C:\\a\r\nx.exe", nullptr},
      {"kvt-morvi.exe", nullptr},  // relative: netsh would resolve it elsewhere
      {"C:kvt-morvi.exe", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    // Starts filled, so a refusal has to empty the buffer itself for the comparison to hold.
    char out[FIREWALL_ARGS_MAX] = "x";
    int ok = firewallArguments(c.path, out, sizeof out);
    EXPECT_EQ(ok, c.quoted != nullptr) << c.path;
    EXPECT_EQ(out, c.quoted ? rule + c.quoted + "\" enable=yes" : std::string()) << c.path;
  }
  char small[60];
  // The fixed text before the path alone takes 76 characters, so no path could fit in 60 bytes.
  EXPECT_EQ(firewallArguments("C:\\Pelit\\kvt-morvi.exe", small, sizeof small), 0);  // never cut
  EXPECT_STREQ(small, "");
}

TEST(Firewall, OutcomesOfTheElevatedStart) {
  struct Case {
    int ran;
    // The exit code counts only when ran is 1 and the error only when it is 0. The three failures
    // share one text for the user, and the log line tells them apart.
    unsigned long exitCode, error;
    int text, open;
    const char *line;
  };
  const Case cases[] = {
      {1, 0, 0, UI_FIREWALL_OPENED, 1, "firewall: the inbound rule for chat and net play was added"},
      {1, 1, 0, UI_FIREWALL_NOT_ADDED, 0, "firewall: netsh ended with exit code 1; the rule was not added"},
      {0, 0, ERROR_CANCELLED, UI_FIREWALL_NOT_ADDED, 0, "firewall: the elevation prompt was refused"},
      {0, 0, ERROR_FILE_NOT_FOUND, UI_FIREWALL_NOT_ADDED, 0, "firewall: netsh could not be started (error 2)"},
  };
  wchar_t system[MAX_PATH], self[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  for (const Case &c : cases) {
    Recorder rec;
    rec.ran = c.ran;
    rec.exitCode = c.exitCode;
    rec.error = c.error;
    SeamScope seam(&rec);
    StateStore *store = freshStore();
    // Capturing starts before the request, because the "asking to run" line is logged before any
    // outcome is known.
    TestLogCapture log;
    Firewall f = {};
    // 1 means that a worker was started, not that the rule exists. The outcome reaches f through
    // the polls that follow.
    ASSERT_EQ(firewallRequest(&f, 5 * kS), 1);
    EXPECT_TRUE(firewallPending(&f));
    EXPECT_EQ(pollUntilDone(&f, stateApp(store)), c.text) << c.line;
    EXPECT_FALSE(firewallPending(&f));
    EXPECT_EQ(f.open, c.open) << c.line;
    EXPECT_EQ(f.outcome, c.text);
    EXPECT_EQ(f.outcomeNs, 7 * kS);
    // A failure stores nothing: the key stays missing and the default of -1 comes back.
    EXPECT_EQ(stateGetInt(stateApp(store), "firewall.ok", -1), c.open ? 1 : -1) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    // netsh from the system folder, this program's own path quoted.
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.program, utf8(system) + "\\netsh.exe");
    EXPECT_EQ(rec.arguments, "advfirewall firewall add rule name=\"KVT Morvi\" dir=in action=allow program=\"" +
                                 utf8(self) + "\" enable=yes");
    EXPECT_TRUE(log.contains("firewall: asking to run " + rec.program + " advfirewall firewall add rule"));
    stateClose(store);
  }
}

TEST(Firewall, ASecondPressWhileThePromptIsOpenStartsNothing) {
  Recorder rec;
  // Manual reset and not signalled: the worker blocks until SetEvent, and the event stays set
  // afterwards.
  rec.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SeamScope seam(&rec);
  Firewall f = {};
  ASSERT_EQ(firewallRequest(&f, 1 * kS), 1);
  // While a request is pending, the return value is the text to show, which also becomes the
  // outcome until the worker's result replaces it.
  EXPECT_EQ(firewallRequest(&f, 2 * kS), UI_FIREWALL_PROMPT_OPEN);
  EXPECT_EQ(f.outcome, UI_FIREWALL_PROMPT_OPEN);
  EXPECT_EQ(firewallPoll(&f, nullptr, 3 * kS), 0);  // still waiting
  EXPECT_TRUE(firewallPending(&f));
  EXPECT_FALSE(f.open);
  SetEvent(rec.release);
  // Without a section the result is kept in f alone.
  EXPECT_EQ(pollUntilDone(&f, nullptr), UI_FIREWALL_OPENED);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_TRUE(f.open);
  // Once open, a press does nothing.
  EXPECT_EQ(firewallRequest(&f, 9 * kS), 0);
  EXPECT_EQ(rec.calls, 1);
  // The worker waits on this handle, so it is closed only after the poll has reported that
  // worker's end.
  CloseHandle(rec.release);
}

TEST(Firewall, TheGateRaisesTheSiteBandOnceWhileTheFlagIsClear) {
  TestLogCapture log;
  Firewall f = {};
  EXPECT_EQ(firewallGate(&f, FIREWALL_SITE_CHAT), 0);
  EXPECT_EQ(firewallGate(&f, FIREWALL_SITE_CHAT), 0);
  // Each site has its own notice, and a repeated refusal leaves it at 1.
  EXPECT_EQ(f.notice[FIREWALL_SITE_CHAT], 1);
  EXPECT_EQ(f.notice[FIREWALL_SITE_ONLINE], 0);
  std::string text = log.text();
  const std::string line = "firewall: the chat send waits for the firewall rule";
  size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  // The search resumes just after the first hit, so finding nothing proves a single line.
  EXPECT_EQ(text.find(line, first + line.size()), std::string::npos) << "logged once";
  f.open = 1;
  EXPECT_EQ(firewallGate(&f, FIREWALL_SITE_ONLINE), 1);
  EXPECT_EQ(f.notice[FIREWALL_SITE_ONLINE], 0);
}

TEST(Firewall, TheStoredFlagIsReadAtTheNextStartUp) {
  struct Case { int stored; int open; };  // stored -1: no key
  // Only exactly 1 opens the gate; 2 is not taken as true.
  const Case cases[] = {{-1, 0}, {0, 0}, {2, 0}, {1, 1}};
  for (const Case &c : cases) {
    StateStore *store = freshStore();
    if (c.stored >= 0) stateSetInt(stateApp(store), "firewall.ok", c.stored);
    // The value is read through a newly opened store, as a real start-up would read it.
    stateClose(store);
    store = stateOpen(0);
    Firewall f = {};
    firewallLoad(&f, stateApp(store));
    EXPECT_EQ(f.open, c.open) << c.stored;
    stateClose(store);
  }
  // A rule added in one run is open in the next.
  Recorder rec;
  SeamScope seam(&rec);
  StateStore *store = freshStore();
  Firewall f = {};
  firewallLoad(&f, stateApp(store));
  ASSERT_FALSE(f.open);
  ASSERT_EQ(firewallRequest(&f, kS), 1);
  ASSERT_EQ(pollUntilDone(&f, stateApp(store)), UI_FIREWALL_OPENED);
  stateClose(store);
  store = stateOpen(0);
  // Zeroed, so an open flag can have come only from the store.
  Firewall next = {};
  firewallLoad(&next, stateApp(store));
  EXPECT_EQ(next.open, 1);
  stateClose(store);
}

}  // namespace
