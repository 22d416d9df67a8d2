// The settings reader over any file: it never hands back a value longer than its buffer
// allows, the key list always fits its buffer, and every listed key can be read back.

// fuzz options: -max_len=1024
// (Inputs up to a kilobyte: every kind of line and encoding shows within one, and each byte
// more costs runs.)

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/common/profile_parse.h"

namespace pp = platform::profile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const pp::CodePage cp = (data[0] & 1) ? pp::CodePage::Cyrillic1251 : pp::CodePage::Western1252;
  const std::size_t small = 3 + data[0] % 61;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const pp::Profile profile = pp::Parse(bytes, cp);

  for (const char* section : {"Params", "Logs", "Kill1CProc", ""}) {
    for (std::size_t buffer : {small, std::size_t{16384}}) {
      pp::KeyNamesResult keys = pp::KeyNames(profile, pp::Opened::Read, section, buffer, cp);
      std::size_t used = 0;
      for (const std::string& name : keys.names) used += name.size() + 1;
      if (used + 1 > buffer && !keys.names.empty()) std::abort();
      for (const std::string& name : keys.names) {
        if (name.empty() || name.find('\0') != std::string::npos) std::abort();
        std::string value = pp::Value(profile, pp::Opened::Read, section, name, "", 2048, cp);
        if (value.size() > 2047) std::abort();
        if (pp::Value(profile, pp::Opened::Read, section, name, "", small, cp).size() > small - 1)
          std::abort();
      }
    }
  }
  return 0;
}
