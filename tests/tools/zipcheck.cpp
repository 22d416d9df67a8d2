// Checks one zip archive as the result check does and prints the verdict, for the benchmark
// (bench/zip.sh) and by hand:
//
//   zipcheck [--memory] ARCHIVE
//
// prints "ok: N entries, B bytes" or "bad: REASON". With --memory it adds the process's own
// memory, before the check and at its peak, as "name=kilobytes" lines: under Wine the wine
// process's resident size holds Wine's own libraries, which this program does not choose.
// Exit code 0 for a sound archive, 1 for any other, 2 for a wrong command line.

#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#define PSAPI_VERSION 2  // GetProcessMemoryInfo as kernel32's K32 entry: no psapi.dll
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "check/ZipCheck.h"

namespace {

struct Memory {
  unsigned long long peakResidentKb = 0;
  unsigned long long peakPrivateKb = 0;  // Windows only: peak committed private bytes
};

Memory Measure() {
  Memory m;
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS c;
  std::memset(&c, 0, sizeof c);
  c.cb = sizeof c;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) {
    m.peakResidentKb = c.PeakWorkingSetSize / 1024;
    m.peakPrivateKb = c.PeakPagefileUsage / 1024;
  }
#else
  struct rusage u;
  if (getrusage(RUSAGE_SELF, &u) == 0)
    m.peakResidentKb = static_cast<unsigned long long>(u.ru_maxrss);
#endif
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  bool memory = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory") == 0)
      memory = true;
    else if (path.empty())
      path = argv[i];
    else
      path.clear(), i = argc;
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: zipcheck [--memory] ARCHIVE\n");
    return 2;
  }
  const Memory before = Measure();
  const check::ZipReport r = check::CheckZipFile(path);
  const Memory after = Measure();
  if (r.problem.empty())
    std::printf("ok: %llu entries, %llu bytes\n", static_cast<unsigned long long>(r.entries),
                static_cast<unsigned long long>(r.bytes));
  else
    std::printf("bad: %s\n", r.problem.c_str());
  if (memory) {
    std::printf("start_peak_resident_kb=%llu\npeak_resident_kb=%llu\n", before.peakResidentKb,
                after.peakResidentKb);
#ifdef _WIN32
    std::printf("start_peak_private_kb=%llu\npeak_private_kb=%llu\n", before.peakPrivateKb,
                after.peakPrivateKb);
#endif
  }
  return r.problem.empty() ? 0 : 1;
}
