// Windows games: start, feature check and loopback sound.
#include <winsock2.h>
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <shellapi.h>

#include "runner/play_wine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "install/wine_setup.h"
#include "launcher/files.h"
#include "runner/play.h"
#include "runner/play_capture.h"

// Starts a Windows game in a job that ends with the launcher, and records its sound when the game
// is shared. playStartWine resets the play state, checks that needed Windows features are on,
// builds the command line and creates the process suspended, so that it joins the job before it
// runs. The feature check reads the program's headers straight from the file. For a shared game
// two threads then work from the same PlayState; the sound one obtains a loopback client through a
// hand-built COM handler and copies packets to the play ring until the stop flag is set.
static const char *const kSrc = "src/play_wine";
// Replacements for system access. All zero means the real system, and windowsFolder and dism are
// each tested on their own, so one can be replaced without the other.
static PlayWineSystem g_system;

void playWineSystemSet(const PlayWineSystem *system) {
  // The struct is copied, so the caller's own may go away, but what its pointers refer to must
  // stay valid.
  if (system) g_system = *system;
  else memset(&g_system, 0, sizeof g_system);
}

// Reads up to `size` bytes at `offset`; the count read, 0 on failure.
static size_t wine_read_at(HANDLE h, uint32_t offset, void *out, size_t size) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  DWORD got = 0;
  // A read near the end of the file returns fewer bytes than asked without failing, so callers
  // compare the count with what they need.
  if (!SetFilePointerEx(h, at, NULL, FILE_BEGIN) || !ReadFile(h, out, (DWORD)size, &got, NULL)) return 0;
  return got;
}

static HANDLE wine_open(const char *path) {
  wchar_t wide[1500];
  // A path that does not fit is reported just like a file that cannot be opened, which leaves
  // callers one value to test.
  if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 1500)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
}

// Little-endian, byte by byte, so the data needs no alignment. The top byte is widened to unsigned
// before the shift, which would otherwise reach an int's sign bit.
static uint32_t wine_u32(const unsigned char *b) { return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24; }
static uint16_t wine_u16(const unsigned char *b) { return (uint16_t)(b[0] | b[1] << 8); }

int playWineIsNe(const char *path) {
  HANDLE h = wine_open(path);
  if (h == INVALID_HANDLE_VALUE) return 0;
  unsigned char head[64], sig[2];
  // The DOS header holds the offset of the newer header at byte 60, and the signature NE there
  // marks a 16-bit Windows program. A zero in byte 63 limits that offset to below 16 MiB.
  int ne = wine_read_at(h, 0, head, 64) == 64 && head[0] == 'M' && head[1] == 'Z' && head[63] == 0 &&
           wine_read_at(h, wine_u32(head + 60), sig, 2) == 2 && sig[0] == 'N' && sig[1] == 'E';
  CloseHandle(h);
  return ne;
}

// An address of the image as a file offset through the first section holding it; 0 when none.
static uint32_t wine_rva(const unsigned char *sections, int count, uint32_t rva) {
  for (int i = 0; i < count; i++) {
    const unsigned char *s = sections + i * 40;
    // Offsets 8, 12 and 20 of a 40-byte section entry are its size in memory, its address and its
    // place in the file. An address of 0x2008 in a section at 0x2000 stored from 0x200 gives
    // 0x208.
    uint32_t size = wine_u32(s + 8), va = wine_u32(s + 12), raw = wine_u32(s + 20);
    if (rva >= va && rva - va < size) return rva - va + raw;
  }
  return 0;
}

