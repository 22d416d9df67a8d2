// Copies one file as the second copy does (read once, written as NAME.part, flushed, read back
// past the cache, compared, renamed) and prints the verdict, for the benchmark (bench/copy.sh)
// and by hand:
//
//   copyverify [--memory] FILE FOLDER
//
// prints "ok: B bytes" or "failed: REASON"; with --memory the process's peak memory as
// "peak_resident_kb=N" (and, on Windows, "peak_private_kb=N"). Exit code 0 for a verified copy,
// 1 for none, 2 for a wrong command line.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#define PSAPI_VERSION 2  // GetProcessMemoryInfo as kernel32's K32 entry: no psapi.dll
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "copy/Copy.h"
#include "copy/Transfer.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  bool memory = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory") == 0)
      memory = true;
    else
      args.push_back(argv[i]);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: copyverify [--memory] FILE FOLDER\n");
    return 2;
  }
  const copy::Names n =
      copy::NamesOf(copy::FolderOf(args[1], platform::PathSeparator()), args[0], "");
  copy::Ops ops = copy::SystemOps();
  ops.idle = nullptr;
  const copy::Transferred t = copy::CopyVerified(args[0], n.part, n.final, ops, copy::kBlock,
                                                 platform::kUnbufferedAlignment);
  if (t.ok)
    std::printf("ok: %llu bytes\n", static_cast<unsigned long long>(t.bytes));
  else
    std::printf("failed: %s\n", t.reason.c_str());
  if (memory) {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS c;
    std::memset(&c, 0, sizeof c);
    c.cb = sizeof c;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c))
      std::printf("peak_resident_kb=%llu\npeak_private_kb=%llu\n",
                  static_cast<unsigned long long>(c.PeakWorkingSetSize / 1024),
                  static_cast<unsigned long long>(c.PeakPagefileUsage / 1024));
#else
    struct rusage u;
    if (getrusage(RUSAGE_SELF, &u) == 0)
      std::printf("peak_resident_kb=%llu\n", static_cast<unsigned long long>(u.ru_maxrss));
#endif
  }
  return t.ok ? 0 : 1;
}
