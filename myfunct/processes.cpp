// The process list and the file search.

#include <cstdint>
#include <string>
#include <vector>

#include "myfunct/MyFunct.h"

namespace MyFunct {

std::string ProcessLine(const platform::ProcessEntry& e) {
  return e.exeFile + ";" + std::to_string(e.usageCount) + ";" + std::to_string(e.processId) +
         ";" + std::to_string(e.defaultHeapId) + ";" + std::to_string(e.moduleId) + ";" +
         std::to_string(e.threads) + ";" + std::to_string(e.parentProcessId) + ";" +
         std::to_string(e.priorityClassBase) + ";" + std::to_string(e.flags);
}

bool AddSorted(std::vector<std::string>& list, const std::string& line) {
  // Binary search for the first line not below the new one.
  std::size_t lo = 0, hi = list.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    int c = platform::CompareTextIgnoreCase(list[mid], line);
    if (c == 0) return false;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(lo), line);
  return true;
}

std::vector<std::string> ProcessLines(const std::vector<platform::ProcessEntry>& entries) {
  std::vector<std::string> list;
  for (const platform::ProcessEntry& e : entries) AddSorted(list, ProcessLine(e));
  return list;
}

std::vector<std::string> GetProcessList(unsigned* error) {
  return ProcessLines(platform::ProcessSnapshot(error));
}

std::uint32_t ProcessIdOfLine(const std::string& line) {
  // Only the name can hold a ";", and it comes first: count the eight number fields from the end.
  std::size_t end = line.size();
  for (int i = 0; i < 6 && end != std::string::npos; ++i)
    end = end == 0 ? std::string::npos : line.rfind(';', end - 1);
  std::string field;
  if (end != std::string::npos) {
    std::size_t start = end == 0 ? std::string::npos : line.rfind(';', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    field = line.substr(start, end - start);
  }
  std::uint64_t value = 0;
  bool ok = !field.empty() && field.size() <= 10 && end != std::string::npos;
  for (char c : field) {
    if (c < '0' || c > '9') ok = false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok || value > 0xFFFFFFFFu)
    throw platform::EConvertError("'" + field + "' is not a valid integer value");
  return static_cast<std::uint32_t>(value);
}

std::vector<std::string> FindFilesByExt(const std::string& folder, const std::string& ext) {
  std::string dir = folder;
  if (!dir.empty() && dir.back() != platform::PathSeparator()) dir += platform::PathSeparator();
  std::vector<std::string> files;
  for (const platform::FolderEntry& e : platform::FindByExtension(dir, ext))
    if (!e.isFolder) files.push_back(dir + e.name);
  return files;
}

}  // namespace MyFunct
