// DOS start entries: a listed program line turned into the command DOSBox types, with 8.3 alias
// files ("KVT%05d" and the program's extension) beside programs whose names DOS cannot use.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct StartCommand {
  char command[240];         // program (8.3 name or alias, with its sub-folder unless runInside), args
  char programFolder[1100];  // the folder holding the program
  char workdir[1100];        // programFolder when runInside, else the game folder
  char subFolder[300];       // the program's folder relative to the game folder (runInside only)
  int32_t runInside;         // 1 when a folder on the way is not a DOS 8.3 folder name
};

// 1 when the entry (program path, then arguments) resolves to an existing program under the
// game folder; tries the whole entry, then shorter prefixes ending at a space. 0 otherwise.
int startFileResolve(const char *gameFolder, const char *entry, StartCommand *out);
// 1 when the name is longer than 3 bytes and ends in ".exe", ".com" or ".bat" (any case).
int startFileIsProgram(const char *name);
// 1 for a DOS 8.3 name: base of 1-8 of [0-9A-Za-z_-], optional '.' and 1-3 of [0-9A-Za-z].
int startFileIsDosName(const char *name);
// 1 for a DOS 8.3 folder name: 1-8 of [0-9A-Za-z_-].
int startFileIsDosFolder(const char *name, size_t length);
// Makes or reuses the alias of folder/file (hard link, else a copy); 1 with its name in out, 0
// when every number is taken by other content or nothing could be made.
int startFileAlias(const char *folder, const char *file, char out[16]);
// 1 when the text holds no control byte, DEL or any of " % & : ; < > ^ ` | (null and "" pass):
// nothing in it can end a DOS shell line, redirect, chain a command or add options to one.
int startFileShellSafe(const char *text);
// 1 when the command's program is a relative, existing .exe/.com/.bat inside the folder and the
// command holds no control byte, DEL or any of " % & : ; < > ^ ` |.
int installStartCheck(const char *folder, const char *command);
