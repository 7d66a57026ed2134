// Folder links for tests of code that must never enter them: under Wine a unix symbolic link
// (which Wine reports as a reparse point), on Windows a directory symbolic link.
#pragma once
#include <windows.h>

#include <string>

#include "testkit.h"

// Wine's own unix path of a Windows path; empty outside Wine.
inline std::string unixPath(const std::string &p) {
  typedef char *(__cdecl * UnixNameFn)(const wchar_t *);
  UnixNameFn unixName =
      (UnixNameFn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!unixName) return "";
  wchar_t w[1024];
  MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, w, 1024);
  char *u = unixName(w);
  std::string out = u ? u : "";
  if (u) HeapFree(GetProcessHeap(), 0, u);
  return out;
}

// Starts a Unix program; whether it started. Wine gives a Unix program no handle to wait on or to
// close (the process handle is null, the thread handle can hold one of the caller's own handles), so
// the callers wait for its effect.
inline bool runUnix(const char *program, std::string args) {
  std::string cmd = std::string(program) + " " + args;
  std::string exe = std::string("Z:") + program;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  return CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
}

// A folder link dir -> target. Wine cannot store mount-point reparse data but reports a unix
// symbolic link to a folder as a reparse point, so under Wine the link is made by /bin/ln.
inline bool makeFolderLink(const std::string &dir, const std::string &target) {
  std::string from = unixPath(target);
  if (from.empty())
    return CreateSymbolicLinkA(dir.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
           (GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  size_t cut = dir.rfind('/');
  std::string to = unixPath(dir.substr(0, cut)) + dir.substr(cut);
  if (!runUnix("/bin/ln", "-s \"" + from + "\" \"" + to + "\"")) return false;
  for (int i = 0; i < 500; i++) {  // ten seconds or more: the link is made by another process
    DWORD attr = GetFileAttributesA(dir.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES)
      return (attr & FILE_ATTRIBUTE_REPARSE_POINT) && (attr & FILE_ATTRIBUTE_DIRECTORY);
    Sleep(20);
  }
  return false;
}

// A file link path -> target. Under Wine a unix symbolic link, which Wine shows as a plain file
// (so a delete through it reaches the target); on Windows a file symbolic link (a reparse point).
inline bool makeFileLink(const std::string &path, const std::string &target) {
  std::string from = unixPath(target);
  if (from.empty()) return CreateSymbolicLinkA(path.c_str(), target.c_str(), 0) != 0;
  size_t cut = path.rfind('/');
  std::string to = unixPath(path.substr(0, cut)) + path.substr(cut);
  if (!runUnix("/bin/ln", "-s \"" + from + "\" \"" + to + "\"")) return false;
  for (int i = 0; i < 500; i++) {  // ten seconds or more: the link is made by another process
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
}

// Removes a link (to a folder or a file) that Wine's file calls cannot remove (a unix symbolic link).
inline void dropFolderLink(const std::string &dir) {
  std::string u = unixPath(dir);
  if (!u.empty() && testFileExists(dir)) runUnix("/bin/rm", "-f \"" + u + "\"");
  for (int i = 0; i < 500 && testFileExists(dir); i++) Sleep(20);
}
