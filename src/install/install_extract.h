// The unpack worker of an install job and the DOS configuration file it writes.
#pragma once
#include <stddef.h>

#include "install/install.h"

enum { INSTALL_DOSBOX_TEMPLATE_SIZE = 208 };
// The "dosbox.conf" written into a DOS game without one (208 bytes).
extern const char kInstallDosboxTemplate[];

// Thread entry (arg: InstallJob): first the changed files of an existing game folder are kept,
// the folder is marked incomplete and deleted (clearFailed when that fails); then the members
// under gameFolder; for DOS also "dosbox.conf" and the manifest. With a stream the members are
// written as they arrive and the download's end, its SHA-256 and the central directory are
// checked before it is done; what was written goes again when the download failed or the file
// differs. Writes unpackOk, code and detail, then workerDone last.
int installExtract(void *job);
// 1 when a member name ('\' already '/') is unsafe: empty, rooted, ':', control byte, "..".
int installMemberUnsafe(const char *name);
// Writes the template when "%s/dosbox.conf" is missing; otherwise rewrites it without its
// [autoexec] section (the template appended when nothing else is left). 1 when the file is
// as it should be, 0 when the old one stayed.
int installDosboxConf(const char *gameFolder);
