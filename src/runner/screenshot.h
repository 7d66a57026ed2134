// Screenshots of the running game: the picture copied under the frame lock on the UI thread,
// then written by a worker as two PNG files, at its own size and scaled to the display size.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct PlayState;

// Takes a screenshot of the running game into "%s/screenshots/%d" of the data folder (the game
// id given); logs "shot: no screenshot was taken" when it cannot. 1 when the worker started.
int gameScreenshot(PlayState *p, int32_t gameId);
// The display size of a shot: 1,600 x 1,200, or the longer side 1,280 for an own-size picture.
void playShotDisplaySize(int width, int height, int ownSize, int *outW, int *outH);
// Scales RGBA to RGB at the display size: box filter when smaller both ways, else bilinear
// over the picture enlarged by whole pixels.
void playShotScale(const unsigned char *rgba, int width, int height, unsigned char *rgb, int dw, int dh);
// The free name in the folder: the stamp, else "%s-%d" with the first of 2..99 free.
void playShotName(const char *folder, const char *stamp, int dw, int dh, char *out, size_t size);
// Worker body: writes both files, frees the pixels, clears shot busy.
int playShotWork(void *state);
