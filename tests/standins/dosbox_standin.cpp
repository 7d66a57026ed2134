// A stand-in for the DOS emulator: records how it was started, runs the start-up lines against
// its mounts, shows a known picture, writes a known sound stream followed by a steady tone and ends
// as scripted.
//
// Environment: KVT_STANDIN_LOG names the log it appends to; KVT_STANDIN_SCRIPT names a script of
// lines "run_ms N" (time the program runs before "exit"), "exit N" (exit code), "no_window" (ends
// with that code before it opens a window), "write REL" (a file the program writes, relative to its
// own folder) and "tone HZ LEVEL" (the sine that follows the known stream for as long as the
// program runs, LEVEL its peak of 1; default 440 0.25) or "tone off" (silence after the known
// stream). Log lines: "raw", "argc", "argv N",
// "cwd", "env NAME=VALUE", "set KEY=VALUE", "line TEXT", "resolved HOSTPATH" or "unresolved
// NAME", "wrote HOSTPATH", "window W H" (captured) or "window own W H" (its own visible window),
// "key down|up vk scan ext", "mouse MSG x y keys", "sound N frames" (the known stream written),
// "tone HZ LEVEL" or "tone off", "exit N".
#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "standin_log.h"

static std::string g_sets[64][2];
static int g_setCount;
static std::string g_mounts[26];  // host folder per drive letter
static int g_drive = -1;
static std::string g_dir[26];     // current folder per drive, without leading '\'
static int g_runMs = -1, g_exitCode = 0, g_noWindow = 0;
static std::vector<std::string> g_writes;
static double g_toneHz = 440, g_toneLevel = 0.25;  // level 0: silence
static unsigned g_frame;
static uint32_t *g_pattern;

static const char *setting(const char *key) {
  for (int i = 0; i < g_setCount; i++)
    if (g_sets[i][0] == key) return g_sets[i][1].c_str();
  return NULL;
}

static std::string unquote(std::string s) {
  while (!s.empty() && s[0] == ' ') s.erase(0, 1);
  if (s.size() >= 2 && s[0] == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

static std::string hostPath(const std::string &dos) {
  std::string path = dos;
  int drive = g_drive;
  if (path.size() >= 2 && path[1] == ':') {
    drive = toupper((unsigned char)path[0]) - 'A';
    path = path.substr(2);
  }
  if (drive < 0 || drive >= 26 || g_mounts[drive].empty()) return "";
  std::string rel;
  if (!path.empty() && path[0] == '\\') rel = path.substr(1);
  else rel = g_dir[drive].empty() ? path : g_dir[drive] + "\\" + path;
  return g_mounts[drive] + (rel.empty() ? "" : "\\" + rel);
}

static void runProgram(const std::string &line) {
  std::string name = line.substr(0, line.find(' '));
  std::string host = hostPath(name);
  if (host.empty() || GetFileAttributesA(host.c_str()) == INVALID_FILE_ATTRIBUTES) {
    logLine("unresolved %s", name.c_str());
    return;
  }
  logLine("resolved %s", host.c_str());
  std::string folder = host.substr(0, host.find_last_of('\\'));
  for (const std::string &rel : g_writes) {
    std::string target = folder + "\\" + rel;
    FILE *f = fopen(target.c_str(), "wb");
    if (!f) continue;
    fputs("written by the setup program\n", f);
    fclose(f);
    logLine("wrote %s", target.c_str());
  }
}

// One start-up line; 1 at "exit".
static int runLine(const std::string &line) {
  logLine("line %s", line.c_str());
  if (line == "exit") return 1;
  if (line.rfind("mount ", 0) == 0 && line.size() > 8) {
    int drive = toupper((unsigned char)line[6]) - 'A';
    std::string folder = unquote(line.substr(8));
    char full[MAX_PATH];
    if (drive >= 0 && drive < 26 && GetFullPathNameA(folder.c_str(), sizeof full, full, NULL)) {
      std::string f = full;
      while (f.size() > 3 && f.back() == '\\') f.pop_back();
      g_mounts[drive] = f;
    }
    return 0;
  }
  if (line.size() == 2 && line[1] == ':') {
    g_drive = toupper((unsigned char)line[0]) - 'A';
    return 0;
  }
  if (line.rfind("cd ", 0) == 0) {
    std::string d = line.substr(3);
    if (g_drive >= 0) g_dir[g_drive] = d[0] == '\\' ? d.substr(1) : (g_dir[g_drive].empty() ? d : g_dir[g_drive] + "\\" + d);
    return 0;
  }
  if (line.rfind("set ", 0) == 0 || line.rfind("Z:\\", 0) == 0 || line.rfind("R:\\", 0) == 0) return 0;
  runProgram(line);
  return 0;
}

static void readScript(void) {
  const char *path = getenv("KVT_STANDIN_SCRIPT");
  FILE *f = path && path[0] ? fopen(path, "rb") : NULL;
  if (!f) return;
  char line[600];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (!strncmp(line, "run_ms ", 7)) g_runMs = atoi(line + 7);
    else if (!strncmp(line, "exit ", 5)) g_exitCode = atoi(line + 5);
    else if (!strcmp(line, "no_window")) g_noWindow = 1;
    else if (!strncmp(line, "write ", 6)) g_writes.push_back(line + 6);
    else if (!strcmp(line, "tone off")) g_toneLevel = 0;
    else if (!strncmp(line, "tone ", 5) && sscanf(line + 5, "%lf %lf", &g_toneHz, &g_toneLevel) != 2) g_toneLevel = 0;
  }
  fclose(f);
}

// The known picture: red across, green down, blue in bars of 90 columns; row 0..7 holds the
// frame counter as 32 white or black squares of 8 x 8 at the left.
static void paint(HDC dc) {
  for (int bit = 0; bit < 32; bit++)
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) g_pattern[y * 720 + bit * 8 + x] = (g_frame >> bit) & 1 ? 0xFFFFFF : 0;
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 720;
  bi.bmiHeader.biHeight = -480;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  SetDIBitsToDevice(dc, 0, 0, 720, 480, 0, 0, 0, 480, g_pattern, &bi, DIB_RGB_COLORS);
}

