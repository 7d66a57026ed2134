// kvt-register32: registers or unregisters one 32-bit COM DLL for the current user only.
// Usage: kvt-register32 [/u] <dll path>   (the DLL path is always the last argument)
// The whole interface is the exit code; nothing is shown or written besides the registry.
#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

enum RegisterExitCode {
  REGISTER_OK = 0,
  REGISTER_BAD_ARGS = 2,
  REGISTER_NO_CLASSES_KEY = 3,
  REGISTER_NO_OVERRIDE = 4,
  REGISTER_NO_LOAD = 5,
  REGISTER_ENTRY_FAILED = 6,
};

typedef HRESULT(__stdcall *RegisterEntryFn)(void);

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return REGISTER_BAD_ARGS;

  const bool unregister = argc >= 3 && _wcsicmp(argv[1], L"/u") == 0;
  const char *entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  const wchar_t *dllPath = argv[argc - 1];

  HKEY classes = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &classes, nullptr) != ERROR_SUCCESS)
    return REGISTER_NO_CLASSES_KEY;
  if (RegOverridePredefKey(HKEY_CLASSES_ROOT, classes) != ERROR_SUCCESS) return REGISTER_NO_OVERRIDE;

  HMODULE dll = LoadLibraryExW(dllPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) return REGISTER_NO_LOAD;

  int code = REGISTER_ENTRY_FAILED;
  RegisterEntryFn fn = reinterpret_cast<RegisterEntryFn>(reinterpret_cast<void *>(GetProcAddress(dll, entry)));
  if (fn) code = FAILED(fn()) ? REGISTER_ENTRY_FAILED : REGISTER_OK;

  FreeLibrary(dll);
  RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  RegCloseKey(classes);
  LocalFree(argv);
  return code;
}
