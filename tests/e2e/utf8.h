#pragma once
// Windows-1251 text as UTF-8, for what the Linux package writes in UTF-8.

#ifndef _WIN32

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

// By the C library's converter, not by the program's own tables.
inline std::string Utf8Of1251(const std::string& text) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no CP1251 converter";
    return "";
  }
  std::string in = text, out(text.size() * 3 + 1, '\0');
  char* src = &in[0];
  char* dst = &out[0];
  std::size_t left = in.size(), room = out.size();
  if (iconv(cd, &src, &left, &dst, &room) == static_cast<std::size_t>(-1))
    ADD_FAILURE() << "not Windows-1251: " << text;
  iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

#endif
