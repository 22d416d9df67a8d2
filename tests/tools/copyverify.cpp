// Copies one file as the second copy does (read once, written as NAME.part, flushed, read back
// past the cache, compared, renamed) and prints the verdict, for the benchmark (bench/copy.sh)
// and by hand:
//
//   copyverify [--memory] [--password=TEXT] [--portable] FILE FOLDER
//
// With a password the copy is the encrypted one, FOLDER/NAME.zip, proven by its reading back;
// --portable keeps the processor's AES and SHA instructions out of it.
// prints "ok: B bytes" or "failed: REASON"; with --memory the process's peak memory as
// "peak_resident_kb=N" (and, on Windows, "peak_private_kb=N"). Exit code 0 for a verified copy,
// 1 for none, 2 for a wrong command line.

#include <cstdio>
#include <cstring>
#include <memory>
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
#include "copy/Encrypted.h"
#include "copy/Transfer.h"
#include "crypto/Cpu.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  bool memory = false;
  std::string password;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory") == 0)
      memory = true;
    else if (std::strncmp(argv[i], "--password=", 11) == 0)
      password = argv[i] + 11;
    else if (std::strcmp(argv[i], "--portable") == 0)
      crypto::UseProcessorInstructions(false);
    else
      args.push_back(argv[i]);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: copyverify [--memory] [--password=TEXT] [--portable] FILE FOLDER\n");
    return 2;
  }
  const copy::Names n = copy::NamesOf(copy::FolderOf(args[1], platform::PathSeparator()), args[0],
                                      "", password.empty() ? "" : ".zip");
  copy::Ops ops = copy::SystemOps();
  ops.idle = nullptr;
  std::unique_ptr<copy::Encrypted> sealed;
  platform::FileStat st;
  std::uint8_t salt[encrypt::kSaltSize];
  if (!password.empty()) {
    if (!platform::StatFile(args[0], st) || !platform::RandomBytes(salt, sizeof salt)) {
      std::printf("failed: the unload or the random generator\n");
      return 1;
    }
    sealed.reset(new copy::Encrypted(password, salt, args[0], st, ops));
  }
  const copy::Transferred t =
      copy::CopyVerified(args[0], n.part, n.final, ops, copy::kBlock,
                         platform::kUnbufferedAlignment, sealed ? &sealed->wrap : nullptr);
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
