// The in-game overlay: nothing to show without net play.
#include "overlay.h"

int overlayKeys(Launcher *) { return 0; }
