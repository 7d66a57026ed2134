/*
 * Polls a condition between pauses until it holds or the pauses add up to a limit, and takes the
 * last lines off a text.
 */
#include "wait.h"

#include <windows.h>

::testing::AssertionResult testWaitFor(const std::string &what, int ms, const std::function<bool()> &done, int everyMs,
                                       const std::function<void()> &step, const std::function<std::string()> &more) {
  ULONGLONG began = GetTickCount64();
  int every = everyMs > 0 ? everyMs : 1;
  // Adds up the pauses asked for, not clock time, so slow callbacks stretch the wait; the minimum
  // of 1 keeps the loop advancing.
  for (int waited = 0; waited < ms; waited += every) {
    if (step) step();
    if (done()) return ::testing::AssertionSuccess();
    Sleep(every);
  }
  if (done()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failed = ::testing::AssertionFailure();
  failed << "timed out after " << ms << " ms waiting for: " << what;
  ULONGLONG took = GetTickCount64() - began;
  if (took > (ULONGLONG)ms + 1000) failed << " (" << took << " ms on the clock)";
  if (more) failed << "\n" << more();
  return failed;
}

std::string testTail(const std::string &text, int lines) {
  size_t at = text.size();
  // A final newline belongs to the last line: "a\nb\n" with 1 gives "b\n".
  if (at && text[at - 1] == '\n') at--;
  for (int n = 0; n < lines; n++) {
    size_t nl = at ? text.rfind('\n', at - 1) : std::string::npos;
    if (nl == std::string::npos) return text;
    at = nl;
  }
  return text.substr(at + 1);
}
