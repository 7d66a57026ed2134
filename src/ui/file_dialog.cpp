// Desktop file dialog: one dialog at a time on a detached worker that the caller polls.
#include "ui/file_dialog.h"

#include <windows.h>
#include <io.h>
#include <shobjidl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/thread.h"

// Shows file dialogs, either directly on the calling thread or on a detached worker whose answer
// is polled. fileDialogStart copies its arguments into globals, sets the state to 1 and starts the
// worker; the worker runs the dialog, frees the copies, stores the answer and sets the state to 2;
// fileDialogTake hands the answer over and sets it back to 0. That state decides which thread may
// touch the other globals. Both ways end in runChosen, which uses the system's dialog, or a quoted
// command line when a runner is set. A runner has to be set before a dialog starts.
#define FDLG_LOG(level, ...) KVT_LOG(level, "src/ui/file_dialog", __VA_ARGS__)

namespace {

int32_t g_state = 0;  // atomic: 0 idle, 1 running, 2 answer ready
int g_mode = 0;
char *g_title = nullptr, *g_suggested = nullptr, *g_answer = nullptr;
FileFilter *g_filters = nullptr;
int g_filterCount = 0;
char *(*g_runner)(const char *) = nullptr;

// Null becomes an empty heap text, so a null result can only mean that memory ran out.
char *dupText(const char *s) {
  size_t n = strlen(s ? s : "");
  char *c = (char *)malloc(n + 1);
  if (c) memcpy(c, s ? s : "", n + 1);
  return c;
}

// Leaves null pointers and a zero count behind, so calling it again does no harm. The count must
// cover each filter that has copies.
void releaseCopies(void) {
  for (int i = 0; i < g_filterCount; i++) {
    free((void *)g_filters[i].name);
    free((void *)g_filters[i].pattern);
  }
  free(g_filters);
  free(g_title);
  free(g_suggested);
  g_filters = nullptr;
  g_filterCount = 0;
  g_title = g_suggested = nullptr;
}

const char *nameOf(const FileFilter &f) { return f.name ? f.name : ""; }
const char *patternOf(const FileFilter &f) { return f.pattern ? f.pattern : "*"; }

// kdialog takes all filters as one quoted argument, such as 'Pictures (*.png);;All (*)', while
// zenity gets one option for each, such as --file-filter='Pictures|*.png'.
int appendFilters(char *cmd, const char *tool, const FileFilter *filters, int count) {
  if (strcmp(tool, "kdialog") == 0) {
    // Sized like a whole command line because fdlg_appendf measures against that limit, whatever
    // buffer it is given.
    char list[FDLG_COMMAND_MAX + 1] = "";
    for (int i = 0; i < count; i++)
      if (!fdlg_appendf(list, "%s%s (%s)", i ? ";;" : "", nameOf(filters[i]), patternOf(filters[i]))) return 0;
    if (!fdlg_appendf(list, ";;All (*)")) return 0;
    return fdlg_appendquoted(cmd, list);
  }
  for (int i = 0; i < count; i++) {
    char one[FDLG_FILTER_MAX + 1];
    int n = snprintf(one, sizeof one, "%s|%s", nameOf(filters[i]), patternOf(filters[i]));
    // snprintf returns the length it wanted, so 512 or more means the filter was cut; it is
    // refused rather than passed on with half a pattern.
    if (n < 0 || n >= (int)sizeof one) {
      FDLG_LOG(LOG_WARN, "file dialog: command line truncated\n");
      return 0;
    }
    if (!fdlg_appendf(cmd, " --file-filter=") || !fdlg_appendquoted(cmd, one)) return 0;
  }
  return 1;
}

char *runDialog(int mode, const char *title, const char *suggested, const FileFilter *filters, int count) {
  if (mode == FILE_DIALOG_OPEN) return fdlg_open(title, filters, count);
  if (mode == FILE_DIALOG_SAVE) return fdlg_save(title, suggested, filters, count);
  return fdlg_folder(title);
}

int worker(void *) {
  char *answer = runDialog(g_mode, g_title, g_suggested, g_filters, g_filterCount);
  releaseCopies();
  g_answer = answer;
  // Has to come last: once the state is 2 the caller may take the answer and start another dialog,
  // which writes the same globals.
  atomicStore(&g_state, 2);
  return 0;
}

// A heap UTF-16 copy of a UTF-8 text; null for null, invalid UTF-8 or no memory.
wchar_t *wideCopy(const char *text) {
  if (!text) return nullptr;
  // With a length of -1 the count includes the terminator, so n units hold the whole text. Invalid
  // UTF-8 gives 0 and therefore null.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  wchar_t *w = n > 0 ? (wchar_t *)malloc((size_t)n * sizeof(wchar_t)) : nullptr;
  if (w && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, w, n) != n) {
    free(w);
    w = nullptr;
  }
  return w;
}