int playWineClrVersion(const char *path, char *out, size_t size) {
  // Emptied first, so a failure leaves an empty string whenever there is room for one.
  if (size) out[0] = 0;
  HANDLE h = wine_open(path);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int ok = 0;
  unsigned char head[64], pe[264], sections[96 * 40], clr[16], meta[32];
  // The loop runs once; each failed check breaks out to the single CloseHandle below.
  do {
    if (wine_read_at(h, 0, head, 64) != 64 || head[0] != 'M' || head[1] != 'Z') break;
    uint32_t at = wine_u32(head + 60);
    if (at > 16777216) break;
    size_t got = wine_read_at(h, at, pe, sizeof pe);
    // A small file may yield fewer than the 264 bytes asked for. 120 covers the fixed fields read
    // next, and the directory entry gets its own check once its place is known.
    if (got < 120 || memcmp(pe, "PE\0\0", 4) != 0) break;
    int sectionCount = wine_u16(pe + 6);
    uint32_t optSize = wine_u16(pe + 20);
    int wide64 = wine_u16(pe + 24) == 0x20B;
    // The runtime header is data directory 14: at 208 of a 32-bit optional header, 224 of a 64-bit one.
    uint32_t dir = (wide64 ? 112 : 96) + 14 * 8;
    // The entry must lie inside both the declared optional header and the bytes read. For a 32-bit
    // program dir is 208, so 240 bytes are needed.
    if (optSize < dir + 8 || 24 + dir + 8 > got) break;
    uint32_t clrRva = wine_u32(pe + 24 + dir);
    // A zero address means the program has no .NET header. The limit of 96 is the capacity of the
    // sections array.
    if (!clrRva || sectionCount > 96) break;
    size_t tableBytes = (size_t)sectionCount * 40;
    // The section table starts right after the optional header, whose size varies, so optSize is
    // used and not a constant.
    if (wine_read_at(h, at + 24 + optSize, sections, tableBytes) != tableBytes) break;
    uint32_t clrAt = wine_rva(sections, sectionCount, clrRva);
    if (!clrAt || wine_read_at(h, clrAt, clr, 16) != 16) break;
    // Two steps of translation: the directory leads to the runtime header, and the address at its
    // byte 8 leads to the metadata, where the version text begins at byte 16.
    uint32_t metaAt = wine_rva(sections, sectionCount, wine_u32(clr + 8));
    if (!metaAt || wine_read_at(h, metaAt, meta, 32) != 32 || wine_u32(meta) != 0x424A5342u) break;
    char version[17];
    memcpy(version, meta + 16, 16);
    // The text may fill all 16 bytes, so the terminator is added here.
    version[16] = 0;
    strCopy(out, version, size);
    ok = 1;
  } while (0);
  CloseHandle(h);
  return ok;
}

static int wine_windows_file(const char *windows, const char *rel) {
  char path[1400];
  // A path that would be cut short counts as a missing file, so a different, truncated name is
  // never tested.
  if (snprintf(path, sizeof path, "%s/%s", windows, rel) >= (int)sizeof path) return 0;
  wchar_t wide[1400];
  return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 1400) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

int playWineFeatures(const PlayWineRequest *request, char *err, size_t errSize) {
  char version[17] = "";
  // Only programs built for runtime 1 or 2 need the older framework. A file without a readable
  // version, such as a native program, leaves netfx at 0.
  int netfx = request->argCount > 0 && playWineClrVersion(request->args[0], version, sizeof version) &&
              (!strncmp(version, "v1", 2) || !strncmp(version, "v2", 2));
  char windows[1100];
  if (g_system.windowsFolder) {
    strCopy(windows, g_system.windowsFolder, sizeof windows);
  } else {
    wchar_t wide[MAX_PATH];
    UINT n = GetWindowsDirectoryW(wide, MAX_PATH);
    // When the Windows folder cannot be found nothing can be checked, so the game is allowed to
    // start.
    if (!n || n >= MAX_PATH || !WideCharToMultiByte(CP_UTF8, 0, wide, -1, windows, sizeof windows, NULL, NULL))
      return 1;
  }
  char args[200] = "", names[100] = "";
  // A 64-bit Windows keeps its 32-bit libraries in SysWOW64 and a 32-bit one in System32, so
  // either place counts as present.
  if (request->needsDirectPlay && !wine_windows_file(windows, "SysWOW64/dplayx.dll") &&
      !wine_windows_file(windows, "System32/dplayx.dll")) {
    strCopy(args, " /featurename:DirectPlay", sizeof args);
    strCopy(names, "DirectPlay", sizeof names);
  }
  if (netfx && !wine_windows_file(windows, "Microsoft.NET/Framework/v2.0.50727/mscorwks.dll")) {
    strncat(args, " /featurename:NetFx3", sizeof args - strlen(args) - 1);
    if (names[0]) strncat(names, " and ", sizeof names - strlen(names) - 1);
    strncat(names, ".NET Framework 3.5", sizeof names - strlen(names) - 1);
  }
  if (!names[0]) return 1;
  char line[300];
  // One dism run covers both features. With both missing the line is /online /enable-feature
  // /featurename:DirectPlay /featurename:NetFx3 /all /norestart.
  snprintf(line, sizeof line, "/online /enable-feature%s /all /norestart", args);
  if (g_system.dism) {
    g_system.dism(g_system.user, line);
  } else {
    wchar_t wide[300];
    MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, 300);
    // The runas verb asks the user for administrator rights, which dism needs. The call does not
    // wait for dism to finish, so this start is given up and the message asks for another one.
    ShellExecuteW(NULL, L"runas", L"dism.exe", wide, NULL, SW_SHOWNORMAL);
  }
  snprintf(err, errSize, "the game needs %s; Windows asks to turn it on, then start the game again", names);
  KVT_LOG(LOG_INFO, kSrc, "play: %s is off; dism %s", names, line);
  return 0;
}

