// The start plan as a table: the game's record, its library entry, the file lists, a chosen
// command and a folder of names in, the plan out (what starts, with which command or arguments,
// what is said and logged). Nothing is started and no folder is read.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "launcher/catalog.h"
#include "launcher/files_list.h"
#include "launcher/library.h"
#include "launcher/ui_texts.h"
#include "runner/start_plan.h"

namespace {

// The id the record, the library entry and this game's own lists share. Rows use 99 for a list of
// another game and 0 for no list.
constexpr int32_t kGame = 7;

// One row of a file list in short form. List copies these pointers, not the text, into FileEntry,
// so the strings must outlive the list; the rows use literals.
struct Listed {
  const char *version, *name, *arguments;
  int32_t platform;            // 0 DOS, 1 Windows
  const char *workdir, *mount, *runtime;
  int32_t order;
};

// A folder of names under "G" (a name with a leading '>' is reached only from inside its folder:
// the resolved start runs in it), the guess's answer and the game's own list.
struct Folder {
  std::set<std::string> files;
  std::set<std::string> inside;
  std::string guess;
  // Null when no list of the game's own could be made; otherwise it points into a List that must
  // outlive this folder.
  const GameFiles *own;
  // Counted by fake_list, so a row can check that the own list is asked for once, or not at all
  // when the page list will do.
  int ownAsked;
};

// Matches the command against known names instead of cutting it at a space, so a name may hold
// spaces. "Long Dir/GAME.EXE -y", listed in `inside`, gives the subfolder "Long Dir", the workdir
// "G/Long Dir" and the command "GAME.EXE -y". A name in `files` wins over one in `inside`; with no
// match the result is 0 and `out` is left untouched.
int fake_resolve(void *user, const char *folder, const char *command, StartCommand *out) {
  Folder *f = (Folder *)user;
  std::string cmd = command;
  for (const std::set<std::string> *set : {&f->files, &f->inside})
    for (const std::string &name : *set) {
      // The added space makes the match end at a whole name: GAME.EXE matches "GAME.EXE -x" but
      // not "GAME.EXE2". rfind from position 0 tests only the beginning.
      if (cmd != name && cmd.rfind(name + " ", 0) != 0) continue;
      // Clears runInside and subFolder too, which the branch for plain files does not set.
      memset(out, 0, sizeof *out);
      // Keeps the space in front of the arguments, so name and arguments are joined again below
      // without a separator.
      std::string args = cmd.substr(name.size());
      // Names in `inside` need a slash: without one, the whole name would become both the
      // subfolder and the program.
      size_t slash = name.rfind('/');
      if (set == &f->inside) {
        out->runInside = 1;
        snprintf(out->subFolder, sizeof out->subFolder, "%s", name.substr(0, slash).c_str());
        snprintf(out->workdir, sizeof out->workdir, "%s/%s", folder, out->subFolder);
        snprintf(out->command, sizeof out->command, "%s%s", name.substr(slash + 1).c_str(), args.c_str());
      } else {
        snprintf(out->workdir, sizeof out->workdir, "%s", folder);
        snprintf(out->command, sizeof out->command, "%s%s", name.c_str(), args.c_str());
      }
      return 1;
    }
  return 0;
}
// Ignores the folder and the other text it is given; an empty answer means that nothing was found
// to start.
void fake_guess(void *user, const char *, const char *, char out[240]) {
  snprintf(out, 240, "%s", ((Folder *)user)->guess.c_str());
}
// Joins folder and program and looks the result up relative to "G". The program ends at the first
// space, while the folder may hold spaces: "G/Long Dir" with "GAME.EXE -y" looks up "Long
// Dir/GAME.EXE". Unlike fake_exists it accepts names from both sets.
int fake_check(void *user, const char *folder, const char *command) {
  Folder *f = (Folder *)user;
  std::string cmd = command, program = cmd.substr(0, cmd.find(' '));
  std::string path = std::string(folder) + "/" + program;
  if (path.rfind("G/", 0) != 0) return 0;
  std::string rel = path.substr(2);
  return f->files.count(rel) || f->inside.count(rel);
}
// Takes a whole path without arguments and knows only `files`, so a name in `inside` does not
// exist by its plain path.
int fake_exists(void *user, const char *path) {
  std::string p = path;
  return p.rfind("G/", 0) == 0 && ((Folder *)user)->files.count(p.substr(2));
}
const GameFiles *fake_list(void *user) {
  Folder *f = (Folder *)user;
  f->ownAsked++;
  return f->own;
}

// A ready list of the game (or of another game) holding the entries.
struct List {
  std::vector<FileEntry> entries;
  GameFiles files;
  List(int32_t gameId, const std::vector<Listed> &listed) {
    for (const Listed &l : listed) {
      FileEntry e = {};
      e.kind = FILE_KIND_GAME;
      e.version = l.version;
      e.name = l.name;
      e.arguments = l.arguments;
      e.platform = l.platform;
      e.workdir = l.workdir;
      e.mount = l.mount;
      e.runtime = l.runtime;
      e.order = l.order;
      // A non-zero mark: the plan shows 32 when it took its settings from an entry and 0 when it
      // had none.
      e.memsize = 32;
      entries.push_back(e);
    }
    memset(&files, 0, sizeof files);
    files.gameId = gameId;
    // Id 0 stands for no list at all, so its state is not ready.
    files.state = gameId ? FILES_READY : FILES_NONE;
    // Taken only after the last push_back, since a growing vector moves its entries and would
    // leave this pointer dangling.
    files.entries = entries.data();
    files.count = (int32_t)entries.size();
  }
};

// One row: the input first, then the plan expected from it. A field left out keeps its default,
// and designated initializers must follow the order of declaration here.
struct Case {
  const char *what = "";
  // the game
  int installed = 0, builtIn = 0, windows = 0;
  int32_t listFor = 0;             // the page list's game: kGame, another, or 0 for none
  std::vector<Listed> listed = {};
  const char *command = nullptr;
  // Handed to the plan as it is and expected back in a Windows plan. Without a game entry, an
  // ordinary DOS start falls back to the prompt, but a shared one starts nothing.
  int32_t share = 0;
  std::vector<std::string> files = {}, inside = {};
  const char *guess = nullptr;
  int ownList = 0;                 // 1: the game's own list holds `own`; 0: none could be made
  std::vector<Listed> own = {};
  // the plan
  int kind = START_PLAN_NONE;
  int say = -1;                    // -1: nothing said
  const char *dosCommand = nullptr;  // null: no start-up lines
  const char *cFolder = nullptr;   // null: the game folder is C:
  std::vector<std::string> wineArgs = {};
  int win16 = 0;
  // Searched for as a part of the last logged line; the first line must also begin with "play:
  // Kaivos: ".
  const char *log = nullptr;       // a warning the plan gives, or null for none
  int ownAsked = 0;
};

const Listed kDos = {"1.0", "GAME.EXE", "-x", 0, nullptr, nullptr, nullptr, 1};
// The quotes keep "b c" together, so two arguments come out after the program. The two runtime
// lines set win16 and needsDirectPlay. The test expects needsDirectPlay in each Windows plan that
// starts, so a new row of that kind needs an entry with that line.
const Listed kWin = {"1.0", "WIN/GAME.EXE", "a \"b c\"", 1, nullptr, nullptr, "needs win16\nneeds directplay", 1};

// 11 characters of "GAME.EXE -x" and 229 more. It stands before kCases because the table keeps its
// c_str() pointer, and objects in one file are initialized in order.
const std::string kLongCommand = "GAME.EXE -x" + std::string(229, 'x');  // 240 bytes: one over the line

// The rows show which source wins: a chosen command, then the listed entry, then the folder's
// guess. A missing listed file falls back to the guess with a warning, but a refused one ends the
// plan, as with "A&B" although GAME.EXE is there. A Windows game with another game's page list
// asks for its own list once; if that list is absent or lists DOS, nothing starts and nothing is
// said, while a list without the version gives UI_NO_START_FILE.
const Case kCases[] = {
    {.what = "not installed", .installed = 0, .listFor = kGame, .listed = {kDos}, .kind = START_PLAN_NONE,
     .say = UI_NOT_INSTALLED},
    {.what = "the listed DOS entry with its arguments", .installed = 1, .listFor = kGame,
     .listed = {{"1.0", "OTHER.EXE", "", 0, nullptr, nullptr, nullptr, 2}, kDos}, .files = {"GAME.EXE", "OTHER.EXE"},
     .kind = START_PLAN_DOS, .say = -1, .dosCommand = "GAME.EXE -x"},
    {.what = "another game's list: the folder's guess", .installed = 1, .listFor = 99, .listed = {kDos},
     .files = {"START.BAT"}, .guess = "START.BAT", .kind = START_PLAN_DOS, .say = -1, .dosCommand = "START.BAT"},
    {.what = "a chosen command goes before the listed one", .installed = 1, .listFor = kGame, .listed = {kDos},
     .command = "SETUP.EXE /s", .files = {"GAME.EXE", "SETUP.EXE"}, .kind = START_PLAN_DOS, .say = -1,
     .dosCommand = "SETUP.EXE /s"},
    {.what = "a version without a game entry: the DOS prompt", .installed = 1, .listFor = kGame,
     .listed = {{"2.0", "GAME.EXE", "", 0, nullptr, nullptr, nullptr, 1}}, .kind = START_PLAN_DOS,
     .say = UI_NO_START_FILE, .dosCommand = "", .log = "version 1.0 has no game entry"},
    {.what = "a shared start without a start file", .installed = 1, .listFor = kGame,
     .listed = {{"2.0", "GAME.EXE", "", 0, nullptr, nullptr, nullptr, 1}}, .share = 1, .kind = START_PLAN_NONE,
     .say = UI_NO_START_FILE, .log = "has no game entry"},
    {.what = "a missing listed file: the guess instead", .installed = 1, .listFor = kGame, .listed = {kDos},
     .files = {"RUN.COM"}, .guess = "RUN.COM", .kind = START_PLAN_DOS, .say = -1, .dosCommand = "RUN.COM",
     .log = "the listed start file is missing: GAME.EXE -x"},
    {.what = "a missing listed file and no guess", .installed = 1, .listFor = kGame, .listed = {kDos},
     .kind = START_PLAN_NONE, .say = UI_NO_START_FILE, .log = "is missing"},
    {.what = "a program reached from inside its folder", .installed = 1, .listFor = kGame,
     .listed = {{"1.0", "Long Dir/GAME.EXE", "-y", 0, nullptr, nullptr, nullptr, 1}}, .inside = {"Long Dir/GAME.EXE"},
     .kind = START_PLAN_DOS, .say = -1, .dosCommand = "GAME.EXE -y", .cFolder = "G/Long Dir"},
    {.what = "a command longer than the line", .installed = 1, .listFor = kGame, .listed = {kDos},
     .command = kLongCommand.c_str(),
     .files = {"GAME.EXE"}, .kind = START_PLAN_NONE, .say = UI_NO_START_FILE, .log = "a command over 239 characters"},
    {.what = "a working folder the DOS shell would split", .installed = 1, .listFor = kGame,
     .listed = {{"1.0", "GAME.EXE", "", 0, "A&B", nullptr, nullptr, 1}}, .files = {"GAME.EXE"}, .kind = START_PLAN_NONE,
     .say = UI_NO_START_FILE, .log = "is refused: A&B"},
    {.what = "a listed program outside the folder's programs", .installed = 1, .listFor = kGame,
     .listed = {{"1.0", "GAME.EXE", "", 0, "BIN", nullptr, nullptr, 1}}, .files = {"BIN/GAME.EXE"},
     .kind = START_PLAN_NONE, .say = UI_NO_START_FILE, .log = "is refused: GAME.EXE"},
    {.what = "the built-in game has no start-up lines", .installed = 1, .builtIn = 1, .listFor = 0,
     .kind = START_PLAN_DOS, .say = -1, .dosCommand = nullptr},
    {.what = "a Windows entry: its program and split arguments", .installed = 1, .listFor = kGame, .listed = {kWin},
     .files = {"WIN/GAME.EXE"}, .kind = START_PLAN_WINDOWS, .say = -1,
     .wineArgs = {"G/WIN/GAME.EXE", "a", "b c"}, .win16 = 1},
    {.what = "a chosen Windows command", .installed = 1, .listFor = kGame, .listed = {kWin},
     .command = "WIN\\SETUP.EXE /q x", .files = {"WIN/SETUP.EXE"}, .kind = START_PLAN_WINDOWS, .say = -1,
     .wineArgs = {"G/WIN/SETUP.EXE", "/q", "x"}, .win16 = 1},
    {.what = "a missing Windows program waits for the pack, then is refused", .installed = 1, .listFor = kGame,
     .listed = {kWin}, .kind = START_PLAN_WINDOWS_REFUSED, .say = UI_NO_START_FILE, .win16 = 1,
     .log = "missing or refused: WIN/GAME.EXE"},
    {.what = "a Windows program above the folder", .installed = 1, .listFor = kGame,
     .listed = {{"1.0", "../GAME.EXE", "", 1, nullptr, nullptr, nullptr, 1}}, .files = {"../GAME.EXE"},
     .kind = START_PLAN_WINDOWS_REFUSED, .say = UI_NO_START_FILE, .log = "missing or refused: ../GAME.EXE"},
    {.what = "a Windows game with another game's page list: its own list", .installed = 1, .windows = 1,
     .listFor = 99, .listed = {kWin}, .files = {"WIN/GAME.EXE"}, .ownList = 1, .own = {kWin},
     .kind = START_PLAN_WINDOWS, .say = -1, .wineArgs = {"G/WIN/GAME.EXE", "a", "b c"}, .win16 = 1, .ownAsked = 1},
    {.what = "a Windows game whose own list lacks the version", .installed = 1, .windows = 1, .listFor = 99,
     .ownList = 1, .own = {{"2.0", "GAME.EXE", "", 1, nullptr, nullptr, nullptr, 1}}, .kind = START_PLAN_NONE,
     .say = UI_NO_START_FILE, .ownAsked = 1},
    {.what = "a Windows game whose own list lists DOS", .installed = 1, .windows = 1, .listFor = 99, .ownList = 1,
     .own = {kDos}, .kind = START_PLAN_NONE, .say = -1, .ownAsked = 1},
    {.what = "a Windows game without its own list", .installed = 1, .windows = 1, .listFor = 99, .ownList = 0,
     .kind = START_PLAN_NONE, .say = -1, .ownAsked = 1},
};

// Builds the whole input anew for each row, so no state passes between rows, and checks the fields
// of a DOS or Windows plan only when that kind is expected.
TEST(StartPlan, CasesOfTheRecordTheListsAndTheFolder) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    GameRecord game = {};
    game.id = kGame;
    game.year = 1993;
    game.title = "Kaivos";
    LibraryEntry entry = {};
    entry.id = kGame;
    entry.builtIn = c.builtIn;
    entry.windows = c.windows;
    // An empty folder is what marks the game as not installed.
    if (c.installed) strcpy(entry.folder, "G");
    // `own` always gets this game's id and so is ready even without entries; ownList decides below
    // whether the plan can reach it.
    List page(c.listFor, c.listed), own(kGame, c.own);
    Folder folder = {std::set<std::string>(c.files.begin(), c.files.end()),
                     std::set<std::string>(c.inside.begin(), c.inside.end()), c.guess ? c.guess : "",
                     c.ownList ? &own.files : nullptr, 0};
    StartPlanFolder look = {fake_resolve, fake_guess, fake_check, fake_exists, fake_list, &folder};
    // 25 and 3 are arbitrary marks that must come back as the mouse interval and the aspect of a
    // DOS plan.
    StartPlanInput in = {&game, &entry, &page.files, "1.0", c.command, c.share, 25, 3};
    StartPlan *plan = new StartPlan;
    EXPECT_EQ(startPlanMake(&in, &look, plan), c.kind);
    EXPECT_EQ(plan->kind, c.kind);
    EXPECT_EQ(plan->say, c.say);
    if (c.say >= 0) EXPECT_STREQ(plan->sayArg, "Kaivos");
    EXPECT_EQ(folder.ownAsked, c.ownAsked);
    if (c.log) {
      // Stops here on an empty log, because the next line indexes with logCount - 1.
      ASSERT_GE(plan->logCount, 1);
      EXPECT_NE(strstr(plan->logs[plan->logCount - 1], c.log), nullptr) << plan->logs[plan->logCount - 1];
      EXPECT_EQ(strncmp(plan->logs[0], "play: Kaivos: ", 14), 0) << plan->logs[0];
    } else {
      EXPECT_EQ(plan->logCount, 0) << plan->logs[0];
    }
    if (c.kind == START_PLAN_DOS) {
      if (c.dosCommand) {
        ASSERT_NE(plan->dos.command, nullptr);
        EXPECT_STREQ(plan->dos.command, c.dosCommand);
      } else {
        EXPECT_EQ(plan->dos.command, nullptr);
      }
      // Only a program run from inside its folder moves C: to that folder; plan->folder stays "G"
      // even then.
      EXPECT_EQ(plan->dos.cFolderUsed, c.cFolder ? 1 : 0);
      if (c.cFolder) EXPECT_STREQ(plan->dos.cFolder, c.cFolder);
      EXPECT_STREQ(plan->folder, "G");
      EXPECT_EQ(plan->builtIn, c.builtIn);
      EXPECT_EQ(plan->dos.year, 1993);
      EXPECT_EQ(plan->dos.mouseInterval, 25);
      EXPECT_EQ(plan->dos.aspect, 3);
      // Looked up in the page list whatever was started: with SETUP.EXE chosen, or RUN.COM
      // guessed, the settings still come from the GAME.EXE entry. It is null for list 99, for no
      // list and for version 2.0 alone.
      const FileEntry *ge = startPlanGameEntry(&page.files, kGame, "1.0");
      EXPECT_EQ(plan->dos.memsize, ge ? 32 : 0) << "the entry's settings, from this game's list only";
      // Compares pointers, not text: the plan is expected to hold the entry's own string, so the
      // list must live as long as the plan.
      EXPECT_EQ(plan->dos.workdir, ge ? ge->workdir : nullptr);
    }
    // Checked for each kind of plan, since a refused Windows start must carry the flag as well.
    EXPECT_EQ(plan->win16, c.win16);
    if (c.kind == START_PLAN_WINDOWS) {
      // Must hold before the loop, which reads one plan argument for each expected one.
      ASSERT_EQ(plan->wine.argCount, (int32_t)c.wineArgs.size());
      for (size_t i = 0; i < c.wineArgs.size(); i++) EXPECT_STREQ(plan->wine.args[i], c.wineArgs[i].c_str());
      // The program runs in its own folder: "G/WIN/GAME.EXE" gives "G/WIN".
      std::string workdir = c.wineArgs[0].substr(0, c.wineArgs[0].rfind('/'));
      EXPECT_STREQ(plan->wine.workdir, workdir.c_str());
      EXPECT_EQ(plan->wine.needsDirectPlay, 1);
      EXPECT_EQ(plan->wine.share, c.share);
      EXPECT_EQ(plan->wine.packFolder[0], 0) << "the start fills in the pack";
    }
    delete plan;
  }
}

