// Installer: the unpack worker of an install job and "dosbox.conf".
#include "install/install_extract.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/zip.h"
#include "install/archive.h"
#include "install/archive_zip.h"
#include "install/arj.h"
#include "core/hash.h"
#include "core/inflate.h"
#include "core/log.h"
#include "core/string_util.h"
#include "install/install_stream.h"
#include "launcher/files.h"
#include "launcher/library.h"
#include "launcher/plat.h"
#include "launcher/removal.h"
#include "install/rar.h"
#include "install/sevenzip.h"

#define INSTALL_LOG_SOURCE "src/install"

// Lengths in bytes without the terminator, so buffers are declared one larger: a 299-byte member
// name fills a 300-byte array.
enum { INSTALL_MEMBER_NAME_MAX = 299, INSTALL_PLAIN_NAME_MAX = 599, INSTALL_ERR_SIZE = 200 };

const char kInstallDosboxTemplate[] =
    "[sdl]\nfullscreen = false\n\n"
    "[dosbox]\nmachine = svga_s3\nmemsize = 16\n\n"
    "[cpu]\ncore = auto\ncputype = pentium\n\n"
    "[mixer]\nrate = 44100\n\n"
    "[sblaster]\nsbtype = sb16\nsbbase = 220\nirq = 7\ndma = 1\nhdma = 5\n\n"
    "[gus]\ngus = false\n";
// The header publishes the length as a constant because the array's size is not visible there. An
// edit to the template that changes its length stops the build until the constant follows.
static_assert(sizeof kInstallDosboxTemplate - 1 == INSTALL_DOSBOX_TEMPLATE_SIZE, "dosbox.conf template");

// The name must already use '/' as its separator: a backslash is not looked at here, so "a\..\b"
// would pass. Callers convert with install_member_name or archivePathNormalize first.
int installMemberUnsafe(const char *name) {
  if (!name || !name[0] || name[0] == '/' || strchr(name, ':')) return 1;
  // Read as unsigned so that bytes from 0x80 up, as in accented names, do not turn negative and
  // count as control bytes.
  for (const unsigned char *p = (const unsigned char *)name; *p; p++)
    if (*p < 0x20) return 1;
  if (strcmp(name, "..") == 0 || strncmp(name, "../", 3) == 0) return 1;
  // Only a whole ".." component is refused. In "a/../b" the byte after "/.." is '/', so it is
  // unsafe; in "a/..b" it is 'b', so the search goes on one byte further.
  for (const char *p = strstr(name, "/.."); p; p = strstr(p + 1, "/.."))
    if (p[3] == '/' || p[3] == 0) return 1;
  return 0;
}

static int install_ends(const char *name, const char *ending) {
  size_t n = strlen(name), e = strlen(ending);
  // The length test comes first, so a name shorter than the ending never leads to a pointer before
  // its start. Case is ignored: "GAME.ZIP" ends in ".zip".
  return n >= e && _stricmp(name + n - e, ending) == 0;
}

// A member's name with '\' as '/'; 0 (name cut to 150 bytes in detail) when it exceeds the field.
static int install_member_name(const char *raw, size_t length, char *out) {
  // out needs room for length + 1 bytes and is left untouched when the name is too long, so
  // callers may use it only after a 1. The raw name needs no terminator.
  if (length > INSTALL_MEMBER_NAME_MAX) return 0;
  for (size_t i = 0; i < length; i++) out[i] = raw[i] == '\\' ? '/' : raw[i];
  out[length] = 0;
  return 1;
}

static void install_set_failure(InstallJob *job, int32_t code, const char *detail) {
  job->code = code;
  strCopy(job->detail, detail ? detail : "", 151);  // at most 150 bytes, whole characters
}

// One member of a DOS archive: a folder is made, a file written; 0 after install_set_failure.
// Records a written member's size and hash for the manifest, so it is not read back; the root
// "dosbox.conf", rewritten after the unpack, and paths the manifest cannot hold are left to the walk.
static void install_note_written(Manifest *written, const char *name, const unsigned char *bytes, size_t length) {
  if (!written || !_stricmp(name, "dosbox.conf") || strlen(name) >= MANIFEST_PATH_MAX) return;
  libraryManifestAdd(written, name, length, libraryHashBytes(libraryHashStart(), bytes, length));
}

