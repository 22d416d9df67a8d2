// ANSI text as Unicode, as the system reads it.

#include <windows.h>

#include "platform/platform.h"

namespace platform {

std::u16string UnicodeOfAnsi(const std::string& s) {
  if (s.empty()) return std::u16string();
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return ToWide(s);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return std::u16string(w.begin(), w.end());
}

}  // namespace platform
