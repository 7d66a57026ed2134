/*
 * Covers both ways a file dialog is shown: a kdialog or zenity command line, checked as text, and
 * the real Windows dialogs, driven by window messages. A start returns at once while a worker runs
 * the dialog. The test then polls fileDialogTake until it hands over the answer, null for a
 * cancel, which the test frees. Only one dialog can be under way, so each answer has to be taken
 * before the next start. An installed runner replaces the system dialog, so the test that sets one
 * removes it again at its end.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "ui/file_dialog.h"
#include "testkit.h"
#include "wait.h"

namespace {

// Written when the worker calls the runner. It has no lock, so the test reads it only after the
// answer has been taken.
std::string g_lastCommand;
const char *g_reply = nullptr;

char *recordingRunner(const char *command) {
  g_lastCommand = command;
  // The reply is given away as a heap copy, since g_reply points to a literal that must not be
  // freed.
  return g_reply ? strdup(g_reply) : nullptr;
}

// The system dialogs answer with backslashes, and the answers are compared as plain text.
std::string windowsPath(std::string path) {
  for (char &c : path)
    if (c == '/') c = '\\';
  return path;
}

std::wstring wide(const std::string &text) {
  wchar_t w[1024];
  // The length -1 converts the closing zero too, so the buffer is a complete string. Text that
  // needs more than 1024 units fails and gives an empty string.
  return MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, w, 1024) ? w : L"";
}

std::string windowText(HWND h) {
  wchar_t w[1024] = L"";
  // One UTF-16 unit takes at most three UTF-8 bytes, so 3 * 1024 bytes hold whatever the window
  // returns.
  char u[3072] = "";
  DWORD_PTR got = 0;
  // The window belongs to the worker's thread. A plain SendMessage would hang the test if that
  // thread stopped answering; after two seconds this gives up and the text stays empty.
  if (SendMessageTimeoutW(h, WM_GETTEXT, 1024, (LPARAM)w, SMTO_ABORTIFHUNG, 2000, &got))
    WideCharToMultiByte(CP_UTF8, 0, w, -1, u, sizeof u, nullptr, nullptr);
  return u;
}

// A visible dialog of this process owned by `owner`, other than it: the overwrite question.
HWND ownedDialog(HWND owner) {
  // EnumWindows passes a single value to its callback, so the wanted owner and the result travel
  // together in one struct.
  struct Find {
    HWND owner, found;
  } find = {owner, nullptr};
  EnumWindows(
      [](HWND h, LPARAM arg) -> BOOL {
        Find *f = (Find *)arg;
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid != GetCurrentProcessId() || h == f->owner || !IsWindowVisible(h) || GetWindow(h, GW_OWNER) != f->owner)
          return TRUE;
        f->found = h;
        return FALSE;
      },
      (LPARAM)&find);
  return find.found;
}

std::string command(const char *tool, int mode, const char *title, const char *suggested, const FileFilter *f, int n) {
  char out[FDLG_COMMAND_MAX + 1];
  // A refusal becomes a text that no real command equals, so the table can expect it like any
  // other result.
  if (!fdlg_command(out, tool, mode, title, suggested, f, n)) return "(refused)";
  return out;
}

}  // namespace

TEST(FileDialog, CommandLines) {
  // The second filter has neither a name nor a pattern. In the first row it comes out as an empty
  // label with the pattern *.
  const FileFilter two[] = {{"Pictures", "*.png *.jpg"}, {nullptr, nullptr}};
  struct Case {
    const char *tool;
    int mode;
    // Titles and names reach a shell, so they stand in single quotes, where $(...) stays plain
    // text. A quote inside closes the string, adds an escaped quote and opens it again: O'Brien
    // becomes 'O'\''Brien'.
    const char *title, *suggested;
    int filters;
    const char *want;
  } cases[] = {
      {"kdialog", FILE_DIALOG_OPEN, nullptr, nullptr, 2,
       "kdialog --getopenfilename . 'Pictures (*.png *.jpg);; (*);;All (*)' --title 'Open' 2>/dev/null"},
      {"zenity", FILE_DIALOG_OPEN, "O'Brien's", nullptr, 1,
       "zenity --file-selection --title='O'\\''Brien'\\''s' --file-filter='Pictures|*.png *.jpg' --file-filter='All|*' "
       "2>/dev/null"},
      {"kdialog", FILE_DIALOG_SAVE, nullptr, "a b.png", 1,
       "kdialog --getsavefilename . 'Pictures (*.png *.jpg);;All (*)' --title 'Save As' 'a b.png' 2>/dev/null"},
      {"zenity", FILE_DIALOG_SAVE, "Tallenna", "x.png", 1,
       "zenity --file-selection --save --confirm-overwrite --filename='x.png' --title='Tallenna' "
       "--file-filter='Pictures|*.png *.jpg' --file-filter='All|*' 2>/dev/null"},
      {"zenity", FILE_DIALOG_SAVE, nullptr, "", 1,
       "zenity --file-selection --save --confirm-overwrite --title='Save As' --file-filter='Pictures|*.png *.jpg' "
       "--file-filter='All|*' 2>/dev/null"},
      {"kdialog", FILE_DIALOG_FOLDER, nullptr, nullptr, 0, "kdialog --getexistingdirectory --title 'Select Folder' 2>/dev/null"},
      {"zenity", 7, "$(rm -rf ~)", nullptr, 0, "zenity --file-selection --directory --title='$(rm -rf ~)' 2>/dev/null"},
      {"zenity", FILE_DIALOG_OPEN, nullptr, nullptr, 0, "(refused)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(command(c.tool, c.mode, c.title, c.suggested, two, c.filters), c.want) << c.want;
  // A command that does not fit is refused whole. Cutting it could drop the closing quote and
  // change what the shell reads.
  std::string longTitle(5000, 'x');
  EXPECT_EQ(command("zenity", FILE_DIALOG_FOLDER, longTitle.c_str(), nullptr, nullptr, 0), "(refused)");
}

TEST(FileDialog, ToolChoice) {
  struct Case {
    const char *desktop;
    // kdialog is taken first only on a KDE desktop. Elsewhere zenity wins when both are installed,
    // and either one is used when it is the only one.
    int kde, zen;
    const char *want;
  } cases[] = {
      {"KDE", 1, 1, "kdialog"}, {"KDE", 0, 1, "zenity"}, {"ubuntu:GNOME", 1, 1, "zenity"}, {"GNOME", 1, 0, "kdialog"},
      {"Plasma", 1, 0, "kdialog"}, {nullptr, 1, 1, "zenity"}, {"", 1, 0, "kdialog"}, {"X", 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    const char *got = fdlg_choose(c.desktop, c.kde, c.zen);
    EXPECT_STREQ(got ? got : "(none)", c.want ? c.want : "(none)") << (c.desktop ? c.desktop : "(unset)");
  }
}

TEST(FileDialog, NothingRunsOnWindowsAndTheWorkerAnswers) {
  // The program's own runner refuses: no command reaches cmd.exe.
  EXPECT_EQ(fdlg_run("zenity --file-selection"), nullptr);
  fdlg_set_runner(recordingRunner);
  const FileFilter f[] = {{"Text", "*.txt"}};
  // The tools end their output with a line break, which must not become part of the path.
  g_reply = "/home/u/notes.txt\r\n";
  ASSERT_EQ(fileDialogStart(FILE_DIALOG_OPEN, "Avaa", nullptr, f, 1), 1);
  EXPECT_EQ(fileDialogStart(FILE_DIALOG_OPEN, "again", nullptr, f, 1), 0) << "one dialog at a time";
  // Starts as a non-null marker, so a null answer can be told from one that was never written.
  char *answer = (char *)"unset";
  EXPECT_TRUE(testWaitFor("the dialog's answer", 30000, [&] { return fileDialogTake(&answer) != 0; }, 1));
  EXPECT_STREQ(answer, "/home/u/notes.txt");
  // The title is still 'Avaa': the refused second start left the running request untouched.
  EXPECT_EQ(g_lastCommand, "zenity --file-selection --title='Avaa' --file-filter='Text|*.txt' --file-filter='All|*' 2>/dev/null");
  free(answer);
  EXPECT_EQ(fileDialogBusy(), 0);
  g_reply = nullptr;  // cancelled
  ASSERT_EQ(fileDialogStart(FILE_DIALOG_FOLDER, nullptr, nullptr, nullptr, 0), 1);
  answer = (char *)"unset";
  EXPECT_TRUE(testWaitFor("the dialog's answer", 30000, [&] { return fileDialogTake(&answer) != 0; }, 1));
  EXPECT_EQ(answer, nullptr);
  // No command can be built without filters, yet the start succeeds. The failure arrives as a null
  // answer that has to be taken like any other.
  EXPECT_EQ(fileDialogStart(FILE_DIALOG_OPEN, "none", nullptr, nullptr, 0), 1);
  EXPECT_TRUE(testWaitFor("the dialog's answer", 30000, [&] { return fileDialogTake(&answer) != 0; }, 1));
  EXPECT_EQ(answer, nullptr) << "an open dialog without filters ends at once";
  fdlg_set_runner(nullptr);
}


TEST(FileDialog, SystemDialogsAnswerWhatWasChosen) {
  const std::string dir = windowsPath(testMakeDir("chosen"));
  const std::string existing = dir + "\\notes.txt";
  ASSERT_TRUE(testWriteText(existing, "old"));
  // The first pattern also completes a name typed without an extension when saving: "ilman" is
  // answered as "ilman.txt".
  const FileFilter f[] = {{"Text", "*.txt *.log"}};
  enum { NO_QUESTION = 0 };
  struct Case {
    int mode;
    const char *suggested;
    std::string typed;   // into the file name box, then OK; empty is Cancel
    int question;        // the answer to an overwrite question that must come, or NO_QUESTION
    std::string wantBox;  // what the name box holds when the dialog opens
    std::string want;    // the answer; empty is null
  } cases[] = {
      {FILE_DIALOG_OPEN, nullptr, "", NO_QUESTION, "", ""},
      {FILE_DIALOG_OPEN, nullptr, existing, NO_QUESTION, "", existing},
      {FILE_DIALOG_SAVE, "kvt tallennus.txt", "", NO_QUESTION, "kvt tallennus.txt", ""},
      {FILE_DIALOG_SAVE, "x.txt", dir + "\\uusi \xc3\xa4.txt", NO_QUESTION, "x.txt", dir + "\\uusi \xc3\xa4.txt"},
      {FILE_DIALOG_SAVE, nullptr, dir + "\\ilman", NO_QUESTION, "", dir + "\\ilman.txt"},
      {FILE_DIALOG_SAVE, nullptr, existing, IDYES, "", existing},
      {FILE_DIALOG_SAVE, nullptr, existing, IDNO, "", ""},
      {FILE_DIALOG_FOLDER, nullptr, "", NO_QUESTION, "", ""},
      {FILE_DIALOG_FOLDER, nullptr, dir, NO_QUESTION, "", dir},
  };
  int row = 0;
  for (const Case &c : cases) {
    row++;
    char title[96];
    // The dialog is found by its title alone. The process id and row number keep it apart from the
    // dialogs of other rows and of a test run going on at the same time.
    snprintf(title, sizeof title, "O'Brien's $(kvt) %lu-%d", (unsigned long)GetCurrentProcessId(), row);
    SCOPED_TRACE(testing::Message() << "row " << row << ": mode " << c.mode << ", typed '" << c.typed << "'");
    ASSERT_EQ(fileDialogStart(c.mode, title, c.suggested, f, 1), 1);
    HWND dlg = nullptr, name = nullptr;
    // The window can exist before its controls do, so the wait also asks for the name box and for
    // visibility.
    ASSERT_TRUE(testWaitFor("the dialog titled " + std::string(title), 10000, [&] {
      dlg = FindWindowW(nullptr, wide(title).c_str());
      name = dlg ? GetDlgItem(dlg, 1152) : nullptr;  // the file name box
      return name && IsWindowVisible(dlg);
    }));
    EXPECT_EQ(windowText(name), c.wantBox);
    if (c.mode != FILE_DIALOG_FOLDER) {
      HWND types = GetDlgItem(dlg, 1136);  // the file type list: the filter and "All"
      // The filter's patterns are separated by spaces, while Windows wants semicolons.
      EXPECT_EQ(windowText(types), "Text (*.txt;*.log)");
      EXPECT_EQ(SendMessageW(types, CB_GETCOUNT, 0, 0), 2);
    }
    EXPECT_EQ(fileDialogBusy(), 1);
    if (c.typed.empty()) {
      PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDCANCEL));
    } else {
      DWORD_PTR got = 0;
      // The text is sent and not posted, because its pointer is valid only until this statement
      // ends.
      SendMessageTimeoutW(name, WM_SETTEXT, 0, (LPARAM)wide(c.typed).c_str(), SMTO_ABORTIFHUNG, 2000, &got);
      // Posted, because handling OK may open the overwrite question, and a sent message would not
      // return until that was answered.
      PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDOK));
    }
    if (c.question != NO_QUESTION) {
      HWND ask = nullptr;
      EXPECT_TRUE(testWaitFor("the overwrite question", 5000, [&] { return (ask = ownedDialog(dlg)) != nullptr; }));
      if (ask) PostMessageW(ask, WM_COMMAND, MAKEWPARAM(c.question, BN_CLICKED), (LPARAM)GetDlgItem(ask, c.question));
      if (c.question == IDNO) {
        // After No the save dialog carries on. The cancel waits until the question is gone, so
        // that it reaches a dialog that is taking input again.
        EXPECT_TRUE(testWaitFor("the dialog back after No", 5000, [&] { return !ownedDialog(dlg) && IsWindowVisible(dlg); }));
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDCANCEL));
      }
    }
    char *answer = (char *)"unset";
    bool answered = testWaitFor("the answer", 5000, [&] { return fileDialogTake(&answer) == 1; });
    if (!answered) {
      // A dialog left open would make every later start fail, so it is cancelled and its answer
      // taken before the failure is recorded and the loop goes on.
      PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(dlg, IDCANCEL));
      ASSERT_TRUE(testWaitFor("the answer after a cancel", 5000, [&] { return fileDialogTake(&answer) == 1; }));
      ADD_FAILURE() << "the dialog did not end by itself";
    }
    EXPECT_EQ(answer ? answer : "", c.want);
    free(answer);
    EXPECT_EQ(fileDialogBusy(), 0);
    EXPECT_FALSE(IsWindow(dlg)) << "the dialog closed";
  }
  EXPECT_EQ(testReadFile(existing), "old") << "the dialog itself writes nothing";
}