// Shared by the zip, rar and streamed routes. haveBytes tells a failed extraction from an empty
// file; callers also pass 0 with a bad name to have that name reported here. A 0 return has set
// code and detail, and the callers' loops stop on it.
static int install_dos_member(InstallJob *job, Manifest *written, const char *raw, size_t rawLength, int isFolder,
                              const unsigned char *bytes, size_t length, int haveBytes) {
  char name[INSTALL_MEMBER_NAME_MAX + 1];
  if (!install_member_name(raw, rawLength, name)) {
    char shown[151];
    size_t k = rawLength < 150 ? rawLength : 150;
    memcpy(shown, raw, k);
    shown[k] = 0;
    install_set_failure(job, INSTALL_UNPACK_FILE, shown);
    return 0;
  }
  if (!name[0]) return 1;
  size_t n = strlen(name);
  // A trailing slash makes a folder even when isFolder is 0. All trailing slashes go, so "a//"
  // becomes "a", and "/" becomes empty and creates nothing.
  if (isFolder || name[n - 1] == '/') {
    while (n > 0 && name[n - 1] == '/') name[--n] = 0;
    char path[1400];
    int w = snprintf(path, sizeof path, "%s/%s", job->gameFolder, name);
    // A folder with an unsafe or overlong path is skipped without failing the install, unlike a
    // file, because it carries no content. Files inside it are judged by their own full names.
    if (n && !installMemberUnsafe(name) && w > 0 && (size_t)w < sizeof path) platMakeFolders(path);
    return 1;
  }
  if (installMemberUnsafe(name) || !haveBytes || !fileWriteUnder(job->gameFolder, name, bytes, length)) {
    install_set_failure(job, INSTALL_UNPACK_FILE, name);
    return 0;
  }
  install_note_written(written, name, bytes, length);
  return 1;
}

// Every member of an opened archive (zip null when it did not open) in directory order.
static int install_dos_zip_members(InstallJob *job, Manifest *written, const ZipArchive *zip) {
  // The member limit is checked before anything is written, so an archive above it leaves no
  // partial output from this loop.
  if (!zip || zipMemberCount(zip) > INSTALL_ZIP_MEMBERS_MAX) {
    install_set_failure(job, INSTALL_ARCHIVE_OPEN, job->fileName);
    return 0;
  }
  int ok = 1;
  uint32_t count = zipMemberCount(zip);
  for (uint32_t i = 0; i < count && ok; i++) {
    const char *raw = zipMemberName(zip, (int)i);
    size_t rawLength = raw ? strlen(raw) : 0;
    if (!rawLength) continue;
    // The raw name still has its original separators here, so both kinds of trailing slash mark a
    // folder.
    int isFolder = raw[rawLength - 1] == '/' || raw[rawLength - 1] == '\\';
    if (isFolder || rawLength > INSTALL_MEMBER_NAME_MAX) {
      ok = install_dos_member(job, written, raw, rawLength, isFolder, NULL, 0, 0);
      continue;
    }
    char probe[INSTALL_MEMBER_NAME_MAX + 1];
    install_member_name(raw, rawLength, probe);
    // The name is checked before extraction so that no memory or time goes into a member that will
    // be refused. The call without bytes then fails and puts the name into detail.
    if (installMemberUnsafe(probe)) {
      ok = install_dos_member(job, written, raw, rawLength, 0, NULL, 0, 0);
      continue;
    }
    size_t length = 0;
    unsigned char *bytes = zipExtract(zip, (int)i, &length);
    // bytes is null when extraction failed, which becomes haveBytes 0 and ends the loop with this
    // member's name. The buffer belongs to this loop and is freed whether or not the write
    // succeeded.
    ok = install_dos_member(job, written, raw, rawLength, 0, bytes, length, bytes != NULL);
    free(bytes);
  }
  return ok;
}

