// Game page documents and trailer addresses: programs are never opened, watch pages only for
// valid video ids.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/platform_win32.h"
#include "pages/docpage.h"
#include "pages/gallery.h"
#include "pages/nav.h"
#include "log_capture.h"
#include "page_record.h"
#include "testkit.h"

namespace {

// The shell sees Windows separators; compare with '/' turned into '\'.
std::string windowsPath(std::string s) {
  for (char &c : s)
    if (c == '/') c = '\\';
  return s;
}

TEST(DocumentIsProgram, Table) {
  // An empty head tests the name alone: the last extension decides, in upper or lower case, so
  // exe.txt is no program. A head of MZ or the ELF mark makes programs of MANUAL.TXT and README,
  // while a lone M is too short to match. The ELF literal is split because \x would otherwise take
  // the E as another hex digit.
  struct Case {
    const char *name, *head;
    int program;
  } cases[] = {
      {"GAME.EXE", "", 1},      {"setup.bat", "", 1},  {"RUN.CMD", "", 1},     {"START.COM", "", 1},
      {"PELI.PIF", "", 1},      {"x.scr", "", 1},      {"Ohje.lnk", "", 1},    {"a.js", "", 1},
      {"a.VBS", "", 1},         {"a.hta", "", 1},      {"paketti.msi", "", 1}, {"MANUAL.TXT", "MZ\x90", 1},
      {"README", "\x7F" "ELF", 1}, {"MANUAL.TXT", "Ohje", 0}, {"FILE_ID.DIZ", "", 0}, {"exe.txt", "", 0},
      {"kuva.jpg", "M", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(documentIsProgram(c.name, (const unsigned char *)c.head, strlen(c.head)), c.program) << c.name;
  EXPECT_EQ(documentIsProgram(nullptr, nullptr, 0), 0);
}

TEST(DocumentOpenOutside, ProgramsOpenTheirFolderOnly) {
  std::string dir = testMakeDir("docs");
  ASSERT_TRUE(testWriteText(dir + "/MANUAL.TXT", "Ohjekirja\r\n"));
  ASSERT_TRUE(testWriteText(dir + "/MANUAL.EXE", "MZ program"));
  // The length is given because the bytes end in a zero, which a plain C string would drop.
  ASSERT_TRUE(testWriteText(dir + "/OHJE.DOC", std::string("MZ\x90\x00", 4)));  // executable bytes
  ShellStandIn shell;
  TestLogCapture log;
  // A result of 1 means the document itself was opened, 2 that its folder was opened instead.
  // OHJE.DOC gets 2 from its MZ bytes, not from its extension.
  EXPECT_EQ(documentOpenOutside((dir + "/MANUAL.TXT").c_str()), 1);
  EXPECT_EQ(documentOpenOutside((dir + "/MANUAL.EXE").c_str()), 2);
  EXPECT_EQ(documentOpenOutside((dir + "/OHJE.DOC").c_str()), 2);
  ASSERT_EQ(g_shell.size(), 3u);
  EXPECT_EQ(g_shell[0], windowsPath(dir + "/MANUAL.TXT"));
  EXPECT_EQ(g_shell[1], windowsPath(dir));
  EXPECT_EQ(g_shell[2], windowsPath(dir));
  EXPECT_TRUE(log.contains("documents: " + dir + "/MANUAL.EXE is a program and is not opened"));
  EXPECT_TRUE(log.contains("documents: " + dir + "/OHJE.DOC is a program and is not opened"));
}

TEST(DocumentDetailText, Table) {
  // For a listed document the file name appears when a label other than the name stands beside it,
  // and the size when it is known. For one outside the list the name stays even if the label
  // repeats it, and 2048 bytes show as 2 kt although known is 0. A size of 0 is left out. Sizes
  // round up to whole 1024s, so 4097 gives 5 kt.
  struct Case {
    const char *name, *label, *language;
    uint64_t size;
    int known, inList;
    const char *text;
  } cases[] = {
      {"MANUAL.TXT", "Ohjekirja", "fi", 4096, 1, 1, "MANUAL.TXT, suomi, 4 kt"},
      {"MANUAL.TXT", "manual.txt", "", 4096, 1, 1, "4 kt"},  // the same name once only
      {"MANUAL.TXT", "", "EN", 0, 0, 1, "englanti"},
      {"MANUAL.TXT", "Ohjekirja", "", 2048, 0, 1, "MANUAL.TXT"},
      {"MANUAL.TXT", "manual.txt", "sv", 2048, 0, 0, "MANUAL.TXT, ruotsi, 2 kt"},
      {"MANUAL.TXT", "", "", 0, 1, 0, "MANUAL.TXT"},
      {"LUEMINUT.TXT", "", "", 300, 1, 0, "LUEMINUT.TXT, 1 kt"},  // under 1 KB rounds up
      {"LUEMINUT.TXT", "", "", 4097, 1, 0, "LUEMINUT.TXT, 5 kt"},
  };
  for (const Case &c : cases) {
    char out[320];
    documentDetailText(c.name, c.label, c.language, c.size, c.known, c.inList, out);
    EXPECT_STREQ(out, c.text) << c.name << " / " << c.label;
  }
  // The name is 2 + 318 = 320 bytes, one more than out can hold beside its terminating zero, so
  // the text has to be cut while its two-byte first letter stays in front.
  std::string longLabel(400, 'x'), longName = "\xC3\xA4" + std::string(318, 'a');
  char out[320];
  documentDetailText(longName.c_str(), longLabel.c_str(), "fi", 1024, 1, 1, out);
  EXPECT_LE(strlen(out), 319u);
  EXPECT_EQ(out[0], '\xC3');
}

TEST(Trailer, WatchAndThumbnailAddresses) {
  char out[400];
  EXPECT_EQ(galleryWatchUrl("Kv7MrvDemo1", out, sizeof out), 1);
  EXPECT_NE(strstr(out, "?v=Kv7MrvDemo1"), nullptr);
  EXPECT_EQ(strncmp(out, "https://", 8), 0);
  // The last three ids have the right length of 11 and fail on their characters instead. Before
  // the loop out held a good address, so the empty string shows that a refusal clears it.
  for (const char *bad : {"", "short", "Kv7MrvDemo12", "Kv7Mrv&emo1", "Kv7Mrv/emo1", "../../etc/x"}) {
    EXPECT_EQ(galleryWatchUrl(bad, out, sizeof out), 0) << bad;
    EXPECT_STREQ(out, "");
  }
  EXPECT_EQ(galleryWatchUrl(nullptr, out, sizeof out), 0);
  const char *names[] = {"/vi/Kv7MrvDemo1/mqdefault.jpg", "/vi/Kv7MrvDemo1/hqdefault.jpg",
                         "/vi/Kv7MrvDemo1/default.jpg"};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(galleryThumbUrl("Kv7MrvDemo1", i, out, sizeof out), 1);
    EXPECT_NE(strstr(out, names[i]), nullptr) << out;
  }
  EXPECT_EQ(galleryThumbUrl("Kv7MrvDemo1", 3, out, sizeof out), 0);
  EXPECT_EQ(galleryThumbUrl("bad id", 0, out, sizeof out), 0);
  EXPECT_EQ(galleryWatchUrl("Kv7MrvDemo1", out, 10), 0);  // does not fit
}

TEST(Trailer, BrowserFallbackOnlyForAValidId) {
  ShellStandIn shell;
  // Both refused ids are 11 characters long, so the spaces and the quote are what stop them before
  // the shell is reached.
  EXPECT_EQ(galleryTrailerFallback("bad id here"), 0);
  EXPECT_EQ(galleryTrailerFallback("Kv7Mrv\"emo1"), 0);
  EXPECT_TRUE(g_shell.empty());
  EXPECT_EQ(galleryTrailerFallback("Kv7MrvDemo1"), 1);
  ASSERT_EQ(g_shell.size(), 1u);
  EXPECT_NE(g_shell[0].find("?v=Kv7MrvDemo1"), std::string::npos);
}

// Documents and the trailer's watch page leave through the pages' open seam, never past it.
TEST(OpenSeam, DocumentsAndTrailerFallbackUseIt) {
  std::string dir = testMakeDir("seam");
  ASSERT_TRUE(testWriteText(dir + "/MANUAL.TXT", "Ohjekirja\r\n"));
  ASSERT_TRUE(testWriteText(dir + "/GAME.EXE", "MZ program"));
  ShellStandIn shell;
  NavOpenHooks open = {recordOpen, recordOpen, recordOpen};
  navSetOpenHooks(&open);
  g_opened.clear();
  EXPECT_EQ(documentOpenOutside((dir + "/MANUAL.TXT").c_str()), 1);
  EXPECT_EQ(documentOpenOutside((dir + "/GAME.EXE").c_str()), 2);
  EXPECT_EQ(galleryTrailerFallback("Kv7MrvDemo1"), 1);
  // The hooks stay in force across calls, so they are removed before the local struct goes out of
  // scope and before later tests open anything.
  navSetOpenHooks(nullptr);
  EXPECT_TRUE(g_shell.empty());
  ASSERT_EQ(g_opened.size(), 3u);
  // The hook receives the path with its '/' as passed in, while the shell saw backslashes, so
  // windowsPath is not needed here.
  EXPECT_EQ(g_opened[0], dir + "/MANUAL.TXT");
  EXPECT_EQ(g_opened[1], dir);
  EXPECT_NE(g_opened[2].find("?v=Kv7MrvDemo1"), std::string::npos) << g_opened[2];
}

}  // namespace
