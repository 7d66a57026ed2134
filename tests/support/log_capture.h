// Captures the process log into a private file for the life of the object.
#pragma once
#include <string>

#include "core/log.h"
#include "testkit.h"

class TestLogCapture {
 public:
  TestLogCapture() : dir_(testMakeDir("log")) { logOpen(dir_.c_str(), LOG_DEBUG); }
  ~TestLogCapture() {
    logClose();
    logSetLevel(LOG_INFO);
  }
  std::string text() const { return testReadFile(dir_ + "/bin/log.txt"); }
  bool contains(const std::string &part) const { return text().find(part) != std::string::npos; }

 private:
  std::string dir_;
};