static int install_dos_zip(InstallJob *job, Manifest *written) {
  ZipArchive *zip = zipOpenBorrowed(job->data, (size_t)job->dataSize);
  int ok = install_dos_zip_members(job, written, zip);
  zipClose(zip);
  return ok;
}

static int install_dos_rar(InstallJob *job, Manifest *written) {
  RarEntry *entries = NULL;
  int count = 0;
  if (!rarOpen(job->data, (size_t)job->dataSize, &entries, &count)) {
    install_set_failure(job, INSTALL_ARCHIVE_OPEN, job->fileName);
    return 0;
  }
  int ok = 1;
  for (int i = 0; i < count && ok; i++) {
    const RarEntry *e = &entries[i];
    // The length is bounded by the field, so a name that fills it without a terminator is not read
    // past its end.
    size_t rawLength = strnlen(e->name, sizeof e->name);
    if (!rawLength) continue;
    if (e->directory) {
      ok = install_dos_member(job, written, e->name, rawLength, 1, NULL, 0, 0);
      continue;
    }
    char probe[INSTALL_MEMBER_NAME_MAX + 1];
    // probe holds a name only when the conversion succeeded, so the length test has to stand
    // first. Either refusal is reported by install_dos_member from the raw name.
    if (!install_member_name(e->name, rawLength, probe) || installMemberUnsafe(probe)) {
      ok = install_dos_member(job, written, e->name, rawLength, 0, NULL, 0, 0);
      continue;
    }
    unsigned char *bytes = rarExtract(e);
    ok = install_dos_member(job, written, e->name, rawLength, 0, bytes, e->unpackedSize, bytes != NULL);
    free(bytes);
  }
  // Each e points into this array, so it is released only after the last member.
  free(entries);
  return ok;
}

// The download as one plain file: its name must be a single safe component.
static int install_plain_name(const char *fileName, char *out) {
  // Normalizing comes first, so the checks see the form that is used on disk. A name that still
  // holds a '/' is refused, since the download must land directly in the game folder. out needs
  // INSTALL_PLAIN_NAME_MAX + 1 bytes.
  archivePathNormalize(fileName, out, INSTALL_PLAIN_NAME_MAX + 1);
  return out[0] && !installMemberUnsafe(out) && !strchr(out, '/');
}

// Picks the extractor by the file name's ending, not by content; any other ending is stored as one
// file. The extractors write into gameFolder themselves and no Manifest is filled, so
// installFinish builds the file list for Windows games later.
static int install_windows_unpack(InstallJob *job) {
  char err[INSTALL_ERR_SIZE] = "";
  ArchiveExtractFn fn = NULL;
  if (install_ends(job->fileName, ".zip"))
    fn = archiveZipExtract;
  else if (install_ends(job->fileName, ".rar"))
    fn = rarExtractAll;
  else if (install_ends(job->fileName, ".7z"))
    fn = sevenZipExtractAll;
  else if (install_ends(job->fileName, ".arj"))
    fn = arjExtractAll;
  int ok;
  if (fn) {
    ok = fn(job->data, (size_t)job->dataSize, job->gameFolder, err, sizeof err);
  } else {
    char name[INSTALL_PLAIN_NAME_MAX + 1];
    if (!install_plain_name(job->fileName, name)) {
      char cut[151];
      snprintf(err, sizeof err, "unsafe file name %s", strCut(cut, job->fileName, sizeof cut));
      ok = 0;
    } else {
      ok = fileWriteMember(job->gameFolder, name, job->data, (size_t)job->dataSize);
      if (!ok) {
        char cut[151];
        snprintf(err, sizeof err, "%s could not be written", strCut(cut, name, sizeof cut));
      }
    }
  }
  // Whatever the route, a failure gets the same code, and the text in err is what tells the cases
  // apart.
  if (!ok) {
    job->code = INSTALL_UNPACK_FILE;
    strCopy(job->detail, err, sizeof job->detail);
  }
  return ok;
}

