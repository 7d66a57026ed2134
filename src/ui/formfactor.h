// Form-factor preview: a desktop window shown as a phone or tablet, with simulated touch, system
// bars, an on-screen keyboard and Ctrl+Alt+R rotation. The form factor is read once per process
// from NEL_FORM_FACTOR. UI thread only.
#pragma once
#include "ui/context.h"

struct PlatformEvent;

// Reads NEL_FORM_FACTOR once per process: "phone" 412x915, "tablet" 800x1280, else "WxH" in dp
// with each side 100..8000; anything else is logged and leaves the preview off.
void formFactorLoad(void);
// The parse of one value: 1 and the size in dp when accepted; 0 for null, empty or refused.
int formFactorParse(const char *value, int *width, int *height);
int formFactorPreview(int *width, int *height);  // 1 when the preview is on (the size then written)
void formFactorReset(void);                      // forgets the loaded value (tests)
void formFactorSet(int on, int width, int height);  // as if loaded (tests)

int contextPreviewOn(Context *ctx);
void contextPreviewRotate(Context *ctx);  // client size (height, width) with the preview on; redraws
// Context hooks, called by the frame: a pointer event through the touch simulation (0: dropped);
// the insets of this frame; the chrome over the frame.
int contextPreviewPointer(Context *ctx, PlatformEvent *ev, void (*apply)(Context *, const PlatformEvent *));
void contextPreviewInsets(Context *ctx);
void contextPreviewChrome(Context *ctx);