static int wine_fail(PlayState *p, const char *text) {
  // The text is stored before playStop runs, and kind is set after it, so a failed start ends as
  // PLAY_STARTING. The 0 returned lets callers fail in one statement.
  strCopy(p->error, text, sizeof p->error);
  playStop(p);
  p->kind = PLAY_STARTING;
  return 0;
}

int playStartWine(PlayState *p, const PlayWineRequest *request) {
  p->error[0] = 0;
  p->kind = PLAY_STARTING;
  p->windowsGame = 1;
  p->captured = request->share;
  memset(&p->guestMouse, 0, sizeof p->guestMouse);
  atomicExchange(&p->heldModifiers, 0);
  if (!playBuffersReset(p)) return wine_fail(p, "out of memory");
  // Error 2 is the Windows code for a file not found. This check must come before args[0] is read
  // for the command line.
  if (request->argCount < 1) return wine_fail(p, "the game could not start, error 2");
  char err[PLAY_ERROR_MAX];
  // Programs started with runAsInvoker skip the feature check.
  if (!request->runAsInvoker && !playWineFeatures(request, err, sizeof err)) return wine_fail(p, err);

  char *line = (char *)malloc(WINE_COMMAND_SIZE);
  wchar_t *wide = (wchar_t *)malloc(sizeof(wchar_t) * WINE_COMMAND_SIZE);
  // The order matters: both buffers are tested before wineCommandLine writes to one and the
  // conversion fills the other.
  if (!line || !wide || !wineCommandLine(request, playWineIsNe(request->args[0]), line, WINE_COMMAND_SIZE) ||
      !MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, WINE_COMMAND_SIZE)) {
    free(line);
    free(wide);
    return wine_fail(p, line && wide ? "the game's command line is too long" : "out of memory");
  }
  char workdir[1400];
  strCopy(workdir, request->workdir, sizeof workdir);
  for (char *c = workdir; *c; c++)
    if (*c == '/') *c = '\\';
  wchar_t wideDir[1400];
  // Without a working folder, or with one that does not convert, the process gets NULL and
  // inherits the launcher's current folder.
  int haveDir = workdir[0] && MultiByteToWideChar(CP_UTF8, 0, workdir, -1, wideDir, 1400);

  // Every process of the game, its children too, ends with the job (and with the launcher).
  HANDLE job = CreateJobObjectW(NULL, NULL);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    memset(&info, 0, sizeof info);
    // The limit acts when the last handle to the job closes, which also happens when the launcher
    // itself ends, however it ends.
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  }
  // The compatibility layer is read from the environment at creation: setup programs run with
  // the invoker's rights instead of asking for elevation.
  if (request->runAsInvoker) SetEnvironmentVariableW(L"__COMPAT_LAYER", L"RunAsInvoker");
  STARTUPINFOW si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof pi);
  // Suspended, because a child process started before the job assignment would stay outside the
  // job. The command line must be a writable buffer, since CreateProcessW may change it.
  BOOL made = CreateProcessW(NULL, wide, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, haveDir ? wideDir : NULL, &si, &pi);
  // Read at once, before the environment call below can overwrite the thread's last error.
  DWORD error = made ? 0 : GetLastError();
  // The variable belongs to the whole launcher process, so it is removed again before other
  // programs can inherit it.
  if (request->runAsInvoker) SetEnvironmentVariableW(L"__COMPAT_LAYER", NULL);
  free(wide);
  if (!made) {
    free(line);
    if (job) CloseHandle(job);
    char e[PLAY_ERROR_MAX];
    snprintf(e, sizeof e, "the game could not start, error %lu", (unsigned long)error);
    return wine_fail(p, e);
  }
  // A failed job is not fatal: the game runs on, and job becomes null so that p->job does not
  // claim a tie that is absent.
  if (!job || !AssignProcessToJobObject(job, pi.hProcess)) {
    KVT_LOG(LOG_WARN, kSrc, "play: the game is not tied to the launcher, error %lu", (unsigned long)GetLastError());
    if (job) CloseHandle(job);
    job = NULL;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  // The process and job handles now belong to the PlayState. The ID must be set before the threads
  // start, because the sound thread reads it.
  p->process = pi.hProcess;
  p->job = job;
  p->processId = pi.dwProcessId;
  if (request->share) {
    p->captureThread = threadStart("windows game capture", playWineCapture, p);
    p->soundThread = threadStart("windows game sound", playWineAudioWin, p);
    // A missing reader is only logged; the game still counts as started.
    if (!p->captureThread || !p->soundThread)
      KVT_LOG(LOG_ERROR, kSrc, "play: the game's picture or sound reader could not start");
  }
  p->kind = PLAY_RUNNING;
  KVT_LOG(LOG_INFO, kSrc, "play: the Windows game runs as process %lu (%s)", (unsigned long)pi.dwProcessId, line);
  free(line);
  return 1;
}

