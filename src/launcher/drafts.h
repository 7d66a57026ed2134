// Drafts: unsent forum texts kept per user in "%s/drafts-%d" of the configuration folder
// "%s/kvt-morvi". Main thread only.
//
// File: lines ended by LF. "VQDRAFT1", the owner in decimal, then records: "T %d %llu %llu"
// (game id or -1 for the launcher board, title and body lengths) followed by the title and body
// bytes and LF; "R %d %d %llu %llu %llu" (thread, reply-to, lengths of author, title, text)
// followed by those bytes and LF. Texts may hold any byte but NUL; lengths say where they end.
// The reader takes the LF after a record only when it is there (older files have none).
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Account;
struct ForumState;

enum { DRAFTS_LINE_MAX = 159, DRAFTS_FILE_MAX = 4194304, DRAFTS_PIECE_MAX = 160 };

// A growing text: starts at 4096 bytes and doubles; a piece that cannot fit is dropped.
struct DraftsText {
  char *data;
  size_t length, capacity;
};

// 0 signed out, -1 signed in without a user id, else the user id.
int draftsOwnerOf(const Account *account);
// Moves the reply box's text into the kept drafts (when it holds more than white space) and
// empties the box in every case.
void draftKeep(ForumState *forum);
// Frees and drops the kept draft at index (later ones move up); nothing outside 0..count-1.
void draftDrop(ForumState *forum, int index);
// Builds the file text and writes it through "%s.tmp" when it differs from the remembered
// text; with nothing to keep, deletes a file known to exist.
void draftsSave(ForumState *forum);
// Switches to a new owner: keeps and saves the old owner's texts, empties everything, and
// reads the new owner's file (configFolder is the framework's per-user folder).
void draftsLoad(ForumState *forum, int owner, const char *configFolder, uint64_t nowNs);
// Reads a drafts file text for the owner; 1 when the header and owner matched.
int draftsRead(ForumState *forum, const char *text, size_t length, int owner);
// The per-pass step: owner change, save timer, and keeping a reply whose view is not shown.
// page: the current page (2 game page, 3 forum); selectedGame: the game of the game page.
void draftsPump(ForumState *forum, int owner, const char *configFolder, uint64_t nowNs, int draftSeconds,
                int page, int selectedGame);

// printf-style append of one piece shorter than 160 bytes; 0 when dropped.
int draftsAppendf(DraftsText *text, const char *format, ...);
// Appends one reply record.
int draftsReply(DraftsText *text, int threadId, int replyTo, const char *author, const char *title, const char *body);
