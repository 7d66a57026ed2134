// The one running game: its process, captured picture and sound, wake-up sockets, screenshot in
// flight and last error; liveness and the orderly stop. The UI thread owns the record; the
// capture, sound and screenshot workers write the fields their comments name.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/thread.h"

struct Texture;
struct Context;
struct Font;
struct Rect;
struct Launcher;

enum {
  PLAY_FRAME_W = 720,
  PLAY_FRAME_H = 480,
  PLAY_FRAME_BYTES = PLAY_FRAME_W * PLAY_FRAME_H * 4,
  PLAY_RING_BYTES = 262144,
  PLAY_ERROR_MAX = 256,
  PLAY_GUEST_W_MAX = 1024,  // the largest picture a host can share
  PLAY_GUEST_H_MAX = 768,
};

enum PlayKind { PLAY_IDLE = 0, PLAY_RUNNING = 1, PLAY_STARTING = 2 };

// The in-game overlay's records (runner/overlay): the session roster net play reports, the toast
// ring and the overlay's own state.
enum { OVERLAY_TOASTS = 8, OVERLAY_COMPOSE = 501, ROSTER_MAX = 3 };
// The overlay's texts drawn in a launcher face of their own: a user row's name and its info line.
enum OverlayFace { OVERLAY_FACE_ROW_NAME = 0, OVERLAY_FACE_ROW_INFO = 1 };

// One other user of the session as net play reports it.
struct PlayRosterEntry {
  int32_t userId;
  char name[96];
  char address[64];
  uint8_t key[32];  // the guest's (or the host's) public key: what a removal names
};

// The session snapshot: role 1 host, 2 guest (0 none); the others in slot order.
struct PlayRoster {
  int32_t role;
  uint64_t startNs;
  int32_t count;
  PlayRosterEntry entries[ROSTER_MAX];
};

struct OverlayToast {
  uint64_t expiryNs;
  char name[96];
  char text[OVERLAY_COMPOSE];  // a whole chat line
};

struct OverlayState {
  int32_t open;
  int32_t selected;        // -1 none, 0 the first other user
  int32_t focusReset;
  float logScroll;
  int32_t stickBottom, jumpBottom;
  char compose[OVERLAY_COMPOSE];
  OverlayToast toasts[OVERLAY_TOASTS];
  int32_t toastCount;
  PlayRoster roster;       // as of the last frame
};

// The overlay's chat column with one user: the column (x, width), its log band and the top of the
// compose row, in the game window's coordinates; the compose text, "Pidä auki" and the log's scroll
// state (offset, follow the newest line, jump to it) are the overlay's. The hook reports the peer's
// unread lines as they are after its frame.
struct OverlayChatArea {
  int32_t userId;
  const char *name;
  float x, width, logTop, logBottom, composeTop;
  char *compose;
  int32_t composeSize;
  int32_t *keepOpen;
  float *logScroll;
  int32_t *stickBottom, *jumpBottom;
  int32_t unread;  // out
};

