// The in-game overlay: nothing to show without net play.
#include "runner/overlay.h"

int overlayKeys(Launcher *) { return 0; }
