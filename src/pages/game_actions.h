// Pages: the game page's action row (play or download with its start or version menu, the
// library button, Online, the gear menu, last played and play time), the firewall notice band of
// "Online" and the notice line under them (missing required files, why nothing can be
// downloaded, or the download size). UI thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "install/install.h"
#include "pages/downloads.h"
#include "launcher/launcher.h"
#include "pages/ui.h"

enum { GAME_GEAR_ENTRIES = 8, GAME_MENU_ENTRIES = 32 };

struct GameActions {
  int32_t playMenuOwner, versionMenuOwner, gearMenuOwner;  // context-menu owners (their addresses)
  int32_t gearCount;
  char gearLines[GAME_GEAR_ENTRIES][260];   // "name arguments"
  char gearLabels[GAME_GEAR_ENTRIES][320];  // "Käynnistä %s"
  // Required files of the shown game.
  int32_t requiredGameId, requiredCount, requiredComplete, missingCount;
  uint64_t requiredCheckNs;
  char missing[200];  // the missing names joined by ", "
  GameReport report;  // the report of a game with nothing to download
  int32_t onlineHeldGameId;  // "Online" of this game waits for the firewall rule; 0 none
};

// The row at (x, y) across width and the notice line under it for the game at a catalogue
// position; the y below the notice line.
float gameActionsDraw(Context *ctx, Launcher *l, GameActions *a, int32_t position, float x, float y, float width);

// "0 tuntia", "alle minuutti", "%lld min" or "%lld t %02lld min" of played seconds into out.
void gameActionsPlayTime(int64_t seconds, char *out, size_t size);
// The local date "%d.%m.%Y" of a game's last start, "Ei koskaan" without a record or a time.
void gameActionsLastPlayed(const HomeState *home, int32_t gameId, char *out, size_t size);
// "%llu B", "%.0f KB", "%.1f MB" or "%.1f GB" (1024-based) of a size into out.
void gameActionsSizeText(uint64_t bytes, char *out, size_t size);
// The download size shown for the game: "…" while asked, "Ei tiedossa" when failed or 0.
void gameActionsSizeValue(const InstallSizeQuery *q, int32_t gameId, char *out, size_t size);

// "Lisää kirjastoon": a new entry of the game written and kept, "Lisätty kirjastoon: %s", or
// "Kirjastoon lisääminen epäonnistui: %s". 1 when added.
int gameActionsLibraryAdd(Launcher *l, const GameRecord *game);
// "Poista kirjastosta": only an entry without a game folder is forgotten ("Poistettu
// kirjastosta: %s", a lone shown game cleared); else "Kirjastosta poistaminen epäonnistui: %s".
int gameActionsLibraryRemove(Launcher *l, const GameRecord *game);
// 1 when a program's lower-cased base name (at most 95 bytes) holds "setup", "install", "instal"
// or "config" and not "uninst": a setup or configuration program for the gear menu.
int gameActionsSetupName(const char *path);
// Appends a gear start entry (the line "name arguments", the label "Käynnistä %s"); 0 when full
// or the line does not fit.
int gameActionsGearAdd(GameActions *a, const char *name, const char *arguments, const char *label);
// The required-file check of an installed game: run when the game or its count changed, then at
// most once a second while files are missing; a complete list is not checked again. A name
// counts as present as "%s/%s" or by a case-insensitive match in the folder. The missing count.
int gameActionsRequired(GameActions *a, const GameRecord *game, const char *folder, uint64_t nowNs);
