// Wiring: the program above every layer, beside main (src/main.cpp). Its start-up, one pass of the
// main loop and the numbered teardown call the pages, the runner and the windows directly; the
// background step (launcherPump) stays in the launcher core and reaches up only through
// LauncherHooks. Every hook record is filled here: each wiring call fills the records that exist at
// one start-up step (programStart) and is made once, at that step.
#pragma once

#include "launcher/chat_start.h"

struct App;
struct Context;
struct Launcher;

// Step 5, after launcherInit: LauncherHooks with its ResultHooks, and the account's call up (its
// platform seams stay the platform's).
void wiringFill(Launcher *l);
// Step 7, once pagesDefaults made the page state: the forum's text hooks over the pages' text
// areas; nothing without the state.
void wiringPages(Launcher *l);
// Step 11: the chat's start hooks, handed to chatInit.
ChatStartHooks wiringChatStart(Launcher *l);
// Step 16: the runner's record with its RunnerHooks, and the download list over the installer's
// PlayHooks.
void wiringPlay(Launcher *l);
// The runner's RunnerHooks of l->play (user: the Launcher); nothing without a play record.
void wiringRunner(Launcher *l);
// LauncherHooks.chatPump, and the main loop's first step: the chat engine's pass (a redraw of the
// chat window when it changed something), its new received lines as toasts of the game window's
// overlay while that window exists; 1 when it did visible work.
int wiringChatPump(Launcher *l);

// ---- The program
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