// The calls of the runner into the pages and net play; null entries are skipped (netStop then
// closes the game window and stops the game itself). The wiring fills them when it makes the record
// (wiringRunner); the net entries name net play's calls in pages/net_play.cpp.
struct RunnerHooks {
  void *user;  // filled by wiring: the Launcher
  // After a successful start: records the play (history flag) and opens the game window when shared.
  // Filled by wiring: playEndStarted (pages/play_end.cpp).
  void (*gameStarted)(void *user, int32_t gameId, int32_t share, int32_t history);
  void (*netStop)(void *user);  // filled by wiring: netPlayStop
  int (*rosterGet)(void *user, PlayRoster *roster);  // 1 while a net session has a role; wiring: netPlayRoster
  void (*fullPicture)(void *user);     // host: the next picture goes out whole; wiring: netPlayFullPicture
  void (*guestKeysClear)(void *user);  // guest: every key up, sent to the host; wiring: netPlayGuestKeysClear
  // host: removes the guest of that key; filled by wiring: netPlayGuestRemove
  void (*guestRemove)(void *user, const uint8_t key[32]);
  // Guest: the host's picture copied into rgba (PLAY_GUEST_W_MAX x PLAY_GUEST_H_MAX x 4 bytes, row
  // stride width x 4) when its update count differs from *updates; 1 when copied. Filled by
  // wiring: netPlayGuestPicture.
  int (*guestPicture)(void *user, unsigned char *rgba, int *width, int *height, uint64_t *updates);
  void (*guestKey)(void *user, int usage, int down);  // guest: a key to the host; wiring: netPlayGuestKey
  // guest: the mouse to the host; filled by wiring: netPlayGuestMouse
  void (*guestMouse)(void *user, int dx, int dy, int buttons, int wheel);
  // The chat column with area's user: -1 without a reachable chat peer (nothing drawn), 1 when a
  // message was sent with Enter, else 0. Filled by wiring: netPlayOverlayChat.
  int (*overlayChat)(void *user, Context *ctx, OverlayChatArea *area);
  // the profile window of a hub user; filled by wiring: netPlayProfileOpen
  void (*profileOpen)(void *user, int32_t userId);
  // An overlay user row's marks: the initials tile of name in tile and, when the chat with userId
  // has unread lines, their count's badge in badge; that count (0 for userId 0). Filled by wiring:
  // netPlayOverlayRowMarks.
  int (*overlayRowMarks)(void *user, Context *ctx, int32_t userId, const char *name, const Rect *tile,
                         const Rect *badge);
  // The window's launcher face for an overlay text (OverlayFace); null leaves the window's font.
  // Filled by wiring: netPlayOverlayFace.
  Font *(*overlayFace)(void *user, Context *ctx, int32_t face);
};

// The local player's mouse state as injected into the game's window.
struct PlayMouse {
  int32_t buttons;
  int32_t x, y;            // position in the game's window
  int32_t pendingX, pendingY;
  uint64_t lastPostNs;
  int32_t reserved[2];
};
static_assert(sizeof(PlayMouse) == 40, "the guest mouse state is 40 bytes");

// A start entry started from the play menu: its name joins the library entry's first-run lines
// when it was a first-run program (record) that ended by itself.
struct FirstRunCandidate {
  int32_t pending;        // set when the start began
  int32_t closedByUser;   // the player closed the game window
  int32_t record;         // a configurator marked to run once
  int32_t gameId;
  char file[200];         // the started entry's file name
};

// A game start that waits for the Windows runtime pack, and the progress it shows (UI thread).
struct PlayWineWait {
  int32_t gameId;             // 0 none
  int32_t share;
  int32_t lastKind;           // -1 none yet, 0 downloading, 1 unpacking
  uint64_t reportNs, kindNs;
  uint64_t largestTotal, shownBytes;  // the shown figures never go backwards
  char lastText[256];
};