static int install_dos_unpack(InstallJob *job, Manifest *written) {
  // Only zip and rar are unpacked for DOS. A download ending in ".7z" or ".arj" is stored as a
  // plain file, though the Windows route would unpack it.
  if (install_ends(job->fileName, ".zip")) return install_dos_zip(job, written);
  if (install_ends(job->fileName, ".rar")) return install_dos_rar(job, written);
  char name[INSTALL_PLAIN_NAME_MAX + 1];
  if (!install_plain_name(job->fileName, name) ||
      !fileWriteUnder(job->gameFolder, name, job->data, (size_t)job->dataSize)) {
    install_set_failure(job, INSTALL_WRITE, job->fileName);
    return 0;
  }
  install_note_written(written, name, job->data, (size_t)job->dataSize);
  return 1;
}

// A section header: first non-blank byte '[' with a ']' later on the line. *autoexec: 1 opens
// the left-out section, 0 closes it.
static int install_conf_header(const char *line, size_t n, int *autoexec) {
  size_t i = 0;
  while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) i++;
  // Returning before *autoexec is written leaves the caller's value alone, so an ordinary line
  // does not change which section is being skipped.
  if (i >= n || line[i] != '[') return 0;
  const char *close = (const char *)memchr(line + i + 1, ']', n - i - 1);
  if (!close) return 0;
  // For "[autoexec]" the ']' is at index 9 and the name starts at 1, so inner is 8. "[ autoexec ]"
  // gives 10 and counts as some other section, which ends the skipping.
  size_t inner = (size_t)(close - (line + i + 1));
  *autoexec = inner == 8 && _strnicmp(line + i + 1, "autoexec", 8) == 0;
  return 1;
}

static int install_blank(const char *line, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') return 0;
  return 1;
}

int installDosboxConf(const char *gameFolder) {
  char path[1200], tmp[1300];
  int w = snprintf(path, sizeof path, "%s/dosbox.conf", gameFolder);
  if (w < 0 || (size_t)w >= sizeof path) return 0;
  // Always fits: path is shorter than 1200 bytes, ".tmp" adds four, and tmp has 1300.
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
    return fileWriteUnder(gameFolder, "dosbox.conf", kInstallDosboxTemplate, INSTALL_DOSBOX_TEMPLATE_SIZE);
  size_t length = 0;
  unsigned char *text = fileReadAll(path, &length);
  if (!text) return 0;
  // The new text goes to a file beside the old one, which stays intact until the move at the end.
  // A failed write therefore costs only the temporary file.
  FILE *f = fopen(tmp, "wb");
  if (!f) {
    free(text);
    return 0;
  }
  int ok = 1, skipping = 0, kept = 0;
  size_t pos = 0;
  while (pos < length && ok) {
    const char *line = (const char *)text + pos;
    const char *nl = (const char *)memchr(line, '\n', length - pos);
    // The line includes its newline, so kept lines are copied byte for byte. The last line may
    // have none and then runs to the end of the text.
    size_t n = nl ? (size_t)(nl - line) + 1 : length - pos;
    pos += n;
    int autoexec = 0;
    // skipping changes only at a header: "[autoexec]" turns it on, header and all, and the next
    // section's header turns it off in time to be kept itself.
    if (install_conf_header(line, n, &autoexec)) skipping = autoexec;
    if (skipping) continue;
    if (!install_blank(line, n)) kept = 1;
    ok = fwrite(line, 1, n, f) == n;
  }
  free(text);
  // Blank lines do not count as content. A file holding just "[autoexec]" and its commands leaves
  // kept at 0 and gets the whole template.
  if (ok && !kept) ok = fwrite(kInstallDosboxTemplate, 1, INSTALL_DOSBOX_TEMPLATE_SIZE, f) == INSTALL_DOSBOX_TEMPLATE_SIZE;
  // The file is closed even after a failed write, and before the move, which needs it closed.
  // fclose also reports data that could not be flushed.
  ok = (fclose(f) == 0) && ok;
  if (ok) ok = MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING) != 0;
  if (!ok) DeleteFileA(tmp);
  return ok;
}

