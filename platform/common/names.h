#pragma once
// File names as the program reads them, the same on every system.

#include <string>

namespace platform {

// The name's own extension is `ext` (letter case ignored): "a.LCK" has "lck", "a.lckbak" has
// not, whatever short name the system gave it.
inline bool HasExtension(const std::string& name, const std::string& ext) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (name.size() < ext.size() + 1) return false;
  const std::size_t dot = name.size() - ext.size() - 1;
  if (name[dot] != '.') return false;
  for (std::size_t i = 0; i < ext.size(); ++i)
    if (lower(name[dot + 1 + i]) != lower(ext[i])) return false;
  return true;
}

}  // namespace platform
