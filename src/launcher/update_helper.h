// Update helper mode ("--apply-update"): waits for the old launcher to end, swaps the install
// root with "%s.new", starts the new version and waits for its "started" mark, else rolls back.
// Runs alone in its process; its only record is the helper log.
#pragma once

typedef void *UpdateProcess;  // a process handle (HANDLE)

// Everything the helper does to the outside, so tests can make moves fail and stand in for the
// processes. Null entries take the system's.
struct UpdateHelperSeams {
  int (*move)(const char *from, const char *to, void *user);  // one rename; 1 when it succeeded
  void (*sleepMs)(int ms, void *user);
  // Starts program (working folder, KVT_UPDATE_PENDING when pending); null when it did not start.
  UpdateProcess (*run)(const char *program, const char *folder, int pending, void *user);
  int (*alive)(UpdateProcess process, void *user);  // 1 while the process runs
  void (*stop)(UpdateProcess process, void *user);  // terminates it and waits until it is gone
  void (*closeProcess)(UpdateProcess process, void *user);
  // Called as each step is reached ("waited", "moved old", "swapped", "ran"); 0 ends the helper
  // there at once, as a killed process would.
  int (*step)(const char *name, void *user);
  void *user;
};

enum { UPDATE_HELPER_ARGS = 12, UPDATE_HELPER_KILLED = -1 };

// The seams for the following runs (null restores the system's).
void updateHelperSeamsSet(const UpdateHelperSeams *seams);
// Runs the helper over the 12 arguments after "--apply-update"; the exit code: 0 when the new
// version reported "started", 1 otherwise (UPDATE_HELPER_KILLED when a step seam ended it).
int updateHelperRun(int count, char **args);
// Appends "YYYY-MM-DD hh:mm:ss text\n" to the helper log; nothing for an empty path.
void updateLogLine(const char *path, const char *text);
