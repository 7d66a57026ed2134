// Pages: the self-update's window as the pages close it: the update state, its package request
// and its window. Main thread only.
#pragma once
#include <stdint.h>

struct Context;
struct HttpHandle;
struct Launcher;

enum { UPDATE_DOWNLOADING = 3, UPDATE_IDLE = 7 };

struct UpdateState {
  int32_t state;               // 3 downloading the package, 7 nothing to do
  HttpHandle *packageRequest;
  Context *window;             // the update window, null while closed
  int32_t mode;
  int32_t closeRequest;
};

// Nothing while no update window is open. Otherwise a running package download is closed and
// the state becomes 7; the window's face set goes, the window is destroyed, its mode and close
// request cleared, the sign-in panel's focus re-armed and the main window told of the change.
void updateWindowClose(Launcher *l);
