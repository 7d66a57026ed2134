// Wiring: every hook record of the program filled in one place, above every layer. Each call fills
// the records that exist at one start-up step (programStart) and is made once, at that step.
#pragma once

#include "launcher/chat_start.h"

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
