// ANSI text as Unicode, through the code page the POSIX backend stands in for.

#include "platform/platform.h"
#include "platform/posix/codepage.h"

namespace platform {

std::u16string UnicodeOfAnsi(const std::string& s) {
  if (AnsiIsUtf8()) return profile::DecodeUtf8(s);
  const char16_t* upper = AnsiCodePage() == profile::CodePage::Cyrillic1251 ? profile::kUpper1251
                                                                            : profile::kUpper1252;
  std::u16string w;
  w.reserve(s.size());
  for (unsigned char c : s) w += c < 0x80 ? static_cast<char16_t>(c) : upper[c - 0x80];
  return w;
}

}  // namespace platform
