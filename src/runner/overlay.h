// The in-game overlay of a net session; an empty hook until net play exists.
#pragma once

struct Launcher;

// The overlay's pass over the frame's keys; 1 when it handled a key (nothing is forwarded then).
int overlayKeys(Launcher *l);
