// Pages: the running work in the user's words.
#include "pages/busy.h"

#include <stdio.h>
#include <string.h>

#include "controls/messagebox.h"
#include "core/string_util.h"
#include "launcher/catalog.h"
#include "launcher/launcher.h"
#include "launcher/library.h"
#include "launcher/ui_texts.h"
#include "runner/play.h"

// The running game's title: the catalogue's, else the library entry's; "" when neither holds it.
static const char *busy_game_title(Launcher *l, int gameId) {
  // A record with a null or empty title counts as no title, and the library entry is tried next.
  // No copy is made: the text belongs to the record or entry.
  const GameRecord *game = catalogFind(&l->catalog, gameId);
  if (game && game->title && game->title[0]) return game->title;
  const LibraryEntry *entry = libraryFind(&l->library, gameId);
  return entry ? entry->title : "";
}

// The running parts as a list, the net session's part being `net`.
static void busy_list(Launcher *l, const LauncherBusy *busy, const char *net, char *out, size_t size) {
  // One slot each for the game, the installs and the net session; a longer part is cut at 399
  // bytes.
  char parts[3][400];
  int n = 0;
  if (busy->game) {
    const char *title = busy_game_title(l, busy->gameId);
    if (title[0]) snprintf(parts[n], sizeof parts[0], uiText(UI_RUNNING_GAME), title);
    else snprintf(parts[n], sizeof parts[0], "%s", uiText(UI_RUNNING_GAME));
    // Without a title the row was copied with its placeholder unfilled, so "peli %s" is cut to
    // "peli" here.
    char *mark = title[0] ? nullptr : strstr(parts[n], " %s");
    if (mark) *mark = 0;  // the word alone
    n++;
  }
  // No installs add no part, exactly one has a text without a number, and more put the count into
  // theirs.
  if (busy->installs == 1) snprintf(parts[n++], sizeof parts[0], "%s", uiText(UI_RUNNING_INSTALL));
  else if (busy->installs > 1) snprintf(parts[n++], sizeof parts[0], uiText(UI_RUNNING_INSTALLS), (int)busy->installs);
  if (busy->net) snprintf(parts[n++], sizeof parts[0], "%s", net);
  const char *also = uiText(UI_RUNNING_AND);
  if (n == 0) snprintf(out, size, "%s", "");
  else if (n == 1) snprintf(out, size, "%s", parts[0]);
  else if (n == 2) snprintf(out, size, "%s %s %s", parts[0], also, parts[1]);
  else snprintf(out, size, "%s, %s %s %s", parts[0], parts[1], also, parts[2]);
}

void busyListText(Launcher *l, const LauncherBusy *busy, char *out, size_t size) {
  busy_list(l, busy, uiText(UI_RUNNING_NET), out, size);
}

void busyPlayersText(Launcher *l, const LauncherBusy *busy, const PlayRoster *roster, char *out, size_t size) {
  char names[ROSTER_MAX * 100] = "";
  // A null roster ends the loop at once, which leaves the names empty and selects the plain
  // session text below.
  for (int i = 0; roster && i < roster->count && i < ROSTER_MAX; i++) {
    // Each name is appended at the present end with the room that is left, so an overlong list is
    // cut instead of running past the array.
    size_t used = strlen(names);
    snprintf(names + used, sizeof names - used, "%s%s", used ? ", " : "", roster->entries[i].name);
  }
  // Holds the full names plus 64 bytes for the words around them; busy_list then cuts the result
  // to its own part size.
  char net[sizeof names + 64];
  if (names[0]) snprintf(net, sizeof net, uiText(UI_RUNNING_NET_WITH), names);
  else snprintf(net, sizeof net, "%s", uiText(UI_RUNNING_NET));
  busy_list(l, busy, net, out, size);
}

// The question over `parent` with its text, title and confirm button beside "Peruuta".
static int busy_open(Launcher *l, MessageBox *box, Context *parent, const char *text, uint16_t title, uint16_t confirm) {
  // Zeroed first, so a field not set here is 0 or null.
  MessageBoxDesc d = {};
  d.app = l->app;
  d.parent = parent;
  d.themePath = l->themePath;
  d.title = uiText(title);
  d.text = text;
  d.labels[0] = uiText(confirm);
  d.labels[1] = "";
  d.labels[2] = uiText(UI_CANCEL);
  return messageBoxOpen(box, &d);
}

int busyQuestionOpen(Launcher *l, const LauncherBusy *busy, MessageBox *box, Context *parent, uint16_t question,
                     uint16_t title, uint16_t confirm) {
  char list[400], text[MESSAGE_BOX_TEXT];
  busyListText(l, busy, list, sizeof list);
  // The text row is itself the format and the list its single argument, so a row passed as the
  // question must hold one %s and no other conversion.
  snprintf(text, sizeof text, uiText(question), list);
  return busy_open(l, box, parent, text, title, confirm);
}

int busyStartQuestionOpen(Launcher *l, const LauncherBusy *busy, const PlayRoster *roster, MessageBox *box) {
  // Twice the room of the plain question, since the session part here also carries the player
  // names.
  char list[800], text[MESSAGE_BOX_TEXT];
  busyPlayersText(l, busy, roster, list, sizeof list);
  snprintf(text, sizeof text, uiText(UI_START_QUESTION), list);
  return busy_open(l, box, l->main, text, UI_START_TITLE, UI_START_CONFIRM);
}
