#pragma once
// The text of another process's window, read without hanging on a window that does not answer.
// For the Windows test programs only.

#include <windows.h>

#include <string>

namespace harness {

inline std::string TextOf(HWND hwnd) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &len))
    return std::string();
  std::string s(len + 1, '\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutA(hwnd, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(&s[0]),
                      SMTO_ABORTIFHUNG, 5000, &got);
  s.resize(got);
  return s;
}

}  // namespace harness
