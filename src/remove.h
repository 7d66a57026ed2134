// Pages: removing an installed game (the remove dialog's action).
#pragma once

#include "launcher.h"

// Removes the game of l->removal: keeps its new and changed files under "saves" first unless
// removeToo is set, deletes its game folder and forgets its library entry. Refused (one WARN
// line, "Poistaminen epäonnistui: %s") with no entry, for the built-in game, while the game runs
// or while an install job of it is in states 0-5, and for a folder that is not directly under
// "%s/games/" of the data folder. Nothing is deleted when a kept file could not be copied.
// Success shows "Poistettu: %s" and hands a game page showing it to page.rememberedGame.
void removeConfirm(Launcher *l);
