// Wiring: every hook record of the program filled in one place, above every layer. Each call fills
// the records that exist at one start-up step and is made once, at that step.
#pragma once

#include "launcher/chat_start.h"

struct Launcher;

// Step 5, after launcherInit: LauncherHooks with its ResultHooks, the account's and the open
// seam's hooks.
void wiringFill(Launcher *l);
// Step 7, once pagesDefaults made the page state: its PagesHooks and the forum's text hooks over
// the pages' text areas; nothing without the state.
void wiringPages(Launcher *l);
// Step 11: the chat's start hooks, handed to chatInit.
ChatStartHooks wiringChatStart(Launcher *l);
// Step 11, after chatInit: the chat engine's overlay line (chat lines become game-window toasts).
void wiringChatEngine(Launcher *l);
// Step 16 (LauncherHooks.playHooksFill): the runner's record with its RunnerHooks, and the download
// list over the installer's PlayHooks.
void wiringPlay(Launcher *l);
// The runner's RunnerHooks of l->play (user: the Launcher); nothing without a play record.
void wiringRunner(Launcher *l);