// The system's filter form of a filter: "Pictures (*.png;*.jpg)" and "*.png;*.jpg".
int nativeFilter(const FileFilter &f, COMDLG_FILTERSPEC *out) {
  char globs[FDLG_FILTER_MAX + 1], text[FDLG_FILTER_MAX + 1];
  int k = 0;
  // Runs of blanks become one semicolon and leading blanks vanish: " *.png  *.jpg" gives
  // "*.png;*.jpg".
  for (const char *p = patternOf(f); *p && k < FDLG_FILTER_MAX; p++) {
    if (*p != ' ' && *p != '\t') globs[k++] = *p;
    else if (k > 0 && globs[k - 1] != ';') globs[k++] = ';';
  }
  while (k > 0 && globs[k - 1] == ';') k--;
  globs[k] = 0;
  if (!k) snprintf(globs, sizeof globs, "*.*");
  int n = *nameOf(f) ? snprintf(text, sizeof text, "%s (%s)", nameOf(f), globs) : snprintf(text, sizeof text, "%s", globs);
  if (n < 0 || n >= (int)sizeof text) return 0;
  // If only one copy succeeds it stays in the entry, and nativeDialog's cleanup frees it.
  out->pszName = wideCopy(text);
  out->pszSpec = wideCopy(globs);
  return out->pszName && out->pszSpec;
}

// "png" from a first pattern "*.png"; 0 for a pattern the system could not append.
int defaultExtension(const FileFilter &f, wchar_t out[32]) {
  const char *p = patternOf(f);
  if (strncmp(p, "*.", 2) != 0) return 0;
  int k = 0;
  for (p += 2; *p && *p != ' ' && *p != '\t'; p++) {
    // "*.*" and "*.jp?g" are refused for their wildcards. Bytes are widened one by one, which is
    // right for ASCII alone, and the limit of 31 keeps room for the terminator.
    if (strchr("*?[]", *p) || (unsigned char)*p >= 0x80 || k >= 31) return 0;
    out[k++] = (unsigned char)*p;
  }
  out[k] = 0;
  return k > 0;
}