struct PlayState {
  int32_t kind;              // PlayKind; a game runs only while kind is 1
  int32_t captured;
  void *process;             // HANDLE
  void *window;              // HWND; set by the capture thread
  char pipeName[128];
  void *pipe;
  int32_t windowsGame;
  void *job;                 // a Windows game's own job (DOS uses the shared DOSBox job)
  uint32_t processId;
  uint32_t dosProcessId;     // DOSBox's id, for the window search
  Thread *captureThread;     // the picture capture; null when none runs
  int32_t stop;              // atomic
  int32_t heldModifiers;     // atomic; bit n for usage 224 + n
  Mutex soundLock, frameLock;
  unsigned char *frame;      // PLAY_FRAME_BYTES RGBA, alpha 255
  int32_t pictureWidth, pictureHeight, pictureKnown;
  uint64_t frameCount;
  uint64_t frameShown;
  Texture *frameTexture;
  unsigned char *scaled;
  int32_t scaledWidth, scaledHeight;
  Texture *scaledTexture;
  uint64_t scaledFrom;
  unsigned char heldKeys[256];
  PlayMouse guestMouse;
  int32_t mouseInterval;
  char cycles[48], cyclesProtected[48], cyclesSource[48];
  Thread *soundThread;       // the sound reader; null when none runs
  unsigned char *ring;       // PLAY_RING_BYTES of 44,100 Hz stereo int16
  uint64_t ringTotal;
  int32_t frameWake[2];      // receive, send; -1 closed
  int32_t soundWake[2];
  char captureFolder[300];
  char shotFolder[1100];
  unsigned char *shotPixels;
  int32_t shotWidth, shotHeight;
  Thread *shotThread;        // the last screenshot's writer until joined
  int32_t shotBusy;          // atomic
  int32_t shotsSaved;        // atomic
  int32_t shotOwnSize;
  char keyMapPath[300];
  char error[PLAY_ERROR_MAX];
  uint64_t startNs;          // timeNowNs at the start; 0 for a record that runs no process
  int32_t windowShown;       // a window of the game was seen (playWindowWatch, runner/play_capture)
  int32_t exitKnown;
  uint32_t exitCode;         // of the game's process (DOSBox for DOS), once exitKnown

  // Launcher-side fields of the runner (UI thread).
  RunnerHooks hooks;
  int32_t runningGameId;     // recorded at every start (also of setup programs); never cleared
  int32_t hookActive;
  int32_t hookExitCode;
  int32_t hookOwner;         // job id of the setup program that runs, 0 none
  FirstRunCandidate firstRun;  // the last menu start, recorded in the library once it has run
  PlayWineWait wineWait;
  Context *gameWindow;
  int32_t pointerLocked;
  uint64_t hintDeadlineNs;
  int32_t buttonsAtLock, lastButtons;
  float motionRemainder[2];
  // The window's fit to a Windows game's picture (reset when the window opens).
  int32_t fitTimes, fitW, fitH, fitPictureW, fitPictureH, fitEnded;
  uint64_t fitNs;
  int32_t forceSoftware;     // tests: the window's software path
  OverlayState overlay;      // the in-game overlay of a net session
  unsigned char *guestPixels;  // a guest's copy of the host's picture
  Texture *guestTexture;
  int32_t guestWidth, guestHeight;
  uint64_t guestShown;       // the update count of the picture in the texture
};

// Zeroes the record with every socket -1.
void playInit(PlayState *p);
// Two non-blocking loopback UDP sockets, the first bound and the second connected to it; 1, or
// 0 with both -1.
int playSocketPair(int32_t pair[2]);
// A running game whose picture and sound the caller writes itself (a program that shares a picture
// of its own): the record zeroed, its frame, sound ring and both wake pairs made, kind 1.
// 0 when memory or a socket is missing; the record lives until the process ends.
int playSharedOpen(PlayState *p);
// Sends one wake byte on a pair's send end; a full or closed socket drops it.
void playWake(const int32_t pair[2]);
// 1 while the running game runs; a DOSBox seen ended logs its status once and drops its handle.
int playAlive(PlayState *p);
// Ends the running game and frees all of it; safe on an idle record, twice, or after a failed
// start. Kind 1 becomes 0, 2 stays.
void playStop(PlayState *p);
// Frees the window's frame and scaled textures and the scaled pixels; safe when none are made.
void playTexturesFree(PlayState *p);
// The game's picture in the frame: the known picture size (1..PLAY_FRAME_W by 1..PLAY_FRAME_H) centred,
// else the whole frame.
void playPictureRect(const PlayState *p, int *left, int *top, int *width, int *height);
// The start of a game: stop flag cleared, a zeroed frame and guest ring, wake pairs,
// picture unknown; 0 when memory ran out.
int playBuffersReset(PlayState *p);
// Appends the bytes to the guest ring under the sound lock and sends the sound wake byte.
void playRingWrite(PlayState *p, const unsigned char *bytes, size_t n);
// The runner's process-wide DOSBox job (made on first use, kill on close); null when none.
void *playJob(void);
