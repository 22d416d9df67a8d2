// The settings reader over any bytes, in any encoding: the encoding told is the one the bytes
// bear out, every character the code page lacks is a marker of its own kind and nothing else
// is, and values and key lists still fit their buffers.

// fuzz options: -max_len=1024
// (Inputs up to a kilobyte: every kind of line and encoding shows within one, and each byte
// more costs runs.)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/common/profile_parse.h"
#include "settings/Encoding.h"
#include "settings/Reader.h"
#include "tests/support/unicode.h"

using testtext::Narrow1251;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const settings::Encoding e = settings::DetectEncoding(bytes);
  if (e == settings::Encoding::Utf8 && !settings::IsValidUtf8(bytes)) std::abort();

  const std::u32string text = settings::DecodeText(bytes, e);
  const settings::AnsiText ansi = settings::ToAnsi(text, Narrow1251);
  if (ansi.bytes.size() != text.size()) std::abort();  // one byte per character in 1251
  // A text holding every control byte that could be a marker shares one with the text itself.
  std::string controls;
  for (char32_t c : text)
    if (c >= 1 && c < 32 && !(c >= 9 && c <= 13) && c != 26 &&
        controls.find(static_cast<char>(c)) == std::string::npos)
      controls += static_cast<char>(c);
  const bool crowded = controls.size() == 25;
  bool isMarker[256] = {};
  for (const settings::Unmapped& u : ansi.unmapped) isMarker[static_cast<unsigned char>(u.marker)] = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string one;
    const bool held = Narrow1251(text[i], one);
    const bool marked = isMarker[static_cast<unsigned char>(ansi.bytes[i])];
    // A marker stands only where a character was lost, and never as a blank or a zero.
    if (held == marked && !(crowded && held)) std::abort();
    if (held && one != ansi.bytes.substr(i, 1)) std::abort();
  }
  for (const settings::Unmapped& u : ansi.unmapped)
    if (u.marker <= 0 || (u.marker >= 9 && u.marker <= 13) || u.marker == 26 || u.marker >= 32)
      std::abort();

  settings::Reader reader;
  reader.Load(bytes, Narrow1251);
  for (const char* section : {"Params", "Logs", ""}) {
    for (std::size_t buffer : {std::size_t{7}, std::size_t{16384}}) {
      bool truncated = false;
      const std::vector<std::string> names = reader.KeyNames(section, buffer, truncated);
      std::size_t used = 0;
      for (const std::string& n : names) used += n.size() + 1;
      if (used + 1 > buffer && !names.empty()) std::abort();
      for (const std::string& n : names) {
        const std::string value = reader.Value(section, n, "", 2048);
        if (value.size() > 2047) std::abort();
        // The note names a character exactly when the entry holds a marker.
        const std::string entry = n + "=" + value;
        const bool hasMarker = settings::Visible(entry, reader.Unmapped()) != entry;
        if (hasMarker == settings::UnrepresentableNote(entry, false, reader.Unmapped()).empty())
          std::abort();
      }
    }
  }
  return 0;
}