// One common dialog of the system on the calling thread (COM apartment of its own when the thread
// has none): the chosen path in UTF-8, or null when cancelled or failed.
char *nativeDialog(int mode, const char *title, const char *suggested, const FileFilter *filters, int count) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  bool save = mode == FILE_DIALOG_SAVE, folder = mode != FILE_DIALOG_OPEN && !save;
  // One entry more than the filters, for the closing "All": two filters give three entries, with
  // "All" at index 2. A folder dialog has none.
  int types = folder ? 0 : count + 1;
  // Zeroed memory lets the cleanup free entries that were never filled.
  COMDLG_FILTERSPEC *spec = types ? (COMDLG_FILTERSPEC *)calloc((size_t)types, sizeof *spec) : nullptr;
  wchar_t *wideTitle = wideCopy(title), *wideName = suggested && *suggested ? wideCopy(suggested) : nullptr;
  IFileDialog *dlg = nullptr;
  IShellItem *item = nullptr;
  wchar_t *path = nullptr;
  char *answer = nullptr;
  // Null lets the next step run, an empty text means cancelled and is not logged, and other text
  // is the reason to log. Every outcome passes through the same cleanup.
  const char *failed = nullptr;
  HRESULT hr = S_OK;
  // A missing title or name is fine; only a copy that was wanted and not obtained counts as a
  // failure.
  bool ok = (!types || spec) && (!title || wideTitle) && (!suggested || !*suggested || wideName);
  for (int i = 0; ok && i < count && !folder; i++) ok = nativeFilter(filters[i], &spec[i]);
  if (ok && types) {
    spec[count].pszName = wideCopy("All (*.*)");
    spec[count].pszSpec = wideCopy("*.*");
    ok = spec[count].pszName && spec[count].pszSpec;
  }
  if (!ok) failed = "its texts could not be copied";
  if (!failed && FAILED(hr = CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IFileDialog, (void **)&dlg)))
    failed = "the dialog could not be created";
  FILEOPENDIALOGOPTIONS options = 0;
  if (!failed && SUCCEEDED(hr = dlg->GetOptions(&options))) {
    // Added to the options already set, so the system's defaults stay. The first flag limits
    // choices to items with a file system path, which is what is asked for after the dialog
    // closes; the second keeps the process's current directory.
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST;
    options |= folder ? FOS_PICKFOLDERS : save ? FOS_OVERWRITEPROMPT : FOS_FILEMUSTEXIST;
    hr = dlg->SetOptions(options);
  }
  if (!failed && SUCCEEDED(hr) && wideTitle) hr = dlg->SetTitle(wideTitle);
  // The type index counts from 1, so this preselects the first filter.
  if (!failed && SUCCEEDED(hr) && types && SUCCEEDED(hr = dlg->SetFileTypes((UINT)types, spec))) hr = dlg->SetFileTypeIndex(1);
  wchar_t ext[32];
  if (!failed && SUCCEEDED(hr) && save && defaultExtension(filters[0], ext)) hr = dlg->SetDefaultExtension(ext);
  if (!failed && SUCCEEDED(hr) && wideName) hr = dlg->SetFileName(wideName);
  // One test covers all the settings, since each was tried only while hr still held success.
  if (!failed && FAILED(hr)) failed = "the dialog refused its settings";
  if (!failed) {
    hr = dlg->Show(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) failed = "";
    else if (FAILED(hr)) failed = "the dialog could not be shown";
    else if (FAILED(hr = dlg->GetResult(&item)) || FAILED(hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
      failed = "the chosen item has no file system path";
  }
  if (!failed) {
    int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    // n includes the terminator, so 1 would be an empty path; "C:\a.txt" gives 9. The largest
    // accepted n is 4096.
    answer = n > 1 && n <= FDLG_ANSWER_MAX + 1 ? (char *)malloc((size_t)n) : nullptr;
    if (!answer || WideCharToMultiByte(CP_UTF8, 0, path, -1, answer, n, nullptr, nullptr) != n) {
      free(answer);
      answer = nullptr;
      failed = n > FDLG_ANSWER_MAX + 1 ? "the chosen path is too long" : "the chosen path could not be copied";
    }
  }
  if (failed && *failed) FDLG_LOG(LOG_WARN, "file dialog: %s (0x%08lx)", failed, (unsigned long)hr);
  // The shell allocated this text with the COM task allocator, so free would be the wrong partner.
  if (path) CoTaskMemFree(path);
  if (item) item->Release();
  if (dlg) dlg->Release();
  for (int i = 0; spec && i < types; i++) {
    free((void *)spec[i].pszName);
    free((void *)spec[i].pszSpec);
  }
  free(spec);
  free(wideTitle);
  free(wideName);
  // A thread that already had a matching apartment also reports success and needs this balancing
  // call; after a failure there is nothing to balance.
  if (SUCCEEDED(com)) CoUninitialize();
  return answer;
}

char *runChosen(int mode, const char *title, const char *suggested, const FileFilter *filters, int count) {
  // The C runtime's pipe-open runs cmd.exe here, so the dialog programs' commands are run only
  // through a runner whose pipe-open is a POSIX shell; otherwise the system's own dialogs.
  if (!g_runner) return nativeDialog(mode, title, suggested, filters, count);
  const char *tool = fdlg_pick_tool();
  char cmd[FDLG_COMMAND_MAX + 1];
  // With neither program found the zenity line is still built, and the runner decides what comes
  // of it.
  if (!fdlg_command(cmd, tool ? tool : "zenity", mode, title, suggested, filters, count)) return nullptr;
  return fdlg_run(cmd);
}

}  // namespace

int fdlg_appendf(char *command, const char *format, ...) {
  size_t used = strlen(command);
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(command + used, FDLG_COMMAND_MAX + 1 - used, format, ap);
  va_end(ap);
  // With 4090 bytes used, 5 more fit and 6 do not. On refusal the old end is restored, so no
  // half-written option remains.
  if (n < 0 || used + (size_t)n > FDLG_COMMAND_MAX) {
    command[used] = 0;
    FDLG_LOG(LOG_WARN, "file dialog: command line truncated\n");
    return 0;
  }
  return 1;
}