// ---------------------------------------------------------------- loopback sound

// The completion handler of the asynchronous audio activation: a COM object by hand, freed with
// its last reference (the system may still hold one after the worker gave up waiting).
struct LoopbackActivator;
// The order and signatures must match the COM interface: the three IUnknown methods, then
// ActivateCompleted. The system calls through these slots by position.
struct LoopbackVtbl {
  HRESULT(STDMETHODCALLTYPE *queryInterface)(LoopbackActivator *self, REFIID iid, void **out);
  ULONG(STDMETHODCALLTYPE *addRef)(LoopbackActivator *self);
  ULONG(STDMETHODCALLTYPE *release)(LoopbackActivator *self);
  HRESULT(STDMETHODCALLTYPE *activateCompleted)(LoopbackActivator *self, IActivateAudioInterfaceAsyncOperation *op);
};
struct LoopbackActivator {
  // Must stay the first member, because a COM caller takes the object's first pointer as its
  // method table.
  const LoopbackVtbl *vtbl;
  int32_t refs;
  HANDLE event;
  IAudioClient *client;  // set by the completion; taken by the worker
};

static const GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID kIidCompletion = {0x41D949AB, 0x9862, 0x444A, {0x80, 0xF6, 0xC2, 0x61, 0x33, 0x4D, 0xA5, 0xEB}};
static const GUID kIidAgile = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

