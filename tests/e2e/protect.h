#pragma once
// Protected values made by the system's own data protection, as any other program of it would
// make them, for the tests of what Dovrek opens.

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>

#include <string>

// A protected value made by the system itself, as any other program of it would.
inline std::string SystemProtected(const std::string& secretText, bool machine) {
  DATA_BLOB in{static_cast<DWORD>(secretText.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(secretText.data()))};
  DATA_BLOB out{};
  const DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | (machine ? CRYPTPROTECT_LOCAL_MACHINE : 0);
  if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, flags, &out)) return "";
  DWORD size = 0;
  const DWORD how = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringA(out.pbData, out.cbData, how, nullptr, &size);
  std::string text(size, '\0');
  CryptBinaryToStringA(out.pbData, out.cbData, how, &text[0], &size);
  text.resize(size);
  LocalFree(out.pbData);
  while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return "dpapi:" + text;
}
#endif