// A folder left incomplete holds only what a failed install or removal left (its changed files
// were kept before); any other folder, listed in the library or not, keeps its changed files
// first. The incomplete mark goes on disk before the first change and stays until installFinish.
// A folder with an entry that leads outside it is left whole. 0 with clearFailed set when it
// could not be cleared.
static int install_prepare_folder(InstallJob *job) {
  int exists = GetFileAttributesA(job->gameFolder) != INVALID_FILE_ATTRIBUTES;
  const char *failure = NULL;
  char outside[1200];
  int reason = 0;
  if (exists && !fileTreeInside(job->gameFolder, outside, sizeof outside, &reason)) {
    int dangling = reason == FILE_TREE_DANGLING;
    if (dangling)
      KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: %s: a link whose target is missing is at %s; the old folder is left",
              job->title, outside);
    else
      KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: %s: %s leads outside the game folder; the old folder is left",
              job->title, outside);
    failure = dangling ? "the old game folder holds a link whose target is missing"
                       : "the old game folder links to a place outside it";
  }
  // An existing mark means changed files are not collected again, since what lies there is a
  // leftover and not a user's finished game.
  if (!failure && exists && !libraryIncomplete(job->dataDir, job->id)) {
    char kept[1200];
    int count = removalKeepChanged(job->dataDir, job->id, job->gameFolder, job->manifestPath, kept, sizeof kept);
    if (count < 0)
      failure = "the changed files could not be kept";
    else
      KVT_LOG(LOG_INFO, INSTALL_LOG_SOURCE, "install: %s: %d changed files kept in %s", job->title, count, kept);
  }
  // The steps are chained through failure: the mark is set only once changed files are kept, and
  // the tree is deleted only once the mark is set. An interruption during deletion thus leaves a
  // folder known to be incomplete.
  if (!failure && !libraryIncompleteMark(job->dataDir, job->id, "install"))
    failure = "the install could not be marked as incomplete";
  if (!failure && exists && !fileRemoveTree(job->gameFolder)) failure = "the old game folder could not be deleted";
  if (!failure) return 1;
  install_set_failure(job, INSTALL_WRITE, failure);
  job->clearFailed = 1;
  return 0;
}

static int install_stream_unpack(InstallJob *job, Manifest *written);

int installExtract(void *arg) {
  InstallJob *job = (InstallJob *)arg;
  job->unpackOk = 0;
  // workerDone is set on this path too, so that whoever waits for the worker sees it end. unpackOk
  // is still 0 from above.
  if (!install_prepare_folder(job)) {
    atomicExchange(&job->workerDone, 1);
    return 0;
  }
  platMakeFolders(job->gameFolder);
  // Zeroed, so the free below is harmless when a route recorded nothing.
  Manifest written = {};
  // A stream takes precedence, and its members are written by the DOS member code whatever
  // job->windows says.
  int ok = job->stream    ? install_stream_unpack(job, &written)
           : job->windows ? install_windows_unpack(job)
                          : install_dos_unpack(job, &written);
  if (ok && !job->windows) {
    // Must come before the manifest is written, because dosbox.conf is not in the known list and
    // the walk has to meet its final content. A failure here leaves the old file and does not fail
    // the install.
    installDosboxConf(job->gameFolder);
    if (!libraryManifestWriteKnown(job->gameFolder, job->manifestPath, &written))
      KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: the file list for %s could not be written", job->title);
  }
  free(written.entries);
  job->unpackOk = ok;
  atomicExchange(&job->workerDone, 1);
  return ok;
}

// ---------------------------------------------------------------- unpacked while it downloads

namespace {
// A member unpacked from its local header, as the central directory must list it.
struct StreamedMember {
  // The name itself is not copied, only its length; it is compared later in the archive data, 30
  // bytes after offset.
  uint32_t offset, crc, packed, unpacked, method, nameLength;
};
}  // namespace

