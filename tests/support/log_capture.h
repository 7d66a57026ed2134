// Captures the process log into a private file for the life of the object (at `level` and above).
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "testkit.h"

class TestLogCapture {
 public:
  explicit TestLogCapture(int level = LOG_DEBUG) : dir_(testMakeDir("log")) { logOpen(dir_.c_str(), level); }
  ~TestLogCapture() {
    logClose();
    logSetLevel(LOG_INFO);
  }
  // Everything logged so far (the file stays open), lines ending in LF.
  std::string text() const {
    std::string raw = testReadFile(dir_ + "/bin/log.txt"), out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); i++)
      if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out += raw[i];
    return out;
  }
  bool contains(const std::string &part) const { return text().find(part) != std::string::npos; }
  // A mark of what was logged so far; since(mark) is what was logged after it.
  size_t mark() const { return text().size(); }
  std::string since(size_t mark) const {
    std::string t = text();
    return mark < t.size() ? t.substr(mark) : std::string();
  }

 private:
  std::string dir_;
};

// What fn logs (every level); a capture of its own for the call.
template <typename Fn>
std::string testLogged(Fn fn, int level = LOG_TRACE) {
  TestLogCapture capture(level);
  fn();
  return capture.text();
}

// The rest of each line that fn logs after `marker` (its first place in the line), in order.
template <typename Fn>
std::vector<std::string> testLoggedAfter(const std::string &marker, Fn fn, int level = LOG_TRACE) {
  std::string text = testLogged(fn, level);
  std::vector<std::string> out;
  for (size_t at = 0; (at = text.find(marker, at)) != std::string::npos;) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at + marker.size(), end - at - marker.size()));
    at = end;
  }
  return out;
}
