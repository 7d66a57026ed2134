// Pages: removing an installed game (the remove dialog's action).
#pragma once

#include "launcher/launcher.h"

// Opens the remove dialog "Poista %s" (460 x 250 times the main window's scale, owned by it) for a
// game of the library that is not built in; nothing while one is open. Sets removeToo 1, the close
// request 0 and hasManifest. A window that cannot be opened logs one WARN line.
void removeOpen(Launcher *l, int32_t gameId);
// Closes the remove dialog's window with its face set (when one is open), then clears the
// dialog's game and its remove-too option.
void removeWindowClose(Launcher *l);
// The dialog's frame, once per main-loop pass while it exists: its text by hasManifest, the
// title, the remove-too check box, "Peruuta" and "Poista asennus" (removeConfirm), Escape.
void removeDialogFrame(Launcher *l);

// Removes the game of l->removal: keeps its new and changed files under "saves" first unless
// removeToo is set, deletes its game folder and forgets its library entry. Refused (one WARN
// line, "Poistaminen epäonnistui: %s") with no entry, for the built-in game, while the game runs
// or while an install job of it is in states 0-5, and for a folder that is not directly under
// "%s/games/" of the data folder. Nothing is deleted when a kept file could not be copied.
// Success shows "Poistettu: %s" and hands a game page showing it to page.rememberedGame.
void removeConfirm(Launcher *l);
