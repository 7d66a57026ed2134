// Removing an installed game: kept files, refusals and what is deleted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/string_util.h"
#include "install/install.h"
#include "launcher/launcher.h"
#include "launcher/library.h"
#include "folder_link.h"
#include "log_capture.h"
#include "launcher/plat.h"
#include "runner/play.h"
#include "pages/remove.h"

namespace {

enum Change { NONE, EDIT_SAVE, NO_FOLDER };
// A link in the game folder, made by the test, that leads out of it or whose target is gone.
enum Link { NO_LINK, FILE_OUT, FILE_NEXT_GAME, FOLDER_OUT, DANGLING };

struct Case {
  const char *name;
  int32_t gameId;        // 5 is the installed game; 615 the built-in one
  int removeToo;
  int manifest;          // the install manifest was written
  Change change;         // what the player did after the install
  int runningId;         // the running game's id, 0 none
  int jobState;          // an install job of game 5, -1 none
  const char *folder;    // the entry's folder under the data folder; null "/games/5"
  int savesBlocked;      // "saves/5" is a file, so nothing can be kept
  int removed;
  std::vector<std::string> kept;    // relative paths under the dated folder
  const char *log;
  Link link;  // the removal is refused where the platform shows the link as a plain file or folder
};

void put(const std::string &path, const char *text) {
  platMakeFolders(path.substr(0, path.rfind('/')).c_str());
  testWriteText(path, text);
}

std::string keptFolder(const std::string &data) {
  std::string base = data + "/saves/5";
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((base + "/*").c_str(), &fd);
  std::string found;
  if (h == INVALID_HANDLE_VALUE) return found;
  do {
    if (fd.cFileName[0] != '.') found = base + "/" + fd.cFileName;
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return found;
}

TEST(Remove, FixtureTable) {
  const Case cases[] = {
      {"remove too", 5, 1, 1, EDIT_SAVE, 0, -1, nullptr, 0, 1, {}, "library: removed game 5"},
      {"keep changed and new", 5, 0, 1, EDIT_SAVE, 0, -1, nullptr, 0, 1, {"SAVE/SLOT1.SAV", "SAVE/NEW.SAV"},
       "remove: 2 changed files kept for Peli"},
      {"nothing changed", 5, 0, 1, NONE, 0, -1, nullptr, 0, 1, {}, "remove: 0 changed files kept for Peli"},
      {"no manifest keeps all", 5, 0, 0, NONE, 0, -1, nullptr, 0, 1, {"GAME.EXE", "SAVE/SLOT1.SAV"},
       "remove: 2 changed files kept for Peli"},
      {"folder gone", 5, 0, 1, NO_FOLDER, 0, -1, nullptr, 0, 1, {}, "launcher: Poistettu: Peli"},
      {"other game runs", 5, 1, 1, NONE, 6, -1, nullptr, 0, 1, {}, "launcher: Poistettu: Peli"},
      {"finished job", 5, 1, 1, NONE, 0, INSTALL_DONE, nullptr, 0, 1, {}, "launcher: Poistettu: Peli"},
      {"failed job", 5, 1, 1, NONE, 0, INSTALL_FAILED, nullptr, 0, 1, {}, "launcher: Poistettu: Peli"},
      {"game runs", 5, 1, 1, NONE, 5, -1, nullptr, 0, 0, {}, "remove: game 5 cannot be removed now"},
      {"planning job", 5, 1, 1, NONE, 0, INSTALL_PLAN, nullptr, 0, 0, {}, "remove: game 5 cannot be removed now"},
      {"downloading job", 5, 1, 1, NONE, 0, INSTALL_DOWNLOAD, nullptr, 0, 0, {},
       "remove: game 5 cannot be removed now"},
      {"setup job", 5, 0, 1, EDIT_SAVE, 0, INSTALL_ACTIONS, nullptr, 0, 0, {},
       "remove: game 5 cannot be removed now"},
      {"built-in", LIBRARY_BUILTIN_ID, 1, 1, NONE, 0, -1, nullptr, 0, 0, {}, "remove: game 615 cannot be removed now"},
      {"no entry", 9, 1, 1, NONE, 0, -1, nullptr, 0, 0, {}, "remove: game 9 cannot be removed now"},
      // A damaged entry's folder is never used: games/5 goes, the named place stays.
      {"entry names another game", 5, 1, 1, NONE, 0, -1, "/games/6", 0, 1, {}, "launcher: Poistettu: Peli"},
      {"entry outside games", 5, 1, 1, NONE, 0, -1, "/other/5", 0, 1, {}, "launcher: Poistettu: Peli"},
      {"entry climbs out", 5, 1, 1, NONE, 0, -1, "/games/5/../..", 0, 1, {}, "launcher: Poistettu: Peli"},
      {"entry is the games folder", 5, 1, 1, NONE, 0, -1, "/games/", 0, 1, {}, "launcher: Poistettu: Peli"},
      {"copy fails", 5, 0, 1, EDIT_SAVE, 0, -1, nullptr, 1, 0, {}, "remove: the changed files of "},
      {"copy of all fails", 5, 0, 0, NONE, 0, -1, nullptr, 1, 0, {}, "could not be copied to"},
      // Nothing is deleted or kept, and the game stays installed; "games/50" is not inside "games/5".
      {"file link outside", 5, 1, 1, NONE, 0, -1, nullptr, 0, 0, {}, "leads outside", FILE_OUT},
      {"file link outside, keeping", 5, 0, 1, EDIT_SAVE, 0, -1, nullptr, 0, 0, {}, "leads outside", FILE_OUT},
      {"file link into games/50", 5, 1, 1, NONE, 0, -1, nullptr, 0, 0, {}, "leads outside", FILE_NEXT_GAME},
      {"folder link outside", 5, 1, 1, NONE, 0, -1, nullptr, 0, 0, {}, "leads outside", FOLDER_OUT},
      {"link whose target is missing", 5, 1, 1, NONE, 0, -1, nullptr, 0, 0, {}, "a link whose target is missing is at",
       DANGLING},
      {"link whose target is missing, keeping", 5, 0, 1, EDIT_SAVE, 0, -1, nullptr, 0, 0, {},
       "a link whose target is missing is at", DANGLING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = testMakeDir("remove"), game = data + "/games/5";
    put(game + "/GAME.EXE", "MZ game");
    put(game + "/SAVE/SLOT1.SAV", "slot-a");
    platMakeFolders((data + "/library").c_str());
    if (c.manifest) {
      ASSERT_EQ(libraryManifestWrite(game.c_str(), (data + "/library/5.manifest").c_str()), 1);
    }
    if (c.change == EDIT_SAVE) {
      put(game + "/SAVE/SLOT1.SAV", "slot-b");  // same size, other bytes
      put(game + "/SAVE/NEW.SAV", "new");
    }
    if (c.change == NO_FOLDER) testRemoveTree(game);
    if (c.savesBlocked) put(data + "/saves/5", "not a folder");
    std::string named = c.folder ? data + c.folder + "/NAMED.SAV" : "";
    if (c.folder) put(named, "other");
    std::string link = game + (c.link == FOLDER_OUT ? "/SAVE/LINKED" : c.link == DANGLING ? "/SAVE/LINKS/GONE.SAV"
                                                                                           : "/SAVE/LINKED.SAV");
    std::string aim = data + (c.link == FILE_NEXT_GAME ? "/games/50/SLOT.SAV" : "/outside/KEEP.SAV");
    if (c.link) {
      put(aim, "not this game's");
      bool made = c.link == FOLDER_OUT ? makeFolderLink(link, aim.substr(0, aim.rfind('/')))
                  : c.link == DANGLING ? makeDanglingLink(link, aim)
                                       : makeFileLink(link, aim);
      if (!made || unixPath(data).empty()) continue;  // Windows removes a link as itself
    }

    Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
    launcherInit(l);
    strCopy(l->library.dataDir, data.c_str(), sizeof l->library.dataDir);
    LibraryEntry builtIn = {};
    builtIn.id = LIBRARY_BUILTIN_ID;
    builtIn.builtIn = 1;
    strCopy(builtIn.title, "Mukana tuleva", sizeof builtIn.title);
    strCopy(builtIn.folder, (data + "/games/615").c_str(), sizeof builtIn.folder);
    ASSERT_EQ(libraryStoreEntry(&l->library, &builtIn), 1);
    LibraryEntry e = {};
    e.id = 5;
    strCopy(e.title, "Peli", sizeof e.title);
    strCopy(e.folder, (data + (c.folder ? c.folder : "/games/5")).c_str(), sizeof e.folder);
    ASSERT_EQ(libraryEntryWrite(&l->library, &e), 1);
    ASSERT_EQ(libraryStoreEntry(&l->library, &e), 1);

    GameRecord records[2] = {};
    records[0].id = 3;
    records[1].id = 5;
    l->catalog.live.records = records;
    l->catalog.live.count = 2;
    l->page.selectedGame = 1;

    PlayState *play = nullptr;
    if (c.runningId) {
      play = (PlayState *)calloc(1, sizeof(PlayState));
      playInit(play);
      play->kind = PLAY_RUNNING;
      play->windowsGame = 1;
      play->process = GetCurrentProcess();  // alive for the whole test
      play->runningGameId = c.runningId;
      l->play = play;
    }
    InstallJob *job = nullptr;
    DownloadList list = {};
    if (c.jobState >= 0) {
      job = (InstallJob *)calloc(1, sizeof(InstallJob));
      job->id = 5;
      job->state = c.jobState;
      list.jobs = &job;
      list.count = list.capacity = 1;
      l->downloads = &list;
    }
    l->removal.gameId = c.gameId;
    l->removal.removeToo = c.removeToo;

    const LibraryEntry *target = libraryFind(&l->library, c.gameId);
    // A refusal for a link says why, in the user's words.
    std::string refused = std::string("Poistaminen epäonnistui: ") + (target ? target->title : "");
    if (c.link == DANGLING)
      refused += ". Pelin kansiossa on linkki, jonka kohdetta ei ole, joten mitään ei poistettu.";
    else if (c.link)
      refused += ". Pelin kansiossa on linkki, joka johtaa kansion ulkopuolelle, joten mitään ei poistettu.";
    std::string logged = testLogged([&] { removeConfirm(l); });
    EXPECT_NE(logged.find(c.log), std::string::npos) << logged;
    bool folderLeft = testFileExists(game + "/GAME.EXE");
    if (c.folder) {
      EXPECT_EQ(testReadFile(named), "other");
    }
    // A removed game's finished job row goes with it; other rows stay.
    int rowsLeft = list.count;
    EXPECT_EQ(rowsLeft, c.jobState < 0 || (c.removed && c.jobState == INSTALL_DONE) ? 0 : 1);
    if (c.jobState >= 0 && rowsLeft == 0) job = nullptr;  // freed with its row
    if (c.removed) {
      EXPECT_FALSE(folderLeft);
      EXPECT_EQ(libraryFind(&l->library, 5), nullptr);
      EXPECT_FALSE(testFileExists(data + "/library/5.toml"));
      EXPECT_STREQ(l->status, "Poistettu: Peli");
      EXPECT_EQ(l->page.rememberedGame, 1);
    } else {
      if (c.change != NO_FOLDER) {
        EXPECT_TRUE(folderLeft);
      }
      if (target) {
        EXPECT_NE(libraryFind(&l->library, c.gameId), nullptr);
      }
      EXPECT_TRUE(testFileExists(data + "/library/5.toml"));
      EXPECT_EQ(std::string(l->status), refused);
      EXPECT_EQ(l->page.rememberedGame, -1);
    }
    if (c.link) {
      if (c.link != DANGLING) {
        EXPECT_EQ(testReadFile(aim), "not this game's");
        EXPECT_TRUE(testFileExists(link));
      }
      EXPECT_EQ(testReadFile(game + "/SAVE/SLOT1.SAV"), c.change == EDIT_SAVE ? "slot-b" : "slot-a");
      EXPECT_EQ(libraryInstalled(libraryFind(&l->library, 5)), 1);
      EXPECT_FALSE(testFileExists(data + "/library/5.incomplete"));
      if (c.link == DANGLING) dropDanglingLink(link);
      else dropFolderLink(link);  // Wine cannot remove a unix link through the file calls
    }
    if (!c.savesBlocked) {
      std::string kept = keptFolder(data);
      EXPECT_EQ(kept.empty(), c.kept.empty()) << kept;  // the dated folder only when something was kept
      for (const std::string &rel : c.kept) EXPECT_TRUE(testFileExists(kept + "/" + rel)) << rel;
      if (!kept.empty() && c.change == EDIT_SAVE) {
        EXPECT_EQ(testReadFile(kept + "/SAVE/SLOT1.SAV"), "slot-b");
        EXPECT_FALSE(testFileExists(kept + "/GAME.EXE"));
      }
    }
    l->catalog.live.records = nullptr;
    l->downloads = nullptr;
    l->play = nullptr;
    free(job);
    free(play);
    libraryFree(&l->library);
    launcherNetFree(&l->net);
    free(l);
  }
}

// A removal that cannot finish (a file held open) leaves the game listed as not installed, also
// after a restart; a folder link inside the game folder is removed as itself, never entered.
// Under Wine the link is a unix link, which refuses the whole removal (the table above).
TEST(Remove, UnfinishedRemovalLeavesTheGameListedAsNotInstalled) {
  std::string data = testMakeDir("remove"), game = data + "/games/5";
  put(game + "/GAME.EXE", "MZ game");
  put(game + "/SAVE/SLOT1.SAV", "slot-a");
  put(data + "/outside/KEEP.DAT", "not the game's");
  platMakeFolders((data + "/library").c_str());
  ASSERT_EQ(libraryManifestWrite(game.c_str(), (data + "/library/5.manifest").c_str()), 1);
  bool linked = unixPath(data).empty() && makeFolderLink(game + "/LINK", data + "/outside");
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  launcherInit(l);
  strCopy(l->library.dataDir, data.c_str(), sizeof l->library.dataDir);
  LibraryEntry e = {};
  e.id = 5;
  strCopy(e.title, "Peli", sizeof e.title);
  strCopy(e.folder, game.c_str(), sizeof e.folder);
  ASSERT_EQ(libraryEntryWrite(&l->library, &e), 1);
  ASSERT_EQ(libraryStoreEntry(&l->library, &e), 1);

  HANDLE held = CreateFileA((game + "/SAVE/SLOT1.SAV").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  l->removal.gameId = 5;
  l->removal.removeToo = 1;
  std::string logged = testLogged([&] { removeConfirm(l); });
  CloseHandle(held);
  EXPECT_NE(logged.find("could not be deleted"), std::string::npos) << logged;
  EXPECT_STREQ(l->status, "Poistaminen epäonnistui: Peli");
  EXPECT_EQ(testReadFile(data + "/outside/KEEP.DAT"), "not the game's");
  LibraryEntry *listed = libraryFind(&l->library, 5);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(libraryInstalled(listed), 0);
  EXPECT_TRUE(testFileExists(data + "/library/5.toml"));
  Library again = {};
  strCopy(again.dataDir, data.c_str(), sizeof again.dataDir);
  libraryScanVisit("5.toml", 0, &again);
  ASSERT_NE(libraryFind(&again, 5), nullptr);
  EXPECT_EQ(libraryInstalled(libraryFind(&again, 5)), 0);  // the restart sees the mark
  libraryFree(&again);

  if (linked) dropFolderLink(game + "/LINK");  // Wine cannot remove a unix link through the file calls
  removeConfirm(l);
  EXPECT_STREQ(l->status, "Poistettu: Peli");
  EXPECT_FALSE(testFileExists(game));
  EXPECT_FALSE(testFileExists(data + "/library/5.incomplete"));
  EXPECT_EQ(testReadFile(data + "/outside/KEEP.DAT"), "not the game's");
  libraryFree(&l->library);
  launcherNetFree(&l->net);
  free(l);
}

}  // namespace
