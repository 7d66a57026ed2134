// Desktop file dialog: asks for a file to open, a name to save to or a folder on a detached worker
// so the UI keeps drawing; the caller polls for the answer. One dialog at a time. In this Windows
// program it is the system's common dialog (save asks before overwriting). The kdialog and zenity
// command lines are for a pipe-open that is a POSIX shell (a runner given by fdlg_set_runner): the
// C runtime's own pipe-open hands the line to cmd.exe, where the shell quoting protects nothing, so
// it is never used.
#pragma once

struct FileFilter {
  const char *name;     // what the files are; null is ""
  const char *pattern;  // globs separated by blanks ("*.png *.jpg"); null is "*"
};

enum FileDialogMode { FILE_DIALOG_OPEN = 0, FILE_DIALOG_SAVE = 1, FILE_DIALOG_FOLDER = 2 };
enum { FDLG_COMMAND_MAX = 4095, FDLG_FILTER_MAX = 511, FDLG_CANDIDATE_MAX = 255, FDLG_ANSWER_MAX = 4095 };

// Starts a dialog (mode 0 open, 1 save, any other folder); 0 when one runs or its answer waits, or
// when the copies or the thread cannot be had.
int fileDialogStart(int mode, const char *title, const char *suggested, const FileFilter *filters, int count);
int fileDialogBusy(void);  // 1 while a dialog runs or its answer waits
// 1 when an answer is ready: *answer gets it (the caller frees it; null is cancelled or failed)
// and the dialog is idle again; otherwise 0 and *answer is left alone.
int fileDialogTake(char **answer);

// One dialog on the calling thread: the answer or null. Open and save refuse count <= 0. The
// system's dialog gets the filters as "name (*.png;*.jpg)" and "All (*.*)", and save appends the
// first filter's extension to a name typed without one.
char *fdlg_open(const char *title, const FileFilter *filters, int count);
char *fdlg_save(const char *title, const char *suggested, const FileFilter *filters, int count);
char *fdlg_folder(const char *title);
// The command line of a dialog for a tool ("kdialog" or "zenity") into out (FDLG_COMMAND_MAX + 1
// bytes); 0 when it does not fit (logged) or the arguments are refused.
int fdlg_command(char *out, const char *tool, int mode, const char *title, const char *suggested,
                 const FileFilter *filters, int count);
// "kdialog", "zenity" or null, decided once per process.
const char *fdlg_pick_tool(void);
// The choice from a desktop name and what is installed (for tests; fdlg_pick_tool remembers it).
const char *fdlg_choose(const char *desktop, int haveKdialog, int haveZenity);
int fdlg_on_path(const char *program);  // 1 when found in a PATH element
// Runs the command through the runner and returns its first output line without the line end (a
// heap copy), or null for no output or an empty line. Without a runner nothing is run: null.
char *fdlg_run(const char *command);
// Append to a command line of FDLG_COMMAND_MAX bytes; 0 (logged once) when it would not fit.
int fdlg_appendf(char *command, const char *format, ...);
int fdlg_appendquoted(char *command, const char *text);  // between single quotes, ' as '\''

// What runs a command and gives its raw output (a heap text, or null); null is none, and the
// dialogs are the system's own. Tests answer in place of a dialog program.
void fdlg_set_runner(char *(*runner)(const char *command));
