// Process lines: whatever an executable's name holds, the identifier read back from its line
// is the process's own; any other text either reads as a number or is refused, never misread.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "myfunct/MyFunct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  platform::ProcessEntry e;
  std::memcpy(&e.processId, data, 4);
  std::memcpy(&e.usageCount, data + 4, 4);
  e.threads = e.usageCount ^ 0x5A5A5A5Au;
  e.parentProcessId = e.processId >> 3;
  e.priorityClassBase = static_cast<std::int32_t>(e.usageCount);
  e.exeFile.assign(reinterpret_cast<const char*>(data + 8), size - 8);
  const std::string line = MyFunct::ProcessLine(e);
  if (MyFunct::ProcessIdOfLine(line) != e.processId) std::abort();

  // The raw bytes as a line of their own.
  const std::string raw(reinterpret_cast<const char*>(data), size);
  try {
    std::uint32_t pid = MyFunct::ProcessIdOfLine(raw);
    // Accepted: the seventh field from the end is exactly that number's digits.
    std::size_t end = raw.size();
    for (int i = 0; i < 6; ++i) end = raw.rfind(';', end - 1);
    std::size_t start = end == 0 ? std::string::npos : raw.rfind(';', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    if (std::to_string(pid) != raw.substr(start, end - start) &&
        std::strtoull(raw.substr(start, end - start).c_str(), nullptr, 10) != pid)
      std::abort();
  } catch (const platform::EConvertError&) {
  }
  return 0;
}