static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: paint((HDC)wp); return 0;
    case WM_TIMER:
      g_frame++;
      InvalidateRect(hwnd, NULL, FALSE);
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      logLine("key %s %u %u %u", msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN ? "down" : "up", (unsigned)wp,
              (unsigned)((lp >> 16) & 0xFF), (unsigned)((lp >> 24) & 1));
      if (msg == WM_SYSKEYDOWN && wp == VK_F4) break;  // Alt+F4 closes the window, as the emulator's does
      return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      logLine("mouse %u %d %d %u", msg, (int)(short)LOWORD(lp), (int)(short)HIWORD(lp), (unsigned)wp);
      return 0;
    case WM_CLOSE: PostQuitMessage(0); return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

static DWORD WINAPI soundThread(void *) {
  const char *pipe = getenv("SDL_DISKAUDIOFILE");
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 200 && h == INVALID_HANDLE_VALUE; i++) {
    h = CreateFileA(pipe, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) Sleep(10);
  }
  if (h == INVALID_HANDLE_VALUE) {
    logLine("sound no pipe");
    return 0;
  }
  // The known stream: 200 ms of an eight-value sequence, right the negation of left.
  static const float kSeq[8] = {1.5f, 1.0f, 0.5f, 0.25f, 0.0f, -0.25f, -1.0f, -1.5f};
  float frames[441 * 2];
  unsigned total = 0;
  for (int block = 0; block < 20; block++) {
    for (int i = 0; i < 441; i++) {
      frames[2 * i] = kSeq[(total + i) % 8];
      frames[2 * i + 1] = -kSeq[(total + i) % 8];
    }
    DWORD wrote = 0;
    if (!WriteFile(h, frames, sizeof frames, &wrote, NULL)) break;
    total += 441;
    Sleep(10);
  }
  logLine("sound %u frames", total);
  if (g_toneLevel > 0) logLine("tone %g %g", g_toneHz, g_toneLevel);
  else logLine("tone off");
  // Then the tone, in blocks of 10 ms kept at the pace of the clock, until the pipe closes.
  const double kTurn = 6.283185307179586;
  double phase = 0, step = kTurn * g_toneHz / 44100.0;
  DWORD start = GetTickCount();
  for (uint64_t block = 0;; block++) {
    while ((uint64_t)(GetTickCount() - start) < block * 10) Sleep(2);
    for (int i = 0; i < 441; i++) {
      frames[2 * i] = frames[2 * i + 1] = (float)(g_toneLevel * sin(phase));
      phase += step;
      if (phase >= kTurn) phase -= kTurn;
    }
    DWORD wrote = 0;
    if (!WriteFile(h, frames, sizeof frames, &wrote, NULL)) break;
  }
  Sleep(INFINITE);
  return 0;
}

