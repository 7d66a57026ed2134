// Test helpers for platform windows.
#pragma once
#include <windows.h>

#include "core/platform_win32.h"

// Empties the window's event queue over three rounds 10 ms apart, so late messages are taken too.
inline void testDrainEvents(PlatformWindow *w) {
  PlatformEvent e;
  for (int round = 0; round < 3; round++) {
    while (queuePopEvent(w, &e)) {
    }
    Sleep(10);
  }
}
