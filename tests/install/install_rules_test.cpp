// Tables of the installer's rules: start files and aliases, the start check, sound files, folder
// indexes, sizes, the archive pick, action order, member names, dosbox.conf, addresses, failures.
#include <gtest/gtest.h>
#include <windows.h>


#include <map>
#include <string>
#include <vector>

#include "app/zip.h"
#include "core/hash.h"

#include "core/arena.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "install/install.h"
#include "install/install_extract.h"
#include "install/install_finish.h"
#include "install/install_plan.h"
#include "install/install_stream.h"
#include "launcher/launcher.h"
#include "launcher/library.h"
#include "launcher/removal.h"
#include "launcher/ui_texts.h"
#include "log_capture.h"
#include "install/sound.h"
#include "install/startfile.h"
#include "testkit.h"

namespace {

// Each time a '/' or the end of the path is reached, cur holds the prefix before it, and that
// folder is made: "a/b" makes "a", then "a/b". The result of CreateDirectoryA is ignored, so a
// folder that already exists or a drive prefix does not stop the walk.
void makeDirs(const std::string &path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      // An empty prefix comes from a path that starts with '/'; there is no folder to make for it.
      if (!cur.empty()) CreateDirectoryA(cur.c_str(), NULL);
    }
    if (i < path.size()) cur += path[i];
  }
}

// The path must contain a '/', because the part before the last one is taken as the folder to
// create. A bare file name would make a folder of that name.
void put(const std::string &path, const std::string &bytes) {
  size_t slash = path.rfind('/');
  makeDirs(path.substr(0, slash));
  testWriteFile(path, bytes.data(), bytes.size());
}

// ---------------------------------------------------------------- start files

