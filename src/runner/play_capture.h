// Window capture of a DOSBox window: found by its process, hidden from the desktop, printed
// into a memory bitmap about sixty times a second and scaled into the 720 x 480 frame; the
// fit of a Windows game's picture into that frame; and the watch for a game that ends at once.
#pragma once
#include <stdint.h>

struct PlayState;

// The source byte offset (x 4) of each of the 720 target columns for a source width.
void playCaptureColumns(int width, int32_t columns[720]);
// Nearest-neighbour scale of a top-down BGRA picture into the 720 x 480 RGBA frame (alpha 255).
void playCaptureScale(const unsigned char *bgra, int width, int height, int stride, const int32_t columns[720],
                      unsigned char *rgba);
// Where a Windows game's client picture lies in the frame: kept aspect, never enlarged, centred.
struct PlayWineFit {
  int32_t x, y, width, height;
};
// The fit of a w x h client area; 0 when either side is 15 or less (such a window is passed over).
int playWineFit(int w, int h, PlayWineFit *fit);
// Nearest-neighbour copy of a top-down BGRA picture into the fitted rectangle of the 720 x 480 RGBA
// frame (alpha 255); everything outside it is set to zero.
void playWineScale(const unsigned char *bgra, int w, int h, int stride, const PlayWineFit *fit, unsigned char *rgba);
// Copies a changed frame into the play state under the frame lock, counts it and wakes the
// readers; 1 when it changed.
int playCapturePublish(PlayState *p, const unsigned char *rgba);
// The smallest centred rectangle of the 720 x 480 frame outside which every pixel is black (even
// sides); 0 when the whole frame is black.
int playCaptureContent(const unsigned char *rgba, int *width, int *height);
// The size of the captured picture as it follows the game's own: it grows at once to hold the
// content, and shrinks to the largest content of PLAY_BOX_CALM pictures that all fit a smaller one.
enum { PLAY_BOX_CALM = 60 };
struct PlayCaptureBox {
  int32_t width, height;  // 0 before the first content
  int32_t calmW, calmH, calm;
};
// 1 when the box changed.
int playCaptureBoxStep(PlayCaptureBox *b, int width, int height);
// Thread body started by playStart for a captured game.
int playCapture(void *state);
// The search of playWineFindWindow: the visible top-level window of the job's processes (of the
// process id when there is no job) with the largest window area; the first found on equal areas.
struct PlayWineSearch {
  void *job;           // HANDLE
  uint32_t processId;
  int64_t largestArea;
  void *found;         // HWND
};
// Window enumeration callback (lp: PlayWineSearch); always goes on.
int __stdcall playWineFindWindow(void *window, intptr_t search);
// Thread body started by playStartWine for a shared Windows game: the largest job window's client
// area printed, fitted into the frame and published every pass.
int playWineCapture(void *state);

// A game that ends this soon after its start before it showed a window has ended at once.
enum { PLAY_AT_ONCE_MS = 2000 };
// While a game runs in its first PLAY_AT_ONCE_MS: notes whether it showed a window (the captured
// window, or a visible top-level window of its processes). Called every frame.
void playWindowWatch(PlayState *p, uint64_t nowNs);
// The running game's window to the front, restored when minimised: the game window while it is
// open, else the captured window, else the largest visible window of the game's processes. 1 when
// one was found.
int playWindowForward(PlayState *p);
// After playAlive returned 0 for a started game: 1 when it ended (as seen at nowNs) within
// PLAY_AT_ONCE_MS of its start without a window seen, with its exit code (or -1 unknown).
int playEndedAtOnce(PlayState *p, uint64_t nowNs, int64_t *exitCode);
