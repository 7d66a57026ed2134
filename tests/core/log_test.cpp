/*
 * Writes through the logger into a temporary folder, closes it and reads the file back to check
 * the line format, the level filter, the cleaning of message text and the length limit. The open
 * file and the minimum level are shared by the whole process, so tests close the log before
 * reading and leave the level at LOG_INFO.
 */
#include <gtest/gtest.h>
#include <regex>
#include <string>

#include "core/log.h"
#include "testkit.h"

namespace {
// The log file is opened in text mode, so lines end in CR LF on disk.
std::string logText(const std::string &dir) {
  // Only a CR directly before an LF is dropped; a stray CR from a message would stay and make the
  // comparison fail.
  std::string raw = testReadFile(dir + "/bin/log.txt"), out;
  for (size_t i = 0; i < raw.size(); i++)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out += raw[i];
  return out;
}
int countLines(const std::string &s) {
  // Counts line ends, so a last line without one is not counted.
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}
}  // namespace

TEST(Log, LineFormatAndLevelFilter) {
  std::string dir = testMakeDir("log");
  logOpen(dir.c_str(), LOG_INFO);
  logWrite(LOG_DEBUG, "src/x", 1, "f", "x: dropped");
  logWrite(6, "src/x", 2, "f", "x: level six dropped");
  logWrite(LOG_INFO, "src/catalog", 42, "catalogApply", "catalog: the check failed: %s", "timeout");
  logWrite(LOG_FATAL, "src/x", 7, "g", "x: fatal %d", 5);
  logClose();
  // The text is read after this call, so the count of two below also proves that nothing reached
  // the closed file.
  logWrite(LOG_ERROR, "src/x", 3, "f", "x: after close, stderr only");
  std::string text = logText(dir);
  ASSERT_EQ(countLines(text), 2) << text;
  std::regex line(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] src/catalog:42 catalogApply  "
      "catalog: the check failed: timeout\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[FATAL\\] src/x:7 g  x: fatal 5\n");
  // regex_match must cover the whole text, so an extra line or character fails.
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);  // standard error is not a terminal here
}

TEST(Log, OutsideTextCannotForgeLines) {
  struct Case { std::string text, logged; };
  const Case cases[] = {
      {"Hub\r\n2026-01-01 00:00:00.000 [ERROR] src/x:1 f  forged", "Hub??2026-01-01 00:00:00.000 [ERROR] src/x:1 f  forged"},
      {"a\nb\rc", "a?b?c"},
      {"tab\there, bell\a, escape\x1b[31m, delete\x7f", "tab?here, bell?, escape?[31m, delete?"},
      {"trailing line end\r\n", "trailing line end"},
      {"P\xc3\xa4\xc3\xa4sivu \xe2\x82\xac", "P\xc3\xa4\xc3\xa4sivu \xe2\x82\xac"},  // UTF-8 stays
  };
  for (const Case &c : cases) {
    // logOpen appends, so the count of one line below needs a folder without a log from the case
    // before.
    std::string dir = testMakeDir("log");
    logOpen(dir.c_str(), LOG_INFO);
    logWrite(LOG_WARN, "src/x", 1, "f", "x: %s", c.text.c_str());
    logClose();
    std::string text = logText(dir);
    EXPECT_EQ(countLines(text), 1) << text;
    size_t start = text.find("f  x: ");
    ASSERT_NE(start, std::string::npos) << text;
    // Skips the 6 characters of "f  x: ". Each control byte turns into one '?', so a CR LF inside
    // the text gives two, while a line end at the very end is dropped.
    EXPECT_EQ(text.substr(start + 6), c.logged + "\n");
  }
}

TEST(Log, LongMessageIsCutTo2047Bytes) {
  std::string dir = testMakeDir("log");
  logOpen(dir.c_str(), LOG_INFO);
  std::string msg(3000, 'm');
  logWrite(LOG_WARN, "src/x", 1, "f", "%s", msg.c_str());
  logClose();
  std::string text = logText(dir);
  ASSERT_EQ(countLines(text), 1);
  size_t start = text.find("f  ") + 3;
  // The 1 taken off is the line end. The limit covers the message alone, not the time, level and
  // place before it.
  EXPECT_EQ(text.size() - 1 - start, 2047u);
}

TEST(Log, FolderForms) {
  // With and without a trailing '/', the same file; appending keeps old lines.
  std::string dir = testMakeDir("log");
  logOpen(dir.c_str(), LOG_INFO);
  logWrite(LOG_INFO, "src/x", 1, "f", "x: one");
  // Opened again without a close in between; both lines must end up in the one file.
  logOpen((dir + "/").c_str(), LOG_INFO);
  logWrite(LOG_INFO, "src/x", 2, "f", "x: two");
  logClose();
  std::string text = logText(dir);
  EXPECT_EQ(countLines(text), 2) << text;

  // A folder path of 1,012 bytes opens no file, but the level is still set.
  std::string longDir(1012, 'd');
  logOpen(longDir.c_str(), LOG_WARN);
  EXPECT_EQ(logGetLevel(), LOG_WARN);
  logWrite(LOG_WARN, "src/x", 3, "f", "x: nowhere");
  // A null folder also sets the level.
  logOpen(nullptr, LOG_INFO);
  EXPECT_EQ(logGetLevel(), LOG_INFO);
  logSetLevel(LOG_ERROR);
  EXPECT_EQ(logGetLevel(), LOG_ERROR);
  logSetLevel(LOG_INFO);
}

TEST(Log, BelowZeroMinimumTagsUnknownLevels) {
  std::string dir = testMakeDir("log");
  // With -1 as the minimum, a level of -1 passes the filter and shows the tag for levels without a
  // name.
  logOpen(dir.c_str(), -1);
  logWrite(-1, "src/x", 1, "f", "x: odd");
  logClose();
  logSetLevel(LOG_INFO);
  EXPECT_NE(logText(dir).find("[?????] src/x:1 f  x: odd"), std::string::npos);
}