TEST(StartFile, DosNamesAndPrograms) {
  // A DOS name here is one to eight bytes, then optionally a dot and one to three more. A hyphen
  // passes in the name (GAME-1_X.B2) but not in the extension (GAME.B-2). The two answers are
  // independent: ABCDEFGHI.EXE is a program without being a DOS name, and GAME is a DOS name
  // without being a program.
  struct Case {
    const char *name;
    int dos, program;
  } cases[] = {
      {"GAME.EXE", 1, 1},     {"GAME.EXE.", 0, 0},   {"GAME.EXEC", 0, 0},  {"GAME-1_X.B2", 1, 0},
      {"GAME", 1, 0},         {"GAME.", 0, 0},       {".EXE", 0, 1},       {"ABCDEFGHI.EXE", 0, 1},
      {"A.B.EXE", 0, 1},      {"GAME.B-2", 0, 0},    {"setup.bat", 1, 1},  {"setup.bat.txt", 0, 0},
      {"x.com", 1, 1},        {"LongProgramName.exe", 0, 1}, {"exe", 1, 0}, {"G\xc3\x84ME.EXE", 0, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(startFileIsDosName(c.name), c.dos) << c.name;
    EXPECT_EQ(startFileIsProgram(c.name), c.program) << c.name;
  }
}

TEST(StartFile, ResolveCases) {
  std::string g = testMakeDir("start");
  // The content of each file includes its own path, so no two files are equal. An alias made for
  // one of them cannot be taken for a copy of another.
  for (const char *f : {"GAME.EXE", "GAMES/TETRIS.EXE", "Long Folder/GAME.EXE", "LongProgramName.exe",
                        "Game Dir/RUN ME.EXE", "setup.bat.txt", "SUB/Deep Dir/X.BAT", "a.b.exe"})
    put(g + "/" + f, std::string("MZ") + f);
  // A folder that is a DOS name stays in the command (GAMES/TETRIS.EXE). One that is not, such as
  // "Long Folder", moves to subFolder, runInside is set and the command starts at the file name.
  // Aliases count per folder: the root and "Game Dir" both get number 00001. GAME.EXE, a space and
  // 230 bytes make 239, the longest command accepted; 240 is refused. "a.b.exe" with the same tail
  // is 238 bytes, but its twelve-byte alias would bring it to 243.
  struct Case {
    std::string entry;
    int ok;
    const char *command;
    int inside;
    const char *sub;
  } cases[] = {
      {"GAME.EXE", 1, "GAME.EXE", 0, ""},
      {"GAMES/TETRIS.EXE -fast", 1, "GAMES/TETRIS.EXE -fast", 0, ""},
      {"GAMES\\TETRIS.EXE", 1, "GAMES/TETRIS.EXE", 0, ""},
      {"Long Folder/GAME.EXE", 1, "GAME.EXE", 1, "Long Folder"},
      {"LongProgramName.exe", 1, "KVT00001.exe", 0, ""},
      {"Game Dir/RUN ME.EXE -x", 1, "KVT00001.EXE -x", 1, "Game Dir"},
      {"SUB/Deep Dir/X.BAT /q", 1, "X.BAT /q", 1, "SUB/Deep Dir"},
      {"setup.bat.txt", 0, "", 0, ""},
      {"C:GAME.EXE", 0, "", 0, ""},
      {"../GAME.EXE", 0, "", 0, ""},
      {"GAMES/../GAME.EXE", 0, "", 0, ""},
      {"/GAME.EXE", 0, "", 0, ""},
      {"MISSING.EXE", 0, "", 0, ""},
      {"GAMES", 0, "", 0, ""},
      {"GAME.EXE " + std::string(230, 'x'), 1, nullptr, 0, ""},
      {"GAME.EXE " + std::string(231, 'x'), 0, "", 0, ""},
      // The alias makes the command longer than the entry: refused, never cut.
      {"a.b.exe " + std::string(230, 'x'), 0, "", 0, ""},
  };
  for (const Case &c : cases) {
    StartCommand cmd;
    // Filling the struct with a non-zero pattern shows a field that startFileResolve leaves unset;
    // with zeros, a forgotten text would look like a correct empty one.
    memset(&cmd, 0x55, sizeof cmd);
    EXPECT_EQ(startFileResolve(g.c_str(), c.entry.c_str(), &cmd), c.ok) << c.entry;
    // After a refusal the command must be empty text, so a caller that ignores the result has
    // nothing to run. The other fields are not compared then.
    if (!c.ok) {
      EXPECT_STREQ(cmd.command, "") << c.entry;
      continue;
    }
    // A null command in the table stands for a text too long to spell out; the result and the
    // folders are still checked.
    if (c.command) {
      EXPECT_STREQ(cmd.command, c.command) << c.entry;
    }
    EXPECT_EQ(cmd.runInside, c.inside) << c.entry;
    EXPECT_STREQ(cmd.subFolder, c.sub) << c.entry;
    // The working folder follows runInside: the game folder itself, or the game folder plus
    // subFolder when the program has to be started from inside it.
    EXPECT_EQ(std::string(cmd.workdir), c.inside ? g + "/" + c.sub : g) << c.entry;
  }
}

// startFileAlias puts a copy of the file next to the original under the first numbered name that
// is free or already holds the same bytes. Calling it again for an unchanged file therefore adds
// no new copy.
TEST(StartFile, AliasReuseAndCollision) {
  std::string g = testMakeDir("alias");
  put(g + "/LongProgramName.exe", "program bytes");
  put(g + "/Other.exe", "other bytes");
  // The longest alias is twelve characters, as in KVT00001.exe, plus the closing zero.
  char alias[16];
  ASSERT_EQ(startFileAlias(g.c_str(), "LongProgramName.exe", alias), 1);
  EXPECT_STREQ(alias, "KVT00001.exe");
  EXPECT_EQ(testReadFile(g + "/KVT00001.exe"), "program bytes");
  ASSERT_EQ(startFileAlias(g.c_str(), "LongProgramName.exe", alias), 1);
  EXPECT_STREQ(alias, "KVT00001.exe");  // the same content is reused
  ASSERT_EQ(startFileAlias(g.c_str(), "Other.exe", alias), 1);
  EXPECT_STREQ(alias, "KVT00002.exe");  // KVT00001.exe holds other bytes
  // KVT00001.exe and KVT00002.exe are taken by now, but the alias without an extension is a
  // different file name, so the number starts at 00001 again.
  put(g + "/long-data.file", "x");
  ASSERT_EQ(startFileAlias(g.c_str(), "long-data.file", alias), 1);
  EXPECT_STREQ(alias, "KVT00001");  // an extension of four bytes is not kept
}

TEST(StartFile, StartCheck) {
  std::string g = testMakeDir("check");
  put(g + "/SETUP.EXE", "MZ");
  put(g + "/SUB/INST.BAT", "@echo");
  // The file SETUP exists, so the refusal of the command "SETUP" comes from its missing program
  // extension and not from a missing file.
  put(g + "/SETUP", "MZ");
  // Unlike an entry for startFileResolve, a command with a leading space, a quote, a tab, a
  // percent sign, a pipe or a redirection is refused whole. Either slash may separate folders, but
  // a ".." part is refused even where the path would stay inside the game folder, as in "SUB/..".
  struct Case {
    std::string command;
    int ok;
  } cases[] = {
      {"SETUP.EXE /S", 1},         {"SUB/INST.BAT", 1},        {"SUB\\INST.BAT -y", 1},
      {"SETUP.EXE > NUL", 0},      {"C:SETUP.EXE", 0},         {"..\\SETUP.EXE", 0},
      {"SUB/../../SETUP.EXE", 0},  {"SUB/..", 0},              {"SETUP", 0},
      {"", 0},                     {" SETUP.EXE", 0},          {"/SETUP.EXE", 0},
      {"MISSING.EXE", 0},          {"SETUP.EXE a|b", 0},       {"SETUP.EXE %PATH%", 0},
      {"SETUP.EXE \"x\"", 0},      {"SETUP.EXE\t/S", 0},       {std::string(196, 'A') + ".EXE", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(installStartCheck(g.c_str(), c.command.c_str()), c.ok) << c.command;
  }
}

// ---------------------------------------------------------------- sound files

std::string bytes28(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, unsigned char fill = 0) {
  // The layout is five 32-bit numbers in bytes 0 to 19, then eight bytes of fill. A fill other
  // than zero shows whether a rewrite leaves the bytes it has no business with alone.
  std::string s(28, (char)fill);
  uint32_t v[5] = {a, b, c, d, e};
  // The numbers are stored lowest byte first, whatever the host does: 0x220 becomes 20 02 00 00.
  for (int i = 0; i < 5; i++)
    for (int k = 0; k < 4; k++) s[i * 4 + k] = (char)(v[i] >> (8 * k));
  return s;
}

TEST(Sound, FileRewrites) {
  std::string allFF = bytes28(4, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x11);
  std::string at220 = bytes28(4, 1, 0x220, 5, 3, 0x22);
  std::string at230 = bytes28(4, 1, 0x230, 5, 3);
  std::string done220 = at220;
  // Only the five numbers and byte 24 are expected to change. Bytes 20 to 23 and 25 to 27 keep the
  // 0x22 fill, so a rewrite that clears the tail fails.
  done220.replace(0, 20, bytes28(4, 3, 0x220, 7, 1).substr(0, 20));
  done220[24] = 5;
  std::string doneFF = allFF;
  // The block whose last four numbers are all 0xFFFFFFFF gets 3 as its first number, while the one
  // at 0x220 keeps its 4.
  doneFF.replace(0, 20, bytes28(3, 3, 0x220, 7, 1).substr(0, 20));
  doneFF[24] = 5;
  // The length is given because the text contains zero bytes; without it the string would end
  // after the first byte.
  const std::string mse("\x03\x00\x20\x02\x07\x00\x01\x00\x00\x00", 10);
  // SOUND.CFG is recognised by its size, 8 or 28 bytes, and then by its content; seven bytes, the
  // number 0x230 or a first number of 5 leave it alone. In the short form the bytes from the sixth
  // on are carried over, as AB CD shows. MSE.CFG follows another rule: it is filled when empty,
  // whether or not it is the first run, and left alone when it holds anything.
  struct Case {
    const char *name;
    std::string in;
    int firstRun;
    int changed;
    std::string out;
  } cases[] = {
      {"SOUND.CFG", std::string("\x04\x00\x20\x02\x05\x01\x00\x00", 8), 1, 1,
       std::string("\x03\x00\x20\x02\x07\x01\x00\x00", 8)},
      {"sound.cfg", std::string("\x04\x00\x20\x02\x05\x01\xAB\xCD", 8), 1, 1,
       std::string("\x03\x00\x20\x02\x07\x01\xAB\xCD", 8)},
      {"SOUND.CFG", std::string("\x04\x00\x20\x02\x05\x01\x00\x00", 8), 0, 0, ""},  // marker: first run only
      {"SOUND.CFG", std::string("\x04\x00\x30\x02\x05\x01\x00\x00", 8), 1, 0, ""},
      {"SOUND.CFG", std::string("\x04\x00\x20\x02\x05\x01\x00", 7), 1, 0, ""},
      {"SOUND.CFG", at220, 1, 1, done220},
      {"SOUND.CFG", allFF, 1, 1, doneFF},
      {"SOUND.CFG", at230, 1, 0, ""},
      {"SOUND.CFG", bytes28(5, 1, 0x220, 5, 3), 1, 0, ""},
      {"MSE.CFG", "", 0, 1, mse},
      {"MSE.CFG", "x", 1, 0, ""},
      {"OTHER.CFG", "", 1, 0, ""},
  };
  for (const Case &c : cases) {
    // The largest rewritten form is 28 bytes, so soundRewrite needs a buffer of at least that
    // size.
    unsigned char out[28];
    size_t n = 0;
    int got = soundRewrite(c.name, (const unsigned char *)c.in.data(), c.in.size(), c.firstRun, out, &n);
    EXPECT_EQ(got, c.changed) << c.name << " " << c.in.size();
    // The buffer and its length are compared only after a reported change; an unchanged file
    // leaves nothing to write.
    if (got) {
      EXPECT_EQ(std::string((const char *)out, n), c.out) << c.name << " " << c.in.size();
    }
  }
}

TEST(Sound, FolderWalkAndMarker) {
  TestLogCapture log;
  std::string g = testMakeDir("sound");
  put(g + "/SOUND.CFG", std::string("\x04\x00\x20\x02\x05\x01\x00\x00", 8));
  // A .MSE file is what makes the walk write an MSE.CFG into its folder. The other folders have
  // none and get no such file, which is why the total below is three: two SOUND.CFG files and this
  // one.
  put(g + "/DRV/GAME.MSE", "mouse");
  put(g + "/A/B/C/SOUND.CFG", std::string("\x04\x00\x20\x02\x05\x01\x00\x00", 8));
  put(g + "/A/B/C/D/SOUND.CFG", std::string("\x04\x00\x20\x02\x05\x01\x00\x00", 8));
  EXPECT_EQ(soundConfigApply(g.c_str()), 3);
  EXPECT_EQ(testReadFile(g + "/SOUND.CFG"), std::string("\x03\x00\x20\x02\x07\x01\x00\x00", 8));
  EXPECT_EQ(testReadFile(g + "/A/B/C/SOUND.CFG")[0], '\x03');
  EXPECT_EQ(testReadFile(g + "/A/B/C/D/SOUND.CFG")[0], '\x04');  // four levels down: not visited
  EXPECT_EQ(testReadFile(g + "/DRV/MSE.CFG").size(), 10u);
  // The marker in the game folder is what makes the next call a later run, in which SOUND.CFG
  // files are left as they are. A player's own settings therefore survive it.
  EXPECT_EQ(testReadFile(g + "/kvt-sound.done"), "sb2\n");
  EXPECT_TRUE(log.contains("sound: DRV/MSE.CFG was missing and was written for a Sound Blaster"));
  // A second run only looks after MSE.CFG files: an empty one is filled, SOUND.CFG is left.
  put(g + "/SOUND.CFG", std::string("\x04\x00\x20\x02\x05\x01\x00\x00", 8));
  // An empty MSE.CFG counts like a missing one, so the second run reports one change although the
  // restored SOUND.CFG is not touched.
  put(g + "/DRV/MSE.CFG", "");
  EXPECT_EQ(soundConfigApply(g.c_str()), 1);
  EXPECT_EQ(testReadFile(g + "/SOUND.CFG")[0], '\x04');
  EXPECT_TRUE(log.contains("config file(s) changed (missing or empty MSE.CFG check only)"));
  std::string empty = testMakeDir("nosound");
  EXPECT_EQ(soundConfigApply(empty.c_str()), 0);
  bool ok = false;
  // The marker is written even when nothing was changed, but then without text. An empty read
  // alone could also mean a missing file, so its existence is checked separately.
  EXPECT_EQ(testReadFile(empty + "/kvt-sound.done", &ok), "");
  EXPECT_TRUE(testFileExists(empty + "/kvt-sound.done"));
}

// ---------------------------------------------------------------- folder indexes

int64_t stamp(int y, int mo, int d, int h, int mi) { return ((((int64_t)y * 13 + mo) * 32 + d) * 24 + h) * 60 + mi; }

TEST(FolderIndex, RowsDatesAndSizes) {
  // A stamp or size of 0 means that the index gave none for this row.
  struct Row {
    const char *name;
    int64_t stamp;
    uint64_t size;
  };
  // Parent and folder links, queries, absolute addresses and names with a slash, an encoded slash,
  // a backslash, a '#' or ".." give no row. A leading "./" is dropped, while "%20" stays encoded
  // in the name. An unknown month such as "Foo" counts as month 0 and the row is kept, so it sorts
  // before the dated rows of that year. In the table form the exact 3127 of data-order is taken
  // rather than the rounded "3 KiB".
  struct Case {
    const char *text;
    std::vector<Row> rows;
  } cases[] = {
      {"<a href=\"../\">../</a>\n<a href=\"GAME.ZIP\">GAME.ZIP</a>   01-Jan-2001 10:30  1.5M\n"
       "<a href=\"game2.zip\">game2.zip</a> 02-jan-2001 11:00  1.5m\n<a href=\"z.zip\">z.zip</a> 03-Foo-2001 00:00 0K\n",
       {{"GAME.ZIP", stamp(2001, 1, 1, 10, 30), 1572864}, {"game2.zip", stamp(2001, 1, 2, 11, 0), 1},
        {"z.zip", stamp(2001, 0, 3, 0, 0), 0}}},
      {"<a href=\"./file.zip\">f</a><a href=\"?C=N;O=D\">n</a><a href=\"sub/\">sub/</a>"
       "<a href=\"http://x/y.zip\">y</a><a href=\"/abs.zip\">a</a><a href=\"a/b.zip\">b</a>"
       "<a href=\"a%2Fb.zip\">c</a><a href=\"x#y.zip\">d</a><a href=\"..zip\">e</a><a href=\"a\\b.zip\">g</a>",
       {{"file.zip", 0, 0}}},
      // Table form: data-order and datetime attributes; a data-order of the next link is not taken.
      {"<tr><td><a href=\"./k%20v.zip\">k v.zip</a></td><td data-order=\"3127\">3 KiB</td>"
       "<td><time datetime=\"2003-02-02T09:05:00Z\"></time></td></tr>"
       "<tr><td><a href=\"b.zip\">b.zip</a></td></tr><tr><td><a href=\"c.zip\">c</a></td><td data-order=\"77\"></td></tr>",
       {{"k%20v.zip", stamp(2003, 2, 2, 9, 5), 3127}, {"b.zip", 0, 0}, {"c.zip", 0, 77}}},
      {"<a href=\"x.zip no closing quote", {}},
      {"<a href=\"x.zip\">x.zip", {{"x.zip", 0, 0}}},
      {"", {}},
  };
  for (const Case &c : cases) {
    FolderIndexEntry rows[INSTALL_INDEX_ROWS_MAX];
    int n = installFolderParse(c.text, rows, INSTALL_INDEX_ROWS_MAX);
    // The count has to match before the loop, because the loop reads the expected rows by the same
    // index.
    ASSERT_EQ(n, (int)c.rows.size()) << c.text;
    for (int i = 0; i < n; i++) {
      EXPECT_STREQ(rows[i].name, c.rows[i].name) << c.text;
      EXPECT_EQ(rows[i].stamp, c.rows[i].stamp) << c.rows[i].name;
      EXPECT_EQ(rows[i].size, c.rows[i].size) << c.rows[i].name;
    }
  }
  // Seventy links are more than the caller's array holds. The parser stops at the limit it is
  // given and returns 64, and the links after that are dropped without an error.
  std::string many;
  for (int i = 0; i < 70; i++) many += "<a href=\"f" + std::to_string(i) + ".zip\">x</a>\n";
  FolderIndexEntry rows[INSTALL_INDEX_ROWS_MAX];
  EXPECT_EQ(installFolderParse(many.c_str(), rows, INSTALL_INDEX_ROWS_MAX), 64);
}

TEST(FolderIndex, SizeTexts) {
  // The units are powers of 1024 and their letter must be a capital: "1.5M" is 1.5 * 1048576 =
  // 1572864, but "1.5m" is cut to 1. Text that is no plain decimal number gives 0, and so does a
  // value too large for 64 bits: 17200000000G passes 2^64, while 15000000000G is still below it.
  struct Case {
    const char *text;
    uint64_t bytes;
  } cases[] = {
      {"1.5M", 1572864},     {"1.5m", 1},           {"0K", 0},           {" \t2G", 2147483648ull},
      {"300", 300},          {"300K", 307200},      {".5K", 512},        {"abc", 0},
      {"-5", 0},             {"", 0},               {"1e400", 0},        {"1e30G", 0},
      {"nan", 0},            {"inf", 0},            {"0x10", 0},         {"18446744073709551615", 0},
      {"17200000000G", 0},   {"15000000000G", 16106127360000000000ull},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(installSizeParse(c.text), c.bytes) << c.text;
  }
}

TEST(FolderIndex, ArchivePick) {
  // The other fields start as zero, so the pick can depend on the name and the stamp alone.
  auto row = [](const char *name, int64_t s) {
    FolderIndexEntry r = {};
    strcpy(r.name, name);
    r.stamp = s;
    return r;
  };
  // The kind is decided before the age: zip, then rar, then exe, with upper and lower case alike.
  // That is why old.ZIP wins over a newer rar. Within a kind the later stamp wins, and of equal
  // stamps the first row. Archives of other kinds give INSTALL_FOLDER_FORMAT, which tells a folder
  // with an unsupported archive from one with no archive at all.
  struct Case {
    std::vector<FolderIndexEntry> rows;
    const char *picked;
    int code;
  } cases[] = {
      {{row("GAME.ZIP", stamp(2001, 1, 1, 0, 0)), row("game2.zip", stamp(2001, 1, 2, 0, 0))}, "game2.zip", 0},
      {{row("first.zip", 5), row("second.zip", 5)}, "first.zip", 0},
      {{row("setup.exe", 9), row("data.rar", 1)}, "data.rar", 0},
      {{row("setup.EXE", 1), row("readme.txt", 9)}, "setup.EXE", 0},
      {{row("new.rar", 9), row("old.ZIP", 1)}, "old.ZIP", 0},
      {{row("a.7z", 1), row("b.arj", 1), row("c.LZH", 1), row("d.lha", 1)}, nullptr, INSTALL_FOLDER_FORMAT},
      {{row("notes.txt", 1)}, nullptr, INSTALL_FOLDER_EMPTY},
      {{}, nullptr, INSTALL_FOLDER_EMPTY},
  };
  for (const Case &c : cases) {
    int32_t code = 0;
    const FolderIndexEntry *p = installArchivePick(c.rows.data(), (int)c.rows.size(), &code);
    if (c.picked) {
      ASSERT_TRUE(p);
      EXPECT_STREQ(p->name, c.picked);
    } else {
      // The code is meaningful only when no row was picked, so it is compared in this branch
      // alone.
      EXPECT_TRUE(p == nullptr);
      EXPECT_EQ(code, c.code);
    }
  }
}

// ---------------------------------------------------------------- actions

FileEntry entry(int kind, const char *name, int order, const char *version = "1.0", int mandatory = 1) {
  // The kind decides what the builder makes of an entry: 0 is a start file, 1 and 2 become
  // actions, and 3 is left out.
  FileEntry e = {};
  e.kind = kind;
  e.name = name;
  e.order = order;
  e.version = version;
  e.mandatory = mandatory;
  // The texts a test does not care about are set to empty text, so the builder has a valid string
  // in each of them.
  e.label = e.arguments = e.workdir = e.mount = e.installer = e.runtime = e.cpu_cycles = e.cpu_cycles_protected = "";
  return e;
}

// A job with the actions that installActionsBuild makes of the entries for the year and version
// "1.0"; the caller frees it.
InstallJob *actionsOf(const std::vector<FileEntry> &entries, int year) {
  GameFiles f = {};
  // The list borrows the vector's storage, so the entries have to stay in place while the actions
  // are built. The cast is there because GameFiles holds a pointer that is not const.
  f.entries = const_cast<FileEntry *>(entries.data());
  f.count = (int)entries.size();
  // The job starts as all zeros, so an empty error text, no actions and no start entry are the
  // state before the builder runs.
  InstallJob *job = (InstallJob *)calloc(1, sizeof(InstallJob));
  installActionsBuild(job, year, &f, "1.0");
  return job;
}

TEST(Actions, OrderAndLimits) {
  // Actions run by rising order, not in the order of the list: A.EXE is listed last but has order
  // 0 and comes first. Several entries may share order 0. An error leaves the job without any
  // action, so half a plan cannot run. Entries of another version, optional ones and those of kind
  // 3 drop out without an error.
  struct Case {
    std::vector<FileEntry> entries;
    std::vector<std::string> order;
    const char *error;
  } cases[] = {
      {{entry(1, "later.exe", 2), entry(2, "b.exe", 0), entry(1, "A.EXE", 0)}, {"A.EXE", "b.exe", "later.exe"},
       nullptr},
      {{entry(1, "later.exe", 2), entry(2, "b.exe", 1), entry(1, "A.EXE", 1)}, {}, "Two mandatory actions share order 1"},
      {{entry(1, "x.exe", 0), entry(2, "y.exe", 0), entry(1, "p.exe", 3), entry(1, "q.exe", 3)},
       {"x.exe", "y.exe", "p.exe", "q.exe"}, nullptr},
      {{entry(1, "p.exe", 3), entry(1, "q.exe", 3)}, {}, "Two mandatory actions share order 3"},
      {{entry(1, "p.exe", -1), entry(1, "q.exe", -1)}, {}, "The version has more than 16 mandatory actions"},
      {{entry(1, "other.exe", 1, "2.0"), entry(1, "optional.exe", 1, "1.0", 0), entry(3, "editor.exe", 1)}, {}, nullptr},
  };
  for (const Case &c : cases) {
    InstallJob *job = actionsOf(c.entries, 1994);
    EXPECT_EQ(job->year, 1994);
    EXPECT_STREQ(job->actionError, c.error ? c.error : "");
    // The count must match before the names are compared, because both lists are read by the same
    // index.
    ASSERT_EQ(job->actionCount, (int)c.order.size());
    for (size_t i = 0; i < c.order.size(); i++) {
      EXPECT_EQ(job->actions[i].name, c.order[i]);
    }
    // runtimeLines is a block of its own that belongs to the job, so it is released before the
    // job; free accepts a null pointer.
    free(job->runtimeLines);
    free(job);
  }
  std::vector<FileEntry> many;
  static char names[17][16];
  // Seventeen names are one more than the limit. Their orders run from 1 to 17 without a repeat,
  // so the error cannot come from a shared order.
  for (int i = 0; i < 17; i++) {
    snprintf(names[i], sizeof names[i], "S%02d.EXE", i);
    many.push_back(entry(1, names[i], i + 1));
  }
  // A valid start file is added to show that the error also leaves the job without a start entry.
  many.push_back(entry(0, "GAME.EXE", 0));
  InstallJob *job = actionsOf(many, 1994);
  EXPECT_STREQ(job->actionError, "The version has more than 16 mandatory actions");
  EXPECT_EQ(job->actionCount, 0);
  EXPECT_EQ(job->hasStartEntry, 0);
  free(job);
}

TEST(Actions, StartEntryAndFirstRunLines) {
  // The start entry is the one with the lowest order: FIRST.EXE with 1 beats SECOND.EXE with 2.
  // ALSO1.EXE has order 1 as well but is listed later and loses.
  std::vector<FileEntry> e = {entry(0, "SECOND.EXE", 2), entry(0, "FIRST.EXE", 1), entry(0, "ALSO1.EXE", 1),
                              entry(2, "SETUP.EXE", 1), entry(2, "SOUND.EXE", 2)};
  // The indexes follow the list above: 1 is FIRST.EXE, 3 is SETUP.EXE and 4 is SOUND.EXE. Cycles
  // and memory size are set on the winning entry alone, so finding them in the job shows that they
  // come from the same entry as the name.
  e[1].cpu_cycles = "fixed 3000";
  e[1].memsize = 8;
  e[3].firstRun = 1;
  e[4].firstRun = 1;
  InstallJob *job = actionsOf(e, 1990);
  EXPECT_STREQ(job->startEntry, "FIRST.EXE");
  EXPECT_STREQ(job->cycles, "fixed 3000");
  EXPECT_EQ(job->memsize, 8);
  EXPECT_EQ(job->hasStartEntry, 1);
  ASSERT_EQ(job->actionCount, 2);
  // The first name fills the lines but for 9 bytes: the second does not fit and is dropped.
  memset(job->firstRunLines, 'x', sizeof job->firstRunLines - 11);
  // The text is now 11 shorter than the buffer, which leaves room for ten characters and the
  // closing zero. A newline and the nine letters of SETUP.EXE are exactly ten.
  job->firstRunLines[sizeof job->firstRunLines - 11] = 0;
  // installActionDone handles the action at the cursor and then moves on, so the first call
  // concerns SETUP.EXE and the second SOUND.EXE.
  job->actionCursor = 0;
  job->hasStartEntry = 0;  // no start check: the folder is not there
  DownloadList list = {};
  installActionDone(&list, job);
  // One byte less than the buffer is the longest text it can hold, so the line fitted to the last
  // byte.
  EXPECT_EQ(strlen(job->firstRunLines), sizeof job->firstRunLines - 1);
  std::string lines = job->firstRunLines;
  EXPECT_EQ(lines.substr(lines.size() - 10), "\nSETUP.EXE");
  installActionDone(&list, job);
  EXPECT_EQ(lines, job->firstRunLines);  // SOUND.EXE does not fit
  // A first-run line that does not fit is no failure: the second action was the last one, and the
  // job is still completed.
  EXPECT_EQ(job->state, INSTALL_DONE);
  free(job);
}

// ---------------------------------------------------------------- unpack rules

TEST(Unpack, MemberNames) {
  // Two dots make a name unsafe only as a whole path part, so "a..b/c" and "..x" pass while "a/.."
  // does not. A colon is refused at any place, not just after a drive letter, and an empty name or
  // one with a control byte is refused too.
  struct Case {
    const char *name;
    int unsafe;
  } cases[] = {
      {"GAME/DATA.DAT", 0}, {"a..b/c", 0},  {"..x", 0},   {"", 1},      {"/x", 1},     {"C:x", 1},
      {"a/b:c", 1},         {"..", 1},      {"../x", 1},  {"a/..", 1},  {"a/../b", 1}, {"a\x01", 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(installMemberUnsafe(c.name), c.unsafe) << c.name;
  }
}

TEST(Unpack, DosboxConf) {
  const std::string T = kInstallDosboxTemplate;
  // A section runs from its header to the next line that is a header, and its lines go with it.
  // The header matches in any letter case and with blanks around it, but "[autoexec2]" is another
  // section and "[autoexec" without its bracket is plain text. If only blank text remains, the
  // template is put after it, so DOSBox does not get a file without settings.
  struct Case {
    const char *in;
    std::string out;
  } cases[] = {
      {"[autoexec]\nmount c .\n[cpu]\ncore = normal\n", "[cpu]\ncore = normal\n"},
      {"[autoexec]\nmount c .\n", T},
      {"\n \r\n\t\n", "\n \r\n\t\n" + T},
      {"[cpu]\r\ncycles = max\r\n  [AUTOEXEC]  \r\nx\r\n[autoexec2]\r\ny", "[cpu]\r\ncycles = max\r\n[autoexec2]\r\ny"},
      {"[sdl]\n[autoexec\nstill\n[autoexec]\ngone\n[mixerx]\nkept", "[sdl]\n[autoexec\nstill\n[mixerx]\nkept"},
      {"[dosbox]\nmemsize = 32", "[dosbox]\nmemsize = 32"},
  };
  for (const Case &c : cases) {
    std::string g = testMakeDir("conf");
    put(g + "/dosbox.conf", c.in);
    EXPECT_EQ(installDosboxConf(g.c_str()), 1);
    EXPECT_EQ(testReadFile(g + "/dosbox.conf"), c.out) << c.in;
    // The temporary file next to the target must be gone once the new content is in place.
    EXPECT_FALSE(testFileExists(g + "/dosbox.conf.tmp"));
  }
  // A game folder without a dosbox.conf gets the template as its whole file.
  std::string g = testMakeDir("conf");
  EXPECT_EQ(installDosboxConf(g.c_str()), 1);
  EXPECT_EQ(testReadFile(g + "/dosbox.conf"), T);
  // The fixed size makes a change of the template show up here, since the comparisons above use
  // the template itself and would follow the change.
  EXPECT_EQ(T.size(), 208u);
}

// A job unpacked by the worker on this thread.
struct Unpacked {
  int ok;
  int code;
  std::string detail, folder;
};

// A job for the worker under a fresh data root (the worker marks the folder in its "library");
// root must outlive the job.
InstallJob *unpackJob(const char *tag, const std::string &fileName, std::string &root, Unpacked &u) {
  // All zeros also means that the job has id 0, which is the number in the name of its mark,
  // library/0.incomplete.
  InstallJob *job = (InstallJob *)calloc(1, sizeof(InstallJob));
  root = testMakeDir(tag);
  CreateDirectoryA((root + "/library").c_str(), NULL);
  // The job keeps a pointer into root, so root must have its final value first; assigning to it
  // later could leave the pointer dangling.
  job->dataDir = root.c_str();
  u.folder = root + "/game";
  snprintf(job->gameFolder, sizeof job->gameFolder, "%s", u.folder.c_str());
  // The manifest lies beside the game folder and not in it, so it is not one of the files it
  // lists.
  snprintf(job->manifestPath, sizeof job->manifestPath, "%s.manifest", u.folder.c_str());
  snprintf(job->fileName, sizeof job->fileName, "%s", fileName.c_str());
  return job;
}

void unpackResult(InstallJob *job, Unpacked &u) {
  // The worker has to report its end before the results are read; the main program uses the flag
  // for the same purpose across threads.
  EXPECT_EQ(job->workerDone, 1);
  u.ok = job->unpackOk;
  u.code = job->code;
  // The detail is copied out before the job is released. The caller must not use the job after
  // this call.
  u.detail = job->detail;
  free(job);
}

Unpacked unpack(const std::string &fileName, const std::string &data, int windows = 0) {
  Unpacked u;
  std::string root;
  InstallJob *job = unpackJob("unpack", fileName, root, u);
  // The archive bytes still belong to the caller's string. They stay valid because installExtract
  // runs to its end on this thread, and just the job itself is freed afterwards.
  job->data = (unsigned char *)data.data();
  job->dataSize = data.size();
  job->windows = windows;
  installExtract(job);
  unpackResult(job, u);
  return u;
}

TEST(Unpack, DosArchivesAndPlainFiles) {
  const std::string long300(300, 'L');
  std::string letters = "x";  // a cut at 150 bytes falls inside the 75th "ä"
  for (int i = 0; i < 150; i++) letters += "\xC3\xA4";
  // The codes tell the cases apart: 18 is an archive that cannot be used, 19 a member name that is
  // refused and 20 an unsafe name of a plain file. A lone "../" folder entry is skipped, but
  // "../x" ends the unpacking, with A.TXT already on disk. A path of 150 + 1 + 148 = 299 bytes is
  // accepted and one of 300 is not.
  struct Case {
    const char *fileName;
    std::vector<std::pair<std::string, std::string>> members;  // a null-like "\x01dir" marks a folder
    int ok, code;
    std::string detail;
    std::vector<std::string> written;
  } cases[] = {
      {"game.zip", {{"GAME\\DATA.DAT", "d"}, {"EMPTY/", ""}, {"../", ""}, {"README", "r"}}, 1, 0, "",
       {"GAME/DATA.DAT", "README", "dosbox.conf"}},
      {"GAME.ZIP", {{"A.TXT", "a"}, {"../x", "x"}, {"B.TXT", "b"}}, 0, 19, "../x", {"A.TXT"}},
      {"game.zip", {{"C:x", "x"}}, 0, 19, "C:x", {}},
      {"game.zip", {{std::string(150, 'N') + "/" + std::string(148, 'M'), "n"}}, 1, 0, "",
       {std::string(150, 'N') + "/" + std::string(148, 'M')}},
      {"game.zip", {{long300, "n"}}, 0, 19, long300.substr(0, 150), {}},
      {"game.zip", {{letters, "n"}}, 0, 19, letters.substr(0, 149), {}},
  };
  for (const Case &c : cases) {
    std::vector<TestZipMember> m;
    for (const auto &p : c.members) m.push_back({p.first, p.second});
    Unpacked u = unpack(c.fileName, testZipStored(m));
    EXPECT_EQ(u.ok, c.ok) << c.members[0].first;
    EXPECT_EQ(u.code, c.code) << c.members[0].first;
    EXPECT_EQ(u.detail, c.detail);
    for (const auto &w : c.written) {
      EXPECT_TRUE(testFileExists(u.folder + "/" + w)) << w;
    }
    // (The 299-byte member makes a path past MAX_PATH, which the manifest walk cannot open.)
    if (c.ok && c.members[0].first.size() < 100) {
      EXPECT_TRUE(testFileExists(u.folder + ".manifest"));
    }
  }
  // 20,001 members or more: the archive is refused whole.
  std::vector<TestZipMember> many;
  // The loop includes the limit itself, so the archive has one member more than allowed.
  for (int i = 0; i <= INSTALL_ZIP_MEMBERS_MAX; i++) many.push_back({"F" + std::to_string(i), ""});
  Unpacked crowded = unpack("many.zip", testZipStored(many));
  EXPECT_EQ(crowded.code, 18);
  EXPECT_EQ(crowded.detail, "many.zip");
  // No first member on disk shows that the count is checked before anything is written.
  EXPECT_FALSE(testFileExists(crowded.folder + "/F0"));
  // Not an archive at all: zip refused with 18; any other name is one plain file.
  Unpacked bad = unpack("broken.zip", "not a zip");
  EXPECT_EQ(bad.code, 18);
  EXPECT_EQ(bad.detail, "broken.zip");
  EXPECT_EQ(unpack("broken.rar", "not a rar").code, 18);
  Unpacked plain = unpack("game.exe", "MZ plain");
  EXPECT_EQ(plain.ok, 1);
  EXPECT_EQ(testReadFile(plain.folder + "/game.exe"), "MZ plain");
  // The colon makes the name unsafe. As the file is no archive, the code is 20 and not the 19 of a
  // bad member.
  Unpacked unsafe = unpack("x:y.exe", "MZ");
  EXPECT_EQ(unsafe.code, 20);
  // A Windows job writes the plain file in the same way but gets no dosbox.conf, since it does not
  // run in DOSBox.
  Unpacked win = unpack("setup.exe", "MZ setup", 1);
  EXPECT_EQ(win.ok, 1);
  EXPECT_EQ(testReadFile(win.folder + "/setup.exe"), "MZ setup");
  EXPECT_FALSE(testFileExists(win.folder + "/dosbox.conf"));
  Unpacked winBad = unpack("a/b.exe", "MZ", 1);
  EXPECT_EQ(winBad.code, 19);
  EXPECT_EQ(winBad.detail, "unsafe file name a/b.exe");
}

// ---------------------------------------------------------------- unpacked while it arrives

// The same job as unpack, its archive handed to a stream in pieces of `piece` bytes while the
// worker runs; the first `feed` bytes arrive, then the stream ends with endCode.
Unpacked unpackStreamed(const std::string &fileName, const std::string &data, size_t piece, size_t feed,
                        int32_t endCode = 0, const std::string &sha256 = "") {
  Unpacked u;
  std::string root;
  InstallJob *job = unpackJob("stream", fileName, root, u);
  snprintf(job->sha256, sizeof job->sha256, "%s", sha256.c_str());
  // The second argument asks the stream for a digest, and it is set only when there is one to
  // compare with.
  job->stream = installStreamOpen(data.size(), !sha256.empty());
  EXPECT_TRUE(job->stream != nullptr);
  if (!job->stream) {
    free(job);
    return u;
  }
  // The worker starts before the first byte is handed over, so it has to wait for data and can
  // meet a member that is still incomplete.
  Thread *worker = threadStart("install unpack", installExtract, job);
  EXPECT_TRUE(worker != nullptr);
  // The last piece is cut to what is left: with a feed of 200 and pieces of 997 there is one call
  // with 200 bytes.
  for (size_t at = 0; at < feed; at += piece)
    installStreamSink(job->stream, (const unsigned char *)data.data() + at, std::min(piece, feed - at));
  // The end must be announced before the join, also after a failed download. The worker waits for
  // either more bytes or this call, and the join waits for the worker.
  installStreamEnd(job->stream, endCode, endCode ? "the download failed" : "");
  threadJoin(worker);
  // The worker reads from the stream until it returns, so the stream may be freed only after the
  // join.
  installStreamFree(job->stream);
  unpackResult(job, u);
  // The mark says that a folder is incomplete. It may remain together with the folder, but a mark
  // alone would point at nothing.
  EXPECT_FALSE(testFileExists(root + "/library/0.incomplete") && !testFileExists(u.folder)) << "a mark without a folder";
  return u;
}

// Every file under folder (relative path with '/', its bytes).
void listTree(const std::string &folder, const std::string &prefix, std::map<std::string, std::string> &out) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "/*").c_str(), &fd);
  // A folder that does not exist gives an empty map, so two failed installs without a folder
  // compare as equal.
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = fd.cFileName;
    // Windows lists the folder itself and its parent among the entries; following them would make
    // the recursion endless.
    if (name == "." || name == "..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Folders are entered with a closing '/' and no content, so an empty folder that one path
      // creates and the other does not is a difference too.
      out[prefix + name + "/"] = "";
      listTree(folder + "/" + name, prefix + name + "/", out);
    } else {
      out[prefix + name] = testReadFile(folder + "/" + name);
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

uint32_t zipLe(const std::string &z, size_t at, int bytes) {
  uint32_t v = 0;
  // Numbers in a zip are stored lowest byte first, so the loop starts at the highest byte and
  // shifts down. The cast to unsigned keeps a byte of 0x80 or more from turning the sum negative.
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | (unsigned char)z[at + i];
  return v;
}
void zipSet(std::string &z, size_t at, int bytes, uint32_t v) {
  // The lowest byte goes first: 1234 is 0x04D2 and is written as D2 04 00 00 for four bytes.
  for (int i = 0; i < bytes; i++) z[at + i] = (char)(v >> (8 * i));
}
// Offset of central directory entry i of a built zip.
size_t zipCentral(const std::string &z, int i) {
  // The end record takes the last 22 bytes as long as the archive has no comment, and its field at
  // offset 16 holds the start of the central directory.
  size_t at = zipLe(z, z.size() - 22 + 16, 4);
  // An entry is 46 fixed bytes followed by its name, extra field and comment, whose lengths are at
  // offsets 28, 30 and 32. Each step jumps over one whole entry.
  for (; i > 0; i--) at += 46 + zipLe(z, at + 28, 2) + zipLe(z, at + 30, 2) + zipLe(z, at + 32, 2);
  return at;
}
// A raw deflate stream of one stored block.
std::string deflateStored(const std::string &data) {
  // The first byte marks the last block, of the stored type. Then come the length and its
  // complement, two bytes each: "r" becomes 01 01 00 FE FF 72. The length has 16 bits, so the data
  // may be at most 65535 bytes.
  std::string out = "\x01";
  size_t n = data.size();
  out += (char)(n & 255);
  out += (char)(n >> 8);
  out += (char)(~n & 255);
  out += (char)((~n >> 8) & 255);
  return out + data;
}

// Members are written as their bytes arrive; what ends on disk is what the whole-archive path
// writes, also where the local headers disagree with the central directory.
TEST(UnpackStream, WritesWhatTheWholeArchiveWrites) {
  // Seventy thousand bytes span a great many small pieces, so the member must be written over many
  // rounds.
  const std::string big(70000, 'x');
  struct Case {
    const char *name;
    std::string zip;
    int ok;
    std::vector<std::string> present, absent;
  };
  std::vector<Case> cases;
  // README carries a deflate stream as its third value, so one archive mixes stored and compressed
  // members. "DATA\\LEVEL.DAT" also has to end up in the folder that the entry "DATA/" made.
  cases.push_back({"plain", testZipStored({{"GAME.EXE", "MZ"}, {"DATA/", ""}, {"DATA\\LEVEL.DAT", big},
                                          {"README", "r", deflateStored("r")}}),
                   1, {"GAME.EXE", "DATA/LEVEL.DAT", "README", "dosbox.conf"}, {}});
  cases.push_back({"empty", testZipStored({}), 1, {"dosbox.conf"}, {}});
  cases.push_back({"a member climbing out", testZipStored({{"A.TXT", "a"}, {"../x", "x"}, {"B.TXT", "b"}}), 0,
                   {"A.TXT"}, {"B.TXT"}});
  {
    std::string z = testZipStored({{"A.TXT", "a"}, {"B.TXT", "b"}});
    // A local header has 30 fixed bytes before the name. The new name has the same length, so no
    // offset in the archive moves.
    z.replace(30, 5, "Z.TXT");  // the local header names another file
    cases.push_back({"local name differs", z, 1, {"A.TXT", "B.TXT"}, {"Z.TXT"}});
  }
  {
    std::string z = testZipStored({{"AB/X", "x"}});
    // The unsafe name stands only in the local header, which arrives first. The directory's name
    // decides in the end, so the install succeeds and nothing lands outside the folder.
    z.replace(30, 4, "../X");
    cases.push_back({"local name unsafe", z, 1, {"AB/X"}, {"X"}});
  }
  {
    std::string z = testZipStored({{"A.TXT", "aaaa"}, {"B.TXT", "bbbb"}});
    // Offset 42 of a directory entry is the position of its local header. With 0, B.TXT claims the
    // bytes that already belong to A.TXT, and the unpacking ends there.
    zipSet(z, zipCentral(z, 1) + 42, 4, 0);  // both entries on the first member's bytes
    cases.push_back({"overlapping members", z, 0, {"A.TXT"}, {"B.TXT"}});
  }
  {
    std::string z = testZipStored({{"EVIL.EXE", "evil"}, {"GOOD.EXE", "good"}});
    // Both positions are read before the end record is changed, because zipCentral finds its
    // entries through that record.
    size_t second = zipCentral(z, 1), end = z.size() - 22;
    // The end record now counts one entry, at offsets 8 and 10, and its directory starts at the
    // second one. The bytes of EVIL.EXE still arrive first in the stream, so whatever was written
    // of it must be gone at the end.
    zipSet(z, end + 8, 2, 1);
    zipSet(z, end + 10, 2, 1);
    zipSet(z, end + 12, 4, (uint32_t)(end - second));
    zipSet(z, end + 16, 4, (uint32_t)second);
    cases.push_back({"a local member the directory leaves out", z, 1, {"GOOD.EXE"}, {"EVIL.EXE"}});
  }
  {
    std::string z = testZipStored({{"A.TXT", "aaaa"}, {"B.TXT", "b"}});
    // The two claimed bytes "aa" match the false CRC, so the local header looks right by itself.
    // The directory still says four bytes, and the file must hold all four.
    zipSet(z, 18, 4, 2);  // the local header claims two bytes, with their CRC
    zipSet(z, 22, 4, 2);
    zipSet(z, 14, 4, crc32Compute("aa", 2));
    cases.push_back({"local sizes differ", z, 1, {"A.TXT", "B.TXT"}, {}});
  }
  {
    std::string z = testZipStored({{"A.TXT", "a"}});
    // The false CRC is set in the local header and in the directory, so the two agree and the
    // failure comes from the content itself.
    zipSet(z, 14, 4, 1234);
    zipSet(z, zipCentral(z, 0) + 16, 4, 1234);
    cases.push_back({"wrong CRC", z, 0, {}, {"A.TXT"}});
  }
  {
    std::string z = testZipStored({{"BOMB.DAT", "b", deflateStored("b")}});
    // The stated unpacked size is one byte over the limit in both headers, while the real data is
    // a single byte. The refusal therefore rests on the stated size and comes before a file is
    // created.
    zipSet(z, 22, 4, (uint32_t)ZIP_MEMBER_LIMIT + 1);
    zipSet(z, zipCentral(z, 0) + 24, 4, (uint32_t)ZIP_MEMBER_LIMIT + 1);
    cases.push_back({"declares too much", z, 0, {}, {"BOMB.DAT"}});
  }
  {
    std::string z = testZipStored({{"A.TXT", "a"}, {"B.TXT", "b"}});
    // Bit 3 of the flags at offset 6 says that the sizes follow the data.
    zipSet(z, 6, 2, 8);  // sizes in a data descriptor: the stream leaves it to the directory
    cases.push_back({"data descriptor flag", z, 1, {"A.TXT", "B.TXT"}, {}});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Unpacked whole = unpack("game.zip", c.zip);
    // Unpacking the whole archive in memory gives the reference; the streamed runs are compared
    // with it and not with a list written by hand.
    std::map<std::string, std::string> expected;
    listTree(whole.folder, "", expected);
    EXPECT_EQ(whole.ok, c.ok);
    for (const auto &f : c.present) EXPECT_TRUE(expected.count(f)) << f;
    for (const auto &f : c.absent) EXPECT_FALSE(expected.count(f)) << f;
    // One byte at a time splits each header and name, seven bytes put the borders at shifting
    // places, and the full size hands over all of it at once.
    for (size_t piece : {(size_t)1, (size_t)7, c.zip.size()}) {
      SCOPED_TRACE(piece);
      Unpacked streamed = unpackStreamed("game.zip", c.zip, piece, c.zip.size());
      EXPECT_EQ(streamed.ok, whole.ok);
      EXPECT_EQ(streamed.code, whole.code);
      EXPECT_EQ(streamed.detail, whole.detail);
      std::map<std::string, std::string> got;
      listTree(streamed.folder, "", got);
      EXPECT_EQ(got, expected);
      // The manifests are compared as well, because a later removal judges by them which files
      // were changed. After a failure both reads give empty text.
      EXPECT_EQ(testReadFile(streamed.folder + ".manifest"), testReadFile(whole.folder + ".manifest"));
    }
  }
}

// A download that fails, is cancelled or differs from its digest leaves nothing behind.
TEST(UnpackStream, FailedDownloadsRemoveWhatWasWritten) {
  const std::string zip = testZipStored({{"GAME.EXE", "MZ game"}, {"DATA/BIG.DAT", std::string(50000, 'b')}});
  // A digest is 32 bytes, hence 64 hex digits and the closing zero.
  char right[65];
  unsigned char digest[32];
  Sha256Ctx ctx;
  sha256Init(&ctx);
  sha256Update(&ctx, zip.data(), zip.size());
  sha256Final(&ctx, digest);
  sha256Hex(digest, right);
  const std::string wrong(64, '0');
  const std::string early = "received " + std::to_string(zip.size() - 1) + " of " + std::to_string(zip.size()) + " bytes";
  // The end code of the download goes before any check of the content: with all bytes there and a
  // right digest, a lost connection is still a failure. A stream that ends without an error code
  // is checked for its length as well, and the detail then tells how many bytes came. At 200 bytes
  // GAME.EXE is complete and DATA/BIG.DAT is not, so a finished file has to be removed too.
  struct Case {
    const char *name;
    size_t feed;
    int32_t endCode;
    std::string sha;
    int ok, code;
    const char *detail;
  } cases[] = {
      {"whole, digest right", zip.size(), 0, right, 1, 0, ""},
      {"cut half-way", zip.size() / 2, INSTALL_DOWNLOAD_FAILED, "", 0, INSTALL_DOWNLOAD_FAILED, "the download failed"},
      {"cancelled after the first member", 200, INSTALL_CANCELLED, right, 0, INSTALL_CANCELLED, "the download failed"},
      {"connection lost at the end", zip.size(), INSTALL_NO_CONNECTION, right, 0, INSTALL_NO_CONNECTION,
       "the download failed"},
      {"digest differs", zip.size(), 0, wrong, 0, INSTALL_FILE_CHANGED, "game.zip"},
      {"ended as whole before its last byte", zip.size() - 1, 0, "", 0, INSTALL_DOWNLOAD_FAILED, early.c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestLogCapture log;
    Unpacked u = unpackStreamed("game.zip", zip, 997, c.feed, c.endCode, c.sha);
    EXPECT_EQ(u.ok, c.ok);
    EXPECT_EQ(u.code, c.code);
    EXPECT_EQ(u.detail, c.detail);
    EXPECT_EQ(testFileExists(u.folder + "/GAME.EXE"), c.ok == 1);
    if (!c.ok) EXPECT_FALSE(testFileExists(u.folder));
    // The log names both digests only when they differ; in the other rows the same line must be
    // absent.
    EXPECT_EQ(log.contains(std::string("game.zip has sha256 ") + right + ", the website lists " + wrong),
              c.code == INSTALL_FILE_CHANGED);
  }
  // A folder that cannot be marked as incomplete is never written: the worker ends at once,
  // before any byte has arrived, and the failure skips the mirror.
  Unpacked u;
  std::string root;
  InstallJob *job = unpackJob("stream", "game.zip", root, u);
  // A file takes the place of the library folder, so the mark cannot be created under it.
  RemoveDirectoryA((root + "/library").c_str());
  testWriteText(root + "/library", "not a folder");
  job->stream = installStreamOpen(zip.size(), 0);
  ASSERT_TRUE(job->stream != nullptr);
  Thread *worker = threadStart("install unpack", installExtract, job);
  ASSERT_TRUE(worker != nullptr);
  // No byte is fed and the stream is not ended, so this join returns only because the worker gives
  // up before it waits for data.
  threadJoin(worker);
  installStreamFree(job->stream);
  // The flag is read before unpackResult, which frees the job.
  EXPECT_EQ(job->clearFailed, 1);
  unpackResult(job, u);
  EXPECT_EQ(u.ok, 0);
  EXPECT_EQ(u.code, INSTALL_WRITE);
  EXPECT_EQ(u.detail, "the install could not be marked as incomplete");
  EXPECT_FALSE(testFileExists(u.folder));
}

// ---------------------------------------------------------------- addresses and failures

class InstallAddresses : public ::testing::Test {
 protected:
  // endpointsLoad takes just a folder and changes the addresses that the whole program uses, so
  // each test of this class starts by loading its own.
  void SetUp() override {
    std::string dir = testMakeDir("endpoints");
    testWriteText(dir + "/endpoints.txt",
                  "file_server = \"https://files.test/KVT/\"\nfile_mirror = \"https://mirror.test/KVT/\"\n");
    ASSERT_EQ(endpointsLoad(dir.c_str()), 1);
  }
  // Loading from a folder without endpoints.txt takes the test addresses out again; otherwise
  // tests that run later would still see them.
  void TearDown() override { endpointsLoad(testMakeDir("none").c_str()); }
};

TEST_F(InstallAddresses, FoldersMirrorsAndTheServerRule) {
  // The folder address gets a closing '/' if it has none, and the preference swaps the two
  // servers. An address on another server has no mirror and ignores the preference. The base
  // counts with its closing '/', so "KVTX" is not taken for a folder under "KVT".
  struct Case {
    const char *download;
    int prefer;
    const char *folder, *mirror;
  } cases[] = {
      {"https://files.test/KVT/DOS/GAME", 0, "https://files.test/KVT/DOS/GAME/", "https://mirror.test/KVT/DOS/GAME/"},
      {"https://files.test/KVT/DOS/GAME/", 1, "https://mirror.test/KVT/DOS/GAME/", "https://files.test/KVT/DOS/GAME/"},
      {"https://elsewhere.test/KVT/GAME", 1, "https://elsewhere.test/KVT/GAME/", ""},
      {"https://files.test/KVTX/GAME", 0, "https://files.test/KVTX/GAME/", ""},
  };
  for (const Case &c : cases) {
    char folder[400], mirror[400];
    installUrls(c.download, c.prefer, folder, mirror);
    EXPECT_STREQ(folder, c.folder) << c.download;
    EXPECT_STREQ(mirror, c.mirror) << c.download;
  }
  // Sharing the server's base is not enough: a ".." part could lead out of it and a query is not a
  // plain path, so both are refused.
  struct Server {
    const char *url;
    int on;
  } servers[] = {
      {"https://files.test/KVT/DOS/G/", 1}, {"https://mirror.test/KVT/DOS/G/x.zip", 1},
      {"https://elsewhere.test/KVT/DOS/G/", 0}, {"https://files.test/KVT/../secret/", 0},
      {"https://files.test/KVT/DOS/G/?x=1", 0}, {"https://files.test/KVTDOS/", 0},
  };
  for (const Server &s : servers) {
    EXPECT_EQ(installOnFileServer(s.url), s.on) << s.url;
  }
}

TEST(InstallFailures, KeysFirstCodeAndCancel) {
  // Code 0 has an empty key, and a number without a key of its own, such as 26 or -1, reads as
  // "failed" rather than as no failure.
  struct Key {
    int code;
    const char *key;
    int ui;
  } keys[] = {
      {0, "", UI_FAIL_OTHER},         {1, "cancelled", UI_FAIL_CANCELLED},
      {3, "no-game", UI_NO_START_FOR_VERSION}, {16, "file-changed", UI_FAIL_FILE_CHANGED},
      {26, "failed", UI_FAIL_OTHER}, {27, "too-large", UI_FAIL_TOO_LARGE}, {28, "failed", UI_FAIL_OTHER},
      {-1, "failed", UI_FAIL_OTHER}};
  for (const Key &k : keys) {
    EXPECT_STREQ(installFailKey(k.code), k.key) << k.code;
    EXPECT_EQ(installFailUiIndex(k.code), k.ui) << k.code;
  }
  TestLogCapture log;
  InstallJob *job = (InstallJob *)calloc(1, sizeof(InstallJob));
  strcpy(job->title, "Peli");
  // When the mirror answers that the folder is missing, code 8, the failure of the first server
  // says more and is shown: 13 stays 13. Without a first code, away from the mirror or with
  // another code, the new failure is shown.
  struct Fail {
    int onMirror, firstCode, code, shown;
  } fails[] = {{1, 13, 8, 13}, {1, 0, 8, 8}, {0, 13, 8, 8}, {1, 13, 9, 9}};
  for (const Fail &f : fails) {
    job->onMirror = f.onMirror;
    job->firstCode = f.firstCode;
    installFail(job, f.code, "HTTP 404");
    EXPECT_EQ(job->code, f.shown);
    EXPECT_EQ(job->state, INSTALL_FAILED);
  }
  EXPECT_TRUE(log.contains("install: Peli: folder-missing: HTTP 404"));
  // Cancel acts in states 0 to 2 and 5, and in 4 while nothing of the job runs; in state 5 the
  // stop hook only for this job's program.
  struct Stops {
    int n = 0;
  } stops;
  PlayHooks hooks = {};
  hooks.context = &stops;
  // The hook is a plain function pointer, so the lambda captures nothing and finds its counter
  // through the context pointer.
  hooks.playHookStop = [](void *c) { ((Stops *)c)->n++; };
  DownloadList list = {};
  list.hooks = &hooks;
  // A second job stands for a program that belongs to someone else; cancelling the first one must
  // not stop it.
  InstallJob other = {};
  struct Cancel {
    int state, running, owner, result, stopCalls;
  } cancels[] = {{0, 0, 0, 1, 0}, {2, 0, 0, 1, 0}, {3, 0, 0, 0, 0}, {4, 0, 0, 1, 0}, {4, 1, 0, 0, 0},
                 {5, 1, 1, 1, 1}, {5, 1, 0, 1, 0}, {5, 0, 0, 1, 0}, {6, 0, 0, 0, 0}, {7, 0, 0, 0, 0}};
  for (const Cancel &c : cancels) {
    // Clearing the job each time removes the code of the previous row, so INSTALL_CANCELLED below
    // can only come from this call.
    memset(job, 0, sizeof *job);
    job->state = c.state;
    job->actionRunning = c.running;
    list.hookJob = c.owner ? job : &other;
    stops.n = 0;
    EXPECT_EQ(installCancel(&list, job), c.result) << c.state;
    EXPECT_EQ(stops.n, c.stopCalls) << c.state << " " << c.owner;
    if (c.result) {
      EXPECT_EQ(job->code, INSTALL_CANCELLED);
    }
    // A job that owned the hook gives it up when its cancel is accepted. In all other rows the
    // owner stays as it was, also when the running program belongs to the other job.
    EXPECT_TRUE(list.hookJob == (c.owner && c.result ? nullptr : c.owner ? job : &other)) << c.state;
  }
  free(job);
}

}  // namespace

namespace {

TEST(InstallLauncher, OpenPumpAndStop) {
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  strcpy(l->library.dataDir, "C:/data");
  strcpy(l->sync.cacheFolder, "C:/data/cache");
  l->prefs.values.parallel = 3;
  l->prefs.values.preferMirror = 1;
  // The list keeps the address of these hooks and no copy, so they have to outlive it; the stop
  // below comes before they go out of scope.
  PlayHooks hooks = {};
  DownloadList *list = installDownloadsOpen(l, &hooks);
  ASSERT_TRUE(list);
  EXPECT_TRUE(l->downloads == list);
  EXPECT_STREQ(list->dataDir, "C:/data");
  EXPECT_STREQ(list->cacheFolder, "C:/data/cache");
  EXPECT_TRUE(list->library == &l->library);
  EXPECT_TRUE(list->hooks == &hooks);
  // The preferences reach the list with the pump and not just when it is opened, so a change in
  // the settings takes effect while the program runs.
  installLauncherPump(l);
  EXPECT_EQ(list->parallel, 3);
  EXPECT_EQ(list->preferMirror, 1);
  installLauncherStop(l);
  EXPECT_TRUE(l->downloads == nullptr);
  installLauncherStop(l);  // a second stop is harmless
  // After the stop there is no list, and the pump must accept that.
  installLauncherPump(l);
  free(l);
}

}  // namespace

namespace {

// installFinish of a Windows job checks its start file at the path the member writer used.
TEST(InstallFinishWindows, StartFileUsesTheWritersPath) {
  std::string data = testMakeDir("finish");
  CreateDirectoryA((data + "/library").c_str(), NULL);
  std::string game = data + "/games/7";
  put(game + "/Bin/run_me.exe", "MZ");
  Library *lib = (Library *)calloc(1, sizeof(Library));
  strcpy(lib->dataDir, data.c_str());
  DownloadList list = {};
  list.library = lib;
  // The writer replaces characters that Windows does not allow, so "Bin\\run:me.exe" from the
  // entry lies on disk as Bin/run_me.exe. Looking for the entry's own text would fail although the
  // file is there.
  struct Case {
    const char *entry;
    int state, code;
  } cases[] = {{"Bin\\run:me.exe", INSTALL_DONE, 0}, {"Bin/run_me.exe", INSTALL_DONE, 0},
               {"Bin/missing.exe", INSTALL_FAILED, INSTALL_NO_START}};
  for (const Case &c : cases) {
    InstallJob *job = (InstallJob *)calloc(1, sizeof(InstallJob));
    // The id ties the parts together: it is the name of the game folder and of the manifest, and
    // the key under which the library finds the game.
    job->id = 7;
    job->windows = 1;
    job->hasStartEntry = 1;
    strcpy(job->title, "Ikkunapeli");
    strcpy(job->gameFolder, game.c_str());
    snprintf(job->manifestPath, sizeof job->manifestPath, "%s/library/7.manifest", data.c_str());
    strcpy(job->startEntry, c.entry);
    installFinish(&list, job);
    EXPECT_EQ(job->state, c.state) << c.entry;
    EXPECT_EQ(job->code, c.code) << c.entry;
    if (c.state == INSTALL_DONE) {
      EXPECT_TRUE(testFileExists(data + "/library/7.manifest"));
      // The game must be found before its field is read, as libraryFind gives a null pointer for
      // an unknown id.
      ASSERT_TRUE(libraryFind(lib, 7));
      EXPECT_EQ(libraryFind(lib, 7)->windows, 1);
    }
    free(job);
  }
  // libraryFree releases what the library holds; the struct itself came from calloc and needs its
  // own free.
  libraryFree(lib);
  free(lib);
}

}  // namespace

namespace {

// Kept files of a game folder against its manifest, as removal and a reinstall use them.
TEST(KeepChanged, ManifestComparison) {
  std::string data = testMakeDir("keep");
  std::string game = data + "/games/5", manifest = data + "/5.manifest";
  put(game + "/GAME.EXE", "MZ");
  put(game + "/DATA/LEVEL.DAT", "level");
  // The manifest records the files as they are at this moment, so it has to be written before the
  // changes below.
  ASSERT_EQ(libraryManifestWrite(game.c_str(), manifest.c_str()), 1);
  char kept[1200];
  EXPECT_EQ(removalKeepChanged(data.c_str(), 5, game.c_str(), manifest.c_str(), kept, sizeof kept), 0);
  EXPECT_FALSE(testFileExists(kept));  // nothing changed: no dated folder
  put(game + "/DATA/LEVEL.DAT", "LEVEL");  // same size, other bytes
  put(game + "/SAVE.SAV", "new");
  // Two files count: the one whose bytes differ and the one the manifest does not know. GAME.EXE
  // is unchanged and can be installed again, so it is not kept.
  EXPECT_EQ(removalKeepChanged(data.c_str(), 5, game.c_str(), manifest.c_str(), kept, sizeof kept), 2);
  EXPECT_EQ(testReadFile(std::string(kept) + "/DATA/LEVEL.DAT"), "LEVEL");
  EXPECT_EQ(testReadFile(std::string(kept) + "/SAVE.SAV"), "new");
  EXPECT_FALSE(testFileExists(std::string(kept) + "/GAME.EXE"));
  // The kept files go to a folder under saves with the game's id, apart from the game folder that
  // is about to be removed.
  EXPECT_EQ(std::string(kept).rfind(data + "/saves/5/", 0), 0u);
  // Without a manifest the whole folder is kept.
  std::string none = data + "/none.manifest";
  // Without a manifest nothing can be shown to be unchanged, so all three files are kept. They are
  // still in the game folder after the earlier call, which means that keeping copies them and does
  // not move them.
  EXPECT_EQ(removalKeepChanged(data.c_str(), 5, game.c_str(), none.c_str(), kept, sizeof kept), 3);
  EXPECT_EQ(testReadFile(std::string(kept) + "/GAME.EXE"), "MZ");
}

}  // namespace
