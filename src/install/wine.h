// Windows runtime pack: the folder "pack" under the runtime root, made from downloaded source
// files (exact size and SHA-256 each) by a worker that takes every pack file out of its source,
// checks its SHA-256 and writes it, then writes the marker "%s/pack.done" holding a digest over
// everything the pack was made from. The sources and pack files are a table set by the caller
// (wineTableSet); a row without a digest fails the pump before anything is downloaded or written.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/thread.h"

struct HttpHandle;

enum {
  WINE_SOURCES_MAX = 32,
  WINE_ERROR_SIZE = 240,
  WINE_LABEL_SIZE = 13,  // bytes of the marker scheme's label
  WINE_TABLE_FILES_MAX = 256,
};

enum WineState {
  RUNTIME_IDLE = 0,
  RUNTIME_DOWNLOAD = 1,
  RUNTIME_MAKE = 2,
  RUNTIME_READY = 4,
  RUNTIME_FAILED = 5,
};

enum WinePartIndex { WINE_PART_WOW64 = 0, WINE_PART_MONO = 1, WINE_PART_PACK = 2, WINE_PART_FULL = 3 };

// One downloadable source file.
struct WineSource {
  const char *name;    // file name; also the key of its "runtime.NAME" endpoint setting
  const char *url;     // built-in download address; "" when none is known
  uint64_t size;       // exact byte count
  const char *sha256;  // 64 lower-case hex digits; "" when not known yet
};

// One file of the pack.
struct WinePackFile {
  const char *path;    // under the pack folder
  int32_t source;      // WineSource row
  const char *inner;   // "" or a cabinet inside the source's cabinet that holds the member
  const char *member;  // "" = the whole source
  const char *sha256;  // 64 lower-case hex digits; "" when not known yet
};

struct WineTable {
  const WineSource *sources;
  int32_t sourceCount;  // at most WINE_SOURCES_MAX
  const WinePackFile *files;
  int32_t fileCount;
  char label[WINE_LABEL_SIZE + 1];  // the marker scheme's label; changing it makes every marker stale
  int32_t monoSource;   // source row of the part "wine-mono-11.3.0-x86.msi"; -1 none
};

struct WineRuntime {
  int32_t state;          // WineState
  int32_t wanted;         // a job or a game start needs the pack; the pump does nothing while 0
  int32_t win16Checked;   // the one recheck for a 16-bit game has been done
  int32_t part;           // the part being made (WinePartIndex)
  HttpHandle *request;
  int32_t source;         // the row being downloaded
  uint64_t bytesDone, bytesExpected;  // of that download
  uint64_t bytesHave;     // sizes of the needed sources already held
  uint64_t lastBytes;
  int64_t lastProgress;   // ns: when lastBytes last grew
  int64_t startTime;      // ns: when the current download began
  int64_t stallNs;        // no data for this long fails the download; 0 = 60 s
  unsigned char *sourceData[WINE_SOURCES_MAX];
  size_t sourceSize[WINE_SOURCES_MAX];
  Thread *worker;         // "runtime maker"
  int32_t workerRunning;
  int32_t workerDone;     // atomic: the worker's last store
  int32_t workerOk;
  int32_t justMade;       // the worker has just written the marker: it must read back current
  char root[1100];        // the runtime root
  char error[WINE_ERROR_SIZE];
  const WineTable *table; // null: wineTableBuiltIn
};

// The built-in table: file names, sizes and addresses, with no digests until they can be read.
const WineTable *wineTableBuiltIn(void);
// A table read from a JSON file {"label", "sources": [{"name", "size", "sha256", "url"}], "files":
// [{"path", "source", "inner", "member", "sha256"}]} (the demo and the tests give the fixture
// table so); null with the reason in err. Free it with wineTableFree once no runtime uses it.
WineTable *wineTableLoad(const char *path, char *err, size_t errSize);
void wineTableFree(WineTable *table);
// The name of a part ("pack"); "" for an unknown one.
const char *winePartName(int32_t part);
// Sets the table the runtime works from (null: the built-in one). Only while nothing runs: a
// download or a worker in progress keeps the old table and gives 0.
int wineTableSet(WineRuntime *runtime, const WineTable *table);
// One step; 1 while work is in progress, 0 when idle, ready, failed or not wanted. Never blocks.
int winePump(WineRuntime *runtime);
// 1 when the part's marker reads back and its first 64 bytes equal wineMarkerDigest of the part.
int winePartReady(const WineRuntime *runtime, int32_t part);
// The marker digest of a part as 64 lower-case hex digits; 0 when the part is unknown.
int wineMarkerDigest(const WineRuntime *runtime, int32_t part, char out[65]);
// error := the formatted text, one "wine: %s" ERROR line, state 5, every source buffer freed.
void wineFail(WineRuntime *runtime, const char *format, const char *argument);
// The sum of the pack's source sizes (the progress total).
uint64_t wineBytesTotal(const WineRuntime *runtime);
// Teardown: closes the request, joins a running worker, frees every buffer. The root and table stay.
void wineStop(WineRuntime *runtime);