// One member at pos of the arriving archive, unpacked and written; 0 (nothing written) for one
// the stream does not take: any flag, method, size or name the whole-archive path should judge.
static int install_stream_member(InstallJob *job, Manifest *written, InstallStream *s, size_t *pos, uint64_t *total,
                                 StreamedMember *out, int *touched) {
  size_t at = *pos;
  const unsigned char *data = installStreamData(s);
  size_t size = installStreamSize(s);
  // The remaining size is tested first, so the wait is never for bytes beyond the archive. 30 is
  // the fixed part of a zip local header.
  if (size - at < 30 || installStreamWait(s, at + 30) < at + 30) return 0;
  const unsigned char *p = data + at;
  if (archiveLe32(p) != 0x04034b50) return 0;  // the central directory, or bytes only it can explain
  uint32_t flags = archiveLe16(p + 6), method = archiveLe16(p + 8), crc = archiveLe32(p + 14);
  uint32_t packed = archiveLe32(p + 18), unpacked = archiveLe32(p + 22);
  size_t nameLength = archiveLe16(p + 26), extraLength = archiveLe16(p + 28);
  // Bit 0 marks encryption and bit 3 says sizes and CRC follow the data, so the header could not
  // be relied on. Methods are 0, stored, and 8, deflate; stored data must have equal sizes because
  // it is copied by its unpacked length.
  if ((flags & 0x0009) || (method != 0 && method != 8) || (method == 0 && packed != unpacked)) return 0;
  if (unpacked > ZIP_MEMBER_LIMIT || *total + unpacked > ZIP_TOTAL_LIMIT) return 0;
  if (!nameLength || nameLength > INSTALL_MEMBER_NAME_MAX) return 0;
  // With at 0, an 8-byte name and no extra field, the data starts at 38; 100 packed bytes then end
  // at 138, where the next header is expected. Testing start against size first keeps the
  // subtraction from wrapping.
  size_t start = at + 30 + nameLength + extraLength;
  if (start > size || packed > size - start) return 0;
  size_t end = start + packed;
  if (installStreamWait(s, end) < end) return 0;
  const char *raw = (const char *)p + 30;
  char stored[INSTALL_MEMBER_NAME_MAX + 1], probe[INSTALL_MEMBER_NAME_MAX + 1];
  memcpy(stored, raw, nameLength);
  stored[nameLength] = 0;
  // A zero byte inside the name makes strlen shorter than nameLength. Such a name is left to the
  // whole-archive path.
  if (strlen(stored) != nameLength || zipPathUnsafe(stored)) return 0;
  install_member_name(raw, nameLength, probe);
  if (raw[nameLength - 1] == '/' || raw[nameLength - 1] == '\\') {
    *touched = 1;
    install_dos_member(job, written, raw, nameLength, 1, NULL, 0, 0);
  } else {
    if (installMemberUnsafe(probe)) return 0;
    // The extra byte keeps an empty member from asking for zero bytes, for which malloc may return
    // null.
    unsigned char *bytes = (unsigned char *)malloc((size_t)unpacked + 1);
    if (!bytes) return 0;
    int good = 1;
    size_t got = unpacked;
    if (method == 8)
      good = inflateWhole(data + start, packed, bytes, unpacked, &got) && got == unpacked;
    else
      memcpy(bytes, data + start, unpacked);
    // Checked before writing, so a member with damaged data never reaches the disk from here.
    if (good) good = crc32Compute(bytes, unpacked) == crc;
    if (good) {
      *touched = 1;
      good = install_dos_member(job, written, raw, nameLength, 0, bytes, unpacked, 1);
      if (!good) {  // the whole-archive path writes it again and reports it
        job->code = 0;
        job->detail[0] = 0;
      }
    }
    free(bytes);
    if (!good) return 0;
  }
  *total += unpacked;
  *out = {(uint32_t)at, crc, packed, unpacked, method, (uint32_t)nameLength};
  *pos = end;
  return 1;
}

// 1 when the central directory lists exactly the streamed members, in their order: what the
// whole-archive path would have written is then on disk.
static int install_stream_listed(const ZipArchive *zip, const unsigned char *data, const StreamedMember *seen,
                                 uint32_t count) {
  // The directory is what decides an archive's contents, and local headers may include members it
  // omits. Any difference in count, order, position, sizes, CRC, method or name makes the caller
  // unpack again. The lengths are compared before memcmp, so both sides hold enough bytes.
  if (!zip || zipMemberCount(zip) != count) return 0;
  for (uint32_t i = 0; i < count; i++) {
    const ZipMember *m = &zip->members[i];
    const StreamedMember *e = &seen[i];
    if (m->localOffset != e->offset || m->crc32 != e->crc || m->compressedSize != e->packed ||
        m->uncompressedSize != e->unpacked || m->method != e->method || m->encrypted || m->refused ||
        strlen(m->name) != e->nameLength || memcmp(m->name, data + e->offset + 30, e->nameLength) != 0)
      return 0;
  }
  return 1;
}

