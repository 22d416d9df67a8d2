// Text made in the encodings a settings file may be saved in, for tests and fuzz targets that
// need the bytes an editor would write.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/common/profile_parse.h"

namespace testtext {

inline std::string Utf8(const std::u32string& text) {
  std::string out;
  for (char32_t u : text) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xc0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3f));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xe0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (u & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (u & 0x3f));
    }
  }
  return out;
}

// With its byte-order mark; characters past U+FFFF as surrogate pairs.
inline std::string Utf16(const std::u32string& text, bool little) {
  std::string out = little ? "\xff\xfe" : "\xfe\xff";
  auto unit = [&](char32_t u) {
    const char lo = static_cast<char>(u & 0xff), hi = static_cast<char>(u >> 8);
    out += little ? lo : hi;
    out += little ? hi : lo;
  };
  for (char32_t u : text) {
    if (u >= 0x10000) {
      unit(0xd800 + ((u - 0x10000) >> 10));
      unit(0xdc00 + ((u - 0x10000) & 0x3ff));
    } else {
      unit(u);
    }
  }
  return out;
}

// Code page 1251 as the POSIX backend holds it: its own characters only.
inline bool Narrow1251(char32_t cp, std::string& bytes) {
  namespace pp = platform::profile;
  if (cp < 0x80) {
    bytes = std::string(1, static_cast<char>(cp));
    return true;
  }
  // The table turned round once: the fuzz targets ask for every character of every input.
  static const std::vector<unsigned char> byteOf = [] {
    std::vector<unsigned char> t(0x10000, 0);
    for (int i = 127; i >= 0; --i) t[pp::kUpper1251[i]] = static_cast<unsigned char>(0x80 + i);
    return t;
  }();
  if (cp > 0xffff || byteOf[cp] == 0) return false;
  bytes = std::string(1, static_cast<char>(byteOf[cp]));
  return true;
}

}  // namespace testtext