int fdlg_appendquoted(char *command, const char *text) {
  size_t used = strlen(command), n = used;
  char *out = command;
  auto put = [&](const char *s) {
    size_t k = strlen(s);
    // Checked before copying and kept to 4095, which leaves the last byte for the NUL written at
    // the end.
    if (n + k > FDLG_COMMAND_MAX) return false;
    memcpy(out + n, s, k);
    n += k;
    return true;
  };
  bool ok = put("'");
  for (const char *p = text ? text : ""; ok && *p; p++) {
    char one[2] = {*p, 0};
    // Nothing can be escaped inside single quotes, so a quote closes the text, adds an escaped one
    // and opens it again: it's becomes 'it'\''s'.
    ok = *p == '\'' ? put("'\\''") : put(one);
  }
  ok = ok && put("'");
  if (!ok) {
    command[used] = 0;
    FDLG_LOG(LOG_WARN, "file dialog: command line truncated\n");
    return 0;
  }
  out[n] = 0;
  return 1;
}

int fdlg_command(char *out, const char *tool, int mode, const char *title, const char *suggested,
                 const FileFilter *filters, int count) {
  // The append functions find their place with strlen, so the buffer must start as an empty text.
  // The chains below stop at the first append that fails.
  out[0] = 0;
  bool kde = tool && strcmp(tool, "kdialog") == 0;
  const char *name = suggested && *suggested ? suggested : nullptr;
  if (mode == FILE_DIALOG_OPEN || mode == FILE_DIALOG_SAVE) {
    if (count <= 0 || !filters) return 0;
    const char *t = title ? title : (mode == FILE_DIALOG_OPEN ? "Open" : "Save As");
    if (kde) {
      return fdlg_appendf(out, mode == FILE_DIALOG_OPEN ? "kdialog --getopenfilename . " : "kdialog --getsavefilename . ") &&
             appendFilters(out, tool, filters, count) && fdlg_appendf(out, " --title ") && fdlg_appendquoted(out, t) &&
             (!name || mode != FILE_DIALOG_SAVE || (fdlg_appendf(out, " ") && fdlg_appendquoted(out, name))) &&
             fdlg_appendf(out, " 2>/dev/null");
    }
    if (mode == FILE_DIALOG_OPEN)
      return fdlg_appendf(out, "zenity --file-selection --title=") && fdlg_appendquoted(out, t) &&
             appendFilters(out, tool, filters, count) && fdlg_appendf(out, " --file-filter='All|*' 2>/dev/null");
    return fdlg_appendf(out, "zenity --file-selection --save --confirm-overwrite") &&
           (!name || (fdlg_appendf(out, " --filename=") && fdlg_appendquoted(out, name))) &&
           fdlg_appendf(out, " --title=") && fdlg_appendquoted(out, t) && appendFilters(out, tool, filters, count) &&
           fdlg_appendf(out, " --file-filter='All|*' 2>/dev/null");
  }
  const char *t = title ? title : "Select Folder";
  if (kde)
    return fdlg_appendf(out, "kdialog --getexistingdirectory --title ") && fdlg_appendquoted(out, t) &&
           fdlg_appendf(out, " 2>/dev/null");
  return fdlg_appendf(out, "zenity --file-selection --directory --title=") && fdlg_appendquoted(out, t) &&
         fdlg_appendf(out, " 2>/dev/null");
}

const char *fdlg_choose(const char *desktop, int haveKdialog, int haveZenity) {
  if (desktop && *desktop) {
    // A KDE desktop with only zenity installed gets zenity: the preferred tool is tried first,
    // then the other. Any other named desktop prefers zenity.
    bool kdePreferred = strstr(desktop, "KDE") || strstr(desktop, "Plasma");
    if (kdePreferred ? haveKdialog : haveZenity) return kdePreferred ? "kdialog" : "zenity";
    if (kdePreferred ? haveZenity : haveKdialog) return kdePreferred ? "zenity" : "kdialog";
  }
  if (haveZenity) return "zenity";
  if (haveKdialog) return "kdialog";
  return nullptr;
}

int fdlg_on_path(const char *program) {
  const char *path = getenv("PATH");
  if (!path || !program) return 0;
  for (const char *p = path; *p;) {
    const char *colon = strchr(p, ':');
    size_t len = colon ? (size_t)(colon - p) : strlen(p);
    if (len > 0) {
      char candidate[FDLG_CANDIDATE_MAX + 1];
      int n = snprintf(candidate, sizeof candidate, "%.*s/%s", (int)len, p, program);
      if (n < 0 || n > FDLG_CANDIDATE_MAX) return 0;
      // Mode 0 asks only whether the file exists, not whether it can be run.
      if (_access(candidate, 0) == 0) return 1;
    }
    if (!colon) break;
    p = colon + 1;
  }
  return 0;
}