// Removes what the stream wrote after the download failed or was refused; the mark goes with it.
static void install_stream_discard(InstallJob *job) {
  // The mark is cleared only when the folder is gone. If deletion fails it stays, and the next
  // install treats the remains as a leftover.
  if (GetFileAttributesA(job->gameFolder) == INVALID_FILE_ATTRIBUTES || fileRemoveTree(job->gameFolder))
    libraryIncompleteClear(job->dataDir, job->id);
}

// Writes members while the download runs, then judges the complete file. The first member not
// taken ends the streaming loop without being an error; normally that is the start of the central
// directory.
static int install_stream_unpack(InstallJob *job, Manifest *written) {
  InstallStream *s = job->stream;
  uint32_t cap = 64, count = 0;
  StreamedMember *seen = (StreamedMember *)malloc(cap * sizeof(StreamedMember));
  uint64_t total = 0;
  size_t pos = 0;
  int touched = 0;
  while (seen && count < INSTALL_ZIP_MEMBERS_MAX) {
    if (count == cap) {
      // Grows 64, 128, 256 and so on. If realloc fails, the old array is still valid and owned by
      // seen; the loop stops and the directory comparison settles whether the members taken so far
      // were all of them.
      StreamedMember *grown = (StreamedMember *)realloc(seen, 2 * cap * sizeof(StreamedMember));
      if (!grown) break;
      seen = grown;
      cap *= 2;
    }
    if (!install_stream_member(job, written, s, &pos, &total, &seen[count], &touched)) break;
    count++;
  }
  char detail[200];
  int32_t code = installStreamWaitEnd(s, detail, sizeof detail);
  const unsigned char *data = installStreamData(s);
  size_t size = installStreamSize(s);
  size_t avail = code ? 0 : installStreamWait(s, size);
  if (!code && avail < size) {  // never read the block past what arrived
    code = INSTALL_DOWNLOAD_FAILED;
    snprintf(detail, sizeof detail, "received %zu of %zu bytes", avail, size);
  }
  if (!code && job->sha256[0]) {
    unsigned char digest[32];
    char hex[65];
    // A digest the stream already has saves a second pass over the data; otherwise it is computed
    // from the complete block.
    if (!installStreamDigest(s, digest)) {
      Sha256Ctx ctx;
      sha256Init(&ctx);
      sha256Update(&ctx, data, size);
      sha256Final(&ctx, digest);
    }
    sha256Hex(digest, hex);
    if (_stricmp(hex, job->sha256) != 0) {
      KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: %s: %s has sha256 %s, the website lists %s", job->title,
              job->fileName, hex, job->sha256);
      code = INSTALL_FILE_CHANGED;
      strCopy(detail, job->fileName, sizeof detail);
    }
  }
  if (code) {
    free(seen);
    install_stream_discard(job);
    install_set_failure(job, code, detail);
    return 0;
  }
  ZipArchive *zip = zipOpenBorrowed(data, size);
  int ok = 1;
  // A null seen means no member was streamed, so the whole-archive path does all the work. It also
  // reports an archive that did not open.
  if (!seen || !install_stream_listed(zip, data, seen, count)) {
    // Not the plain case: the folder is written again from the whole archive.
    if (touched) {
      fileRemoveTree(job->gameFolder);
      platMakeFolders(job->gameFolder);
    }
    // The entries recorded while streaming describe files just removed. Resetting the count keeps
    // them from appearing beside those the second unpack adds.
    written->count = 0;
    ok = install_dos_zip_members(job, written, zip);
  }
  zipClose(zip);
  free(seen);
  return ok;
}
