// Program: the launcher's start-up once its window is open, one pass of the main loop and the
// numbered teardown. It sits above every layer beside main (src/main.cpp), so it calls the pages,
// the runner and the windows directly; the background step (launcherPump) stays in the launcher
// core and reaches up only through LauncherHooks.
#pragma once

struct App;
struct Context;
struct Launcher;

// Start-up steps 5 to 17 over the open main window `ctx` of `app`: the record and its wiring,
// library, page state, state store, catalogue cache, account, update check, chat, home, settings
// and firewall state, image cache, cache folders, sync, the runner's record, and the main window's
// close intercept and shortcuts. `themePath` is the main window's theme, `exeDir` the program folder.
void programStart(Launcher *l, App *app, Context *ctx, const char *themePath, const char *exeDir);
// One main-loop pass: the chat, the other windows, the close question, an open remove or settings
// dialog alone, else the main window's frame (the background step alone when no frame is granted),
// the first-frame mark and slow-frame accounting. 0 when the run ends (close, lost renderer, update
// helper started).
int programPass(Launcher *l, Context *ctx, int *firstFrameDone);
// The 21 teardown steps in order; the manual window first closes as its own close does (state
// saved); writes "go" for a started update helper last.
void programTeardown(Launcher *l, App *app);