static HRESULT STDMETHODCALLTYPE playLoopbackQueryInterface(LoopbackActivator *self, REFIID iid, void **out) {
  // The third ID marks the object as agile, meaning it can be called from any thread; the
  // asynchronous activation requires that of its handler.
  if (IsEqualGUID(iid, kIidUnknown) || IsEqualGUID(iid, kIidCompletion) || IsEqualGUID(iid, kIidAgile)) {
    // A successful query hands out a new reference, which the caller has to release.
    atomicAdd(&self->refs, 1);
    *out = self;
    return S_OK;
  }
  *out = NULL;
  return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE playLoopbackAddRef(LoopbackActivator *self) {
  return (ULONG)atomicAdd(&self->refs, 1);
}

static ULONG STDMETHODCALLTYPE playLoopbackRelease(LoopbackActivator *self) {
  int32_t left = atomicAdd(&self->refs, -1);
  if (left == 0) {
    // A client still stored here arrived after the worker stopped waiting. Releasing it with the
    // last reference keeps it from leaking.
    IAudioClient *client = atomicExchange(&self->client, (IAudioClient *)NULL);
    if (client) client->Release();
    CloseHandle(self->event);
    free(self);
  }
  return (ULONG)left;
}

static HRESULT STDMETHODCALLTYPE playLoopbackActivateCompleted(LoopbackActivator *self,
                                                               IActivateAudioInterfaceAsyncOperation *op) {
  HRESULT result = E_FAIL;
  IUnknown *unknown = NULL;
  if (SUCCEEDED(op->GetActivateResult(&result, &unknown)) && SUCCEEDED(result) && unknown) {
    IAudioClient *client = NULL;
    if (SUCCEEDED(unknown->QueryInterface(__uuidof(IAudioClient), (void **)&client)))
      atomicExchange(&self->client, client);
  }
  if (unknown) unknown->Release();
  // Signalled on failure too, so the worker does not wait out its full time, and only after the
  // client is stored, so a woken worker finds it.
  SetEvent(self->event);
  return S_OK;
}

static const LoopbackVtbl kLoopbackVtbl = {playLoopbackQueryInterface, playLoopbackAddRef, playLoopbackRelease,
                                           playLoopbackActivateCompleted};

// The process loopback activation parameters (12 bytes).
struct LoopbackParams {
  int32_t type;       // 1: process loopback
  uint32_t processId;
  int32_t mode;       // 0: the process and its whole tree
};
static_assert(sizeof(LoopbackParams) == 12, "the activation blob is 12 bytes");

// The function is looked up at run time, so the launcher also loads on a Windows that lacks it;
// the worker then logs a warning and ends.
typedef HRESULT(WINAPI *ActivateFn)(LPCWSTR, REFIID, PROPVARIANT *, IActivateAudioInterfaceCompletionHandler *,
                                    IActivateAudioInterfaceAsyncOperation **);

int playWineAudioWin(void *state) {
  PlayState *p = (PlayState *)state;
  CoInitializeEx(NULL, COINIT_MULTITHREADED);
  HMODULE mmdev = LoadLibraryW(L"mmdevapi.dll");
  ActivateFn activate = mmdev ? (ActivateFn)(void *)GetProcAddress(mmdev, "ActivateAudioInterfaceAsync") : NULL;
  LoopbackActivator *a = activate ? (LoopbackActivator *)calloc(1, sizeof *a) : NULL;
  IAudioClient *client = NULL;
  if (a) {
    a->vtbl = &kLoopbackVtbl;
    // The worker's own reference. It keeps the object alive through the wait and is given back by
    // playLoopbackRelease.
    a->refs = 1;
    a->event = CreateEventW(NULL, TRUE, FALSE, NULL);
    LoopbackParams params = {1, p->processId, 0};
    PROPVARIANT var;
    memset(&var, 0, sizeof var);
    var.vt = VT_BLOB;
    var.blob.cbSize = sizeof params;
    var.blob.pBlobData = (BYTE *)&params;
    IActivateAudioInterfaceAsyncOperation *op = NULL;
    HRESULT hr = a->event ? activate(L"VAD\\Process_Loopback", __uuidof(IAudioClient), &var,
                                     (IActivateAudioInterfaceCompletionHandler *)(void *)a, &op)
                          : E_FAIL;
    if (SUCCEEDED(hr)) {
      // Waits at most 5 seconds. After a timeout the exchange below yields null, and a late
      // completion leaves its client for the last release.
      WaitForSingleObject(a->event, 5000);
      if (op) op->Release();
      // The atomic exchange ensures that either the worker or the final release gets the client,
      // not both.
      client = atomicExchange(&a->client, (IAudioClient *)NULL);
    }
    playLoopbackRelease(a);
  }
  if (!client) KVT_LOG(LOG_WARN, kSrc, "play: the game's sound cannot be read for a guest on this Windows");
  IAudioCaptureClient *capture = NULL;
  WAVEFORMATEX fmt;
  memset(&fmt, 0, sizeof fmt);
  fmt.wFormatTag = WAVE_FORMAT_PCM;
  fmt.nChannels = 2;
  fmt.nSamplesPerSec = 44100;
  fmt.wBitsPerSample = 16;
  fmt.nBlockAlign = 4;
  fmt.nAvgBytesPerSec = 176400;
  if (client && SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                             AUDCLNT_STREAMFLAGS_LOOPBACK | 0x80000000u /* automatic PCM conversion */,
                                             200000, 0, &fmt, NULL)) &&
      SUCCEEDED(client->GetService(__uuidof(IAudioCaptureClient), (void **)&capture)) && SUCCEEDED(client->Start())) {
    static const unsigned char kSilence[4096] = {0};
    while (!atomicLoad(&p->stop)) {
      threadSleep(10);
      UINT32 next = 0;
      // Several packets can gather during the 10 ms sleep, so they are read until none is left.
      // Each must be released before the next is fetched.
      while (SUCCEEDED(capture->GetNextPacketSize(&next)) && next > 0) {
        BYTE *data = NULL;
        UINT32 frames = 0;
        DWORD flags = 0;
        if (FAILED(capture->GetBuffer(&data, &frames, &flags, NULL, NULL))) break;
        // For a packet flagged silent the data is to be ignored, so zeros of the same length are
        // written and the stream keeps its timing. 2,048 frames are 8,192 bytes, written as two
        // blocks of 4,096.
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
          for (size_t left = (size_t)frames * 4; left > 0;) {
            size_t n = left < sizeof kSilence ? left : sizeof kSilence;
            playRingWrite(p, kSilence, n);
            left -= n;
          }
        else
          playRingWrite(p, data, (size_t)frames * 4);
        capture->ReleaseBuffer(frames);
      }
    }
  }
  // Also reached when setup failed halfway, so each pointer is tested. The capture service is
  // released before the client it came from.
  if (client) client->Stop();
  if (capture) capture->Release();
  if (client) client->Release();
  CoUninitialize();
  return 0;
}
