// The game window: the captured game's picture fitted into a window owned by the main window,
// the player's keys and mouse forwarded to the game's own window, the pointer lock and the
// screenshot key.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Launcher;
struct PlayState;
struct PrefsValues;

// The largest 4:3 rectangle centred in a window of w x h.
void gameWindowFit(float w, float h, float *x, float *y, float *rw, float *rh);
// The largest rectangle of aspect height / width centred in a window of w x h.
void gameWindowFitAspect(float w, float h, float aspect, float *x, float *y, float *rw, float *rh);
// The client size for a Windows game's picture of pw x ph: the largest whole multiple (at least
// 1) within 70% of the work area and, when gameHeight is above 0, gameHeight x scale high and 4/3
// of that wide; the multiple, 0 for an empty picture.
int gameWindowOwnFit(int pictureW, int pictureH, int workW, int workH, int gameHeight, float scale, int *clientW,
                     int *clientH);
// The pointer's motion scale for a picture rectangle drawn drawnW wide: 320 / drawnW, or for a
// Windows game's own picture of pictureW (above 0) 320 x pictureW / (720 x drawnW); 0 when nothing
// is drawn.
float gameWindowMotionScale(int pictureW, float drawnW);
// Opens the window (1,280 x 960, minimum 800 x 600 times the UI scale) when it is not open.
void gameWindowOpen(Launcher *l, const char *title);
// The client size a game window opens at: the largest whole multiple (1 to maxTimes) of a
// pictureW x pictureH picture within availW x availH, else the largest rectangle of the picture's
// shape within it. The multiple, 0 for the cut rectangle or an empty picture or area.
int gameWindowOpenFit(int pictureW, int pictureH, int availW, int availH, int maxTimes, int *clientW, int *clientH);
// Closes it when open: textures freed, pointer released.
void gameWindowClose(Launcher *l);
// One frame of the window (main loop, every pass).
void gameWindowFrame(Launcher *l);
// The release hint's text for the preferences ("Keskipainike vapauttaa hiiren", or the release
// binding's name as the settings window writes it before " vapauttaa hiiren"); 0 without one.
int gameReleaseHint(const PrefsValues *v, char *out, size_t size);
// Releases the pointer lock and clears the hint; counts "play.releases" up to 3 in the open state
// store (the release hint shows after a lock only while it is at most 2). Logs the release.
void playRelease(Launcher *l);
