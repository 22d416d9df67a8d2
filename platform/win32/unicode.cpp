// ANSI text as Unicode, as the system reads it.

#include <windows.h>

#include "platform/platform.h"

namespace platform {

std::u16string UnicodeOfAnsi(const std::string& s) {
  if (s.empty()) return std::u16string();
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return ToWide(s);
  // Straight into the u16string: a std::wstring would link the library's whole wide-string
  // code (about 35 KB of the executable) for this one buffer.
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()),
                      reinterpret_cast<wchar_t*>(&w[0]), n);
  return w;
}

}  // namespace platform
