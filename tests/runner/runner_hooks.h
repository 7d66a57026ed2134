// The installer's play hooks over the runner's own calls, as the program hands them to the
// download list.
#pragma once
#include "install/install.h"
#include "launcher/launcher.h"
#include "runner/play_hooks.h"

// Makes Launcher.play when missing; the hooks with the launcher as context, or null.
inline PlayHooks *runnerPlayHooks(Launcher *l) {
  static PlayHooks hooks;
  if (!playRecordOpen(l)) return nullptr;
  hooks = PlayHooks{l, playHookStart, playHookAlive, playHookStop, playHookStartWine, playHookRunning};
  return &hooks;
}
