// Desktop file dialog: asks for a file to open, a name to save to or a folder through a desktop
// dialog program (kdialog or zenity) started with a POSIX-shell command line, on a detached worker
// so the UI keeps drawing; the caller polls for the answer. One dialog at a time. On Windows the
// command would run through cmd.exe, where the shell quoting protects nothing: commands are
// formed but never run there, so every dialog answers "cancelled".
#pragma once

struct FileFilter {
  const char *name;     // what the files are; null is ""
  const char *pattern;  // shell globs separated by blanks; null is "*"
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

// One dialog on the calling thread: the answer or null. Open and save refuse count <= 0.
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
// Runs the command and returns its first output line without the line end (a heap copy), or null
// for no output or an empty line. Without a runner (on Windows) nothing is run: null.
char *fdlg_run(const char *command);
// Append to a command line of FDLG_COMMAND_MAX bytes; 0 (logged once) when it would not fit.
int fdlg_appendf(char *command, const char *format, ...);
int fdlg_appendquoted(char *command, const char *text);  // between single quotes, ' as '\''

// What runs a command and gives its raw output (a heap text, or null); null is none. Tests answer
// in place of a dialog program.
void fdlg_set_runner(char *(*runner)(const char *command));