// B.EXE stands first but has order 2; A.EXE and C.EXE tie at 1, so neither position nor order
// alone would pick A.EXE.
TEST(StartPlan, GameEntryOfAVersionInAReadyListOnly) {
  List list(kGame, {{"1.0", "B.EXE", "", 0, nullptr, nullptr, nullptr, 2},
                    {"1.0", "A.EXE", "", 0, nullptr, nullptr, nullptr, 1},
                    {"1.0", "C.EXE", "", 0, nullptr, nullptr, nullptr, 1},
                    {"2.0", "D.EXE", "", 0, nullptr, nullptr, nullptr, 0}});
  // Changes the entry in place; list.files sees it because it points at the same storage.
  list.entries[3].kind = FILE_KIND_INSTALLER;
  const FileEntry *e = startPlanGameEntry(&list.files, kGame, "1.0");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "A.EXE") << "the lowest order, the earlier on a tie";
  EXPECT_EQ(startPlanGameEntry(&list.files, kGame, "2.0"), nullptr) << "an installer is no game entry";
  EXPECT_EQ(startPlanGameEntry(&list.files, 8, "1.0"), nullptr) << "another game's list";
  EXPECT_EQ(startPlanGameEntry(&list.files, kGame, nullptr), nullptr);
  // Set only after the ready list has given an entry, so the null that follows comes from the
  // state alone.
  list.files.state = FILES_LOADING;
  EXPECT_EQ(startPlanGameEntry(&list.files, kGame, "1.0"), nullptr) << "a list still loading";
  EXPECT_EQ(startPlanGameEntry(nullptr, kGame, "1.0"), nullptr);
}

}  // namespace
