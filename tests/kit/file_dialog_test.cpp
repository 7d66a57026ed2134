#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "ui/file_dialog.h"
#include "testkit.h"

namespace {

std::string g_lastCommand;
const char *g_reply = nullptr;

char *recordingRunner(const char *command) {
  g_lastCommand = command;
  return g_reply ? strdup(g_reply) : nullptr;
}

std::string command(const char *tool, int mode, const char *title, const char *suggested, const FileFilter *f, int n) {
  char out[FDLG_COMMAND_MAX + 1];
  if (!fdlg_command(out, tool, mode, title, suggested, f, n)) return "(refused)";
  return out;
}

}  // namespace

TEST(FileDialog, CommandLines) {
  const FileFilter two[] = {{"Pictures", "*.png *.jpg"}, {nullptr, nullptr}};
  struct Case {
    const char *tool;
    int mode;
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
  std::string longTitle(5000, 'x');
  EXPECT_EQ(command("zenity", FILE_DIALOG_FOLDER, longTitle.c_str(), nullptr, nullptr, 0), "(refused)");
}

TEST(FileDialog, ToolChoice) {
  struct Case {
    const char *desktop;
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
  g_reply = "/home/u/notes.txt\r\n";
  ASSERT_EQ(fileDialogStart(FILE_DIALOG_OPEN, "Avaa", nullptr, f, 1), 1);
  EXPECT_EQ(fileDialogStart(FILE_DIALOG_OPEN, "again", nullptr, f, 1), 0) << "one dialog at a time";
  char *answer = (char *)"unset";
  for (int i = 0; i < 2000 && !fileDialogTake(&answer); i++) Sleep(1);
  EXPECT_STREQ(answer, "/home/u/notes.txt");
  EXPECT_EQ(g_lastCommand, "zenity --file-selection --title='Avaa' --file-filter='Text|*.txt' --file-filter='All|*' 2>/dev/null");
  free(answer);
  EXPECT_EQ(fileDialogBusy(), 0);
  g_reply = nullptr;  // cancelled
  ASSERT_EQ(fileDialogStart(FILE_DIALOG_FOLDER, nullptr, nullptr, nullptr, 0), 1);
  answer = (char *)"unset";
  for (int i = 0; i < 2000 && !fileDialogTake(&answer); i++) Sleep(1);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(fileDialogStart(FILE_DIALOG_OPEN, "none", nullptr, nullptr, 0), 1);
  for (int i = 0; i < 2000 && !fileDialogTake(&answer); i++) Sleep(1);
  EXPECT_EQ(answer, nullptr) << "an open dialog without filters ends at once";
  fdlg_set_runner(nullptr);
}