const char *fdlg_pick_tool(void) {
  static int decided = 0;
  static const char *tool = nullptr;
  // A separate flag is needed because null is a valid result that must be remembered too.
  if (!decided) {
    tool = fdlg_choose(getenv("XDG_CURRENT_DESKTOP"), fdlg_on_path("kdialog"), fdlg_on_path("zenity"));
    decided = 1;
  }
  return tool;
}

char *fdlg_run(const char *command) {
  if (!g_runner) {
    // This is a Windows program: the pipe would hand the command to cmd.exe, which does not read
    // the shell's single quotes, so caller text could become commands. Nothing is run.
    FDLG_LOG(LOG_WARN, "file dialog: no dialog program can be run safely on this system");
    return nullptr;
  }
  char *line = g_runner(command);
  if (!line) return nullptr;
  // The runner's block is edited in place and returned, so the caller frees it. "/tmp/a.txt\n" is
  // cut from 11 characters to 10, and text that starts with a line end gives null.
  size_t n = strnlen(line, FDLG_ANSWER_MAX);
  line[n] = 0;
  char *nl = strpbrk(line, "\r\n");
  if (nl && (size_t)(nl - line) < n) n = (size_t)(nl - line);
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) n--;
  line[n] = 0;
  if (n == 0) {
    free(line);
    return nullptr;
  }
  return line;
}

void fdlg_set_runner(char *(*runner)(const char *command)) { g_runner = runner; }

char *fdlg_open(const char *title, const FileFilter *filters, int count) {
  // Refusing an empty list here lets the code behind it count on a first filter.
  if (count <= 0 || !filters) return nullptr;
  return runChosen(FILE_DIALOG_OPEN, title, nullptr, filters, count);
}

char *fdlg_save(const char *title, const char *suggested, const FileFilter *filters, int count) {
  if (count <= 0 || !filters) return nullptr;
  return runChosen(FILE_DIALOG_SAVE, title, suggested, filters, count);
}

char *fdlg_folder(const char *title) { return runChosen(FILE_DIALOG_FOLDER, title, nullptr, nullptr, 0); }

int fileDialogStart(int mode, const char *title, const char *suggested, const FileFilter *filters, int count) {
  if (atomicLoad(&g_state) != 0) return 0;
  g_title = dupText(title);
  g_suggested = dupText(suggested);
  // A null list or a negative count becomes no filters. The start still succeeds, but open and
  // save then answer null.
  int n = count > 0 && filters ? count : 0;
  g_filters = n ? (FileFilter *)calloc((size_t)n, sizeof(FileFilter)) : nullptr;
  bool ok = g_title && g_suggested && (n == 0 || g_filters);
  for (int i = 0; ok && i < n; i++) {
    g_filters[i].name = dupText(filters[i].name);
    g_filters[i].pattern = dupText(filters[i].pattern ? filters[i].pattern : "*");
    // Raised before the check, so a filter with only one of its two copies is still released.
    g_filterCount = i + 1;
    ok = g_filters[i].name && g_filters[i].pattern;
  }
  if (!ok) {
    FDLG_LOG(LOG_ERROR, "fileDialogStart: out of memory");
    releaseCopies();
    return 0;
  }
  // Without a title the dialog's own default is used, as for a direct call.
  if (!title) {
    free(g_title);
    g_title = nullptr;
  }
  g_mode = mode;
  g_answer = nullptr;
  // Set before the thread exists: a quick worker could otherwise store 2 first and have it
  // overwritten with 1.
  atomicStore(&g_state, 1);
  Thread *th = threadStart("file dialog", worker, nullptr);
  if (!th) {
    FDLG_LOG(LOG_ERROR, "fileDialogStart: thread refused");
    // No worker took the copies over, so they are freed here before the state lets another start
    // in.
    releaseCopies();
    atomicStore(&g_state, 0);
    return 0;
  }
  threadDetach(th);
  return 1;
}

int fileDialogBusy(void) { return atomicLoad(&g_state) != 0; }

int fileDialogTake(char **answer) {
  if (atomicLoad(&g_state) != 2) return 0;
  *answer = g_answer;
  g_answer = nullptr;
  // Stored after the answer has been moved out, because a new start resets g_answer.
  atomicStore(&g_state, 0);
  return 1;
}
