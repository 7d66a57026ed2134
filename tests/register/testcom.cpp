// Test COM DLL: registration writes "CLSID\{...}" under HKEY_CLASSES_ROOT and unregistration
// removes it. When the environment variable KVT_TESTCOM_FAIL is set, both entry points fail.
#include <windows.h>

static const wchar_t kKey[] = L"CLSID\\{6B1E0C2A-4D3F-4A8E-9C71-2F5D0B9E7A11}";

static bool shouldFail() { return GetEnvironmentVariableW(L"KVT_TESTCOM_FAIL", nullptr, 0) > 0; }

extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer(void) {
  if (shouldFail()) return E_FAIL;
  HKEY k;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  static const wchar_t name[] = L"kvt test object";
  RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(name), sizeof name);
  RegCloseKey(k);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer(void) {
  if (shouldFail()) return E_FAIL;
  LSTATUS r = RegDeleteKeyW(HKEY_CLASSES_ROOT, kKey);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}