int main(void) {
  standinLogOpen(NULL);
  logLine("raw %s", utf8(GetCommandLineW()).c_str());
  // The C runtime's own split is what the emulator would see.
  extern int __argc;
  extern char **__argv;
  logLine("argc %d", __argc);
  for (int i = 0; i < __argc; i++) logLine("argv %d %s", i, __argv[i]);
  char cwd[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof cwd, cwd);
  logLine("cwd %s", cwd);
  static const char *kVars[6] = {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY",
                                 "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "SDL_WINDOWS_DPI_SCALING"};
  for (const char *v : kVars) {
    const char *value = getenv(v);
    logLine("env %s=%s", v, value ? value : "<unset>");
  }
  readScript();
  std::vector<std::string> lines;
  for (int i = 1; i < __argc; i++) {
    if (!strcmp(__argv[i], "--set") && i + 1 < __argc) {
      std::string kv = __argv[++i];
      size_t eq = kv.find('=');
      if (g_setCount < 64 && eq != std::string::npos) {
        g_sets[g_setCount][0] = kv.substr(0, eq);
        g_sets[g_setCount++][1] = kv.substr(eq + 1);
      }
      logLine("set %s", kv.c_str());
    } else if (!strcmp(__argv[i], "-c") && i + 1 < __argc) {
      lines.push_back(__argv[++i]);
    }
  }
  int exited = 0;
  for (const std::string &line : lines)
    if (!exited) exited = runLine(line);
  if (g_noWindow) {
    logLine("exit %d", g_exitCode);
    return g_exitCode;
  }
  const char *driver = getenv("SDL_AUDIODRIVER");
  if (driver && !strcmp(driver, "disk")) CreateThread(NULL, 0, soundThread, NULL, 0, NULL);
  // Captured (window_size 720x480): an undecorated window for the launcher to find and hide.
  // Otherwise the emulator's own window: decorated, visible, its client 720 x 480.
  const char *size = setting("window_size");
  int captured = size && !strcmp(size, "720x480");
  g_pattern = (uint32_t *)malloc(720 * 480 * 4);
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 720; x++)
      g_pattern[y * 720 + x] = (uint32_t)(x * 255 / 719) << 16 | (uint32_t)(y * 255 / 479) << 8 | ((x / 90) & 1 ? 200u : 40u);
  WNDCLASSW wc;
  memset(&wc, 0, sizeof wc);
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.lpszClassName = L"kvt_standin_dosbox";
  wc.hCursor = LoadCursor(NULL, IDC_ARROW);
  RegisterClassW(&wc);
  HWND hwnd;
  if (captured) {
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"DOSBox stand-in", WS_POPUP | WS_VISIBLE, 0, 0, 720, 480, NULL, NULL,
                           wc.hInstance, NULL);
  } else {
    RECT r = {0, 0, 720, 480};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"DOSBox stand-in", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                           r.right - r.left, r.bottom - r.top, NULL, NULL, wc.hInstance, NULL);
    if (hwnd) SetForegroundWindow(hwnd);  // a started emulator comes to the front
  }
  if (hwnd) {
    SetTimer(hwnd, 1, 60, NULL);
    logLine(captured ? "window 720 480" : "window own 720 480");
  }
  DWORD start = GetTickCount();
  for (;;) {
    if (exited && g_runMs >= 0 && GetTickCount() - start >= (DWORD)g_runMs) break;
    MSG msg;
    int quit = 0;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) quit = 1;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (quit) {
      g_exitCode = 0;
      break;
    }
    MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
  }
  logLine("exit %d", g_exitCode);
  standinLogClose();
  return g_exitCode;
}
