// One run at a time: a second copy in the same session, a run of the same program folder from
// another session or account, and a lock file planted by someone else. With [Check] Verify=Y
// the copy that does not run ends with 251 and says so; without it, silently with 0, as ever.

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/fixture.h"
#include "e2e/standin.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#endif

namespace {

// " не запущено: в этом сеансе уже работает другая копия Dovrek"
const std::string kLogSession =
    " \xed\xe5 \xe7\xe0\xef\xf3\xf9\xe5\xed\xee: \xe2 \xfd\xf2\xee\xec "
    "\xf1\xe5\xe0\xed\xf1\xe5 \xf3\xe6\xe5 \xf0\xe0\xe1\xee\xf2\xe0\xe5\xf2 "
    "\xe4\xf0\xf3\xe3\xe0\xff \xea\xee\xef\xe8\xff Dovrek";
// " не запущено: другой запуск из этой папки держит "
const std::string kLogFolder =
    " \xed\xe5 \xe7\xe0\xef\xf3\xf9\xe5\xed\xee: \xe4\xf0\xf3\xe3\xee\xe9 "
    "\xe7\xe0\xef\xf3\xf1\xea \xe8\xe7 \xfd\xf2\xee\xe9 \xef\xe0\xef\xea\xe8 "
    "\xe4\xe5\xf0\xe6\xe8\xf2 ";

class OneRun : public ProgramFolder {
 protected:
  void SetUp() override {
    ProgramFolder::SetUp();
    out_ = folder_ + "out" + harness::Sep();
    harness::MakeFolder(folder_ + "out");
    release_ = Path("release");
  }

  // The settings of one 8.x job whose program runs until the release file is there.
  void WriteWaiting(bool verify) {
    const std::string p = Bin("b8", "1cv8");
    InstallStandIn(p, "wait=" + release_ + "\nunload=" + harness::ArchivePath("sound.zip") + "\n");
    WriteIni(std::string("[Logs]\r\nLog=Y\r\n") + (verify ? "[Check]\r\nVerify=Y\r\n" : "") +
             "[Params]\r\nBuh=" + p + ";DESIGNER /FC:\\Buh /NAdmin /DumpIB;" + folder_ + "b8;" +
             out_ + "Buh_;N\r\n");
  }
  std::size_t Starts() const { return StandInRuns(Bin("b8", "1cv8")).size(); }

  // The first run, its job's program started.
  std::unique_ptr<harness::Process> StartFirst() {
    auto first = Start();
    EXPECT_TRUE(harness::WaitFor(30000, [&] { return Starts() == 1; }));
    // The copy that follows names its log by a second of its own.
    harness::SleepMs(1100);
    return first;
  }
  void EndFirst(harness::Process& first) {
    harness::WriteBytes(release_, "");
    int code = -1;
    EXPECT_TRUE(first.WaitExit(30000, code));
    EXPECT_EQ(code, 0);
  }

  // The log messages of the copy that did not run: the one log beside those of `before`.
  std::vector<std::string> RefusedLog(const std::vector<std::string>& before) const {
    std::vector<std::string> added;
    for (const std::string& n : LogFiles())
      if (std::find(before.begin(), before.end(), n) == before.end()) added.push_back(n);
    EXPECT_EQ(added.size(), 1u);
    if (added.size() != 1) return {};
    std::vector<std::string> out;
    for (const std::string& l : LogLines(harness::ReadBytes(Path(added[0])))) out.push_back(MessageOf(l));
    return out;
  }

  std::string out_, release_;
};

TEST_F(OneRun, ASecondCopyEndsWith251WithTheCheckAndSilentlyWithout) {
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "Verify=Y" : "without [Check]");
    WriteWaiting(verify);
    auto first = StartFirst();
    const std::string status = harness::ReadBytes(Path("LastRun.json"));
    const std::vector<std::string> logs = LogFiles();
    auto second = Start();
    int code = -1;
    ASSERT_TRUE(second->WaitExit(30000, code)) << "the second copy waited";
    EXPECT_EQ(code, verify ? 251 : 0);
    EXPECT_EQ(Starts(), 1u);
#ifndef _WIN32
    EXPECT_EQ(second->WaitErrorBox(0),
              verify ? "Dovrek\nNot run: another copy of Dovrek is running in this session" : "");
    EXPECT_EQ(second->WindowText(), "");
#endif
    if (verify) {
      EXPECT_EQ(RefusedLog(logs), std::vector<std::string>({kLogSession}));
      // The run under way owns the status.
      EXPECT_EQ(harness::ReadBytes(Path("LastRun.json")), status);
    } else {
      EXPECT_EQ(LogFiles().size(), 1u);
    }
    EndFirst(*first);
    for (const std::string& f : LogFiles()) std::remove(Path(f).c_str());
    for (const std::string& f : harness::ListFolder(out_)) std::remove((out_ + f).c_str());
    std::remove(release_.c_str());
    std::remove((Bin("b8", "1cv8") + ".rec").c_str());
  }
}

#ifndef _WIN32
// Natively the session is the runtime folder: a run from another one (another login, a
// systemd service beside a root shell) shares the program folder all the same.
class Runtime {
 public:
  explicit Runtime(const std::string& folder) {
    const char* was = std::getenv("XDG_RUNTIME_DIR");
    had_ = was != nullptr;
    if (had_) was_ = was;
    if (folder.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~Runtime() {
    if (had_) setenv("XDG_RUNTIME_DIR", was_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  bool had_ = false;
  std::string was_;
};
#endif

// Another session's run of this folder: natively one with another runtime folder; under Wine,
// whose processes all share one session, a process holding the folder's lock file as that run
// would.
TEST_F(OneRun, ARunOfTheSameFolderFromAnotherSessionIsRefused) {
  WriteWaiting(true);
#ifdef _WIN32
  const std::string lock = Path("Dovrek.lock");
  HANDLE h = CreateFileA(lock.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov = {};
  ASSERT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov));
  EXPECT_EQ(RunToEnd(), 251);
  EXPECT_EQ(Starts(), 0u);
  std::vector<std::string> logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  std::vector<std::string> log;
  for (const std::string& l : LogLines(harness::ReadBytes(Path(logs[0])))) log.push_back(MessageOf(l));
  EXPECT_EQ(log, std::vector<std::string>({kLogFolder + lock}));
  EXPECT_FALSE(harness::FileExists(Path("LastRun.json")));
  CloseHandle(h);
#else
  harness::MakeFolder(Path("rt-a"));
  harness::MakeFolder(Path("rt-b"));
  std::unique_ptr<harness::Process> first;
  {
    Runtime a(Path("rt-a"));
    first = StartFirst();
  }
  Runtime b(Path("rt-b"));
  const std::vector<std::string> logs = LogFiles();
  auto second = Start();
  int code = -1;
  ASSERT_TRUE(second->WaitExit(30000, code));
  EXPECT_EQ(code, 251);
  EXPECT_EQ(Starts(), 1u) << "the second run started the job again";
  EXPECT_EQ(second->WaitErrorBox(0), "Dovrek\nNot run: another run of this program folder holds " +
                                         Path("Dovrek.lock"));
  EXPECT_EQ(RefusedLog(logs), std::vector<std::string>({kLogFolder + Path("Dovrek.lock")}));
  EndFirst(*first);
#endif
}

#ifndef _WIN32
// A service has no runtime folder: a name in /tmp that any local user can take first must not
// stop its runs; a lock file that someone else planted is refused aloud, never used.
TEST_F(OneRun, AServiceIsStoppedByNoNameInTmpAndRefusesAPlantedLockFile) {
  Runtime none("");
  const std::string p = Bin("b8", "1cv8");
  InstallStandIn(p, "unload=" + harness::ArchivePath("sound.zip") + "\n");
  WriteIni("[Check]\r\nVerify=Y\r\n[Params]\r\nBuh=" + p + ";DESIGNER /FC:\\Buh /NAdmin /DumpIB;" +
           folder_ + "b8;" + out_ + "Buh_;N\r\n");

  const std::string tmp = "/tmp/DovrekProgram." + std::to_string(getuid());
  const int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Held by us now, or by whoever took it first.
  ASSERT_TRUE(flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == EWOULDBLOCK);
  EXPECT_EQ(RunToEnd(), 0);
  close(fd);
  EXPECT_EQ(Starts(), 1u) << "a lock in /tmp stopped the run";

  const std::string lock = Path("Dovrek.lock");
  const std::string refused = "Dovrek\nNot run: the lock file is a link or another account's file: " + lock;
  std::remove(lock.c_str());
  harness::WriteBytes(lock, "");
  ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);  // nobody's
  auto planted = Start();
  int code = -1;
  ASSERT_TRUE(planted->WaitExit(30000, code));
  EXPECT_EQ(code, 251);
  EXPECT_EQ(planted->WaitErrorBox(0), refused);

  std::remove(lock.c_str());
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), lock.c_str()), 0);
  auto linked = Start();
  ASSERT_TRUE(linked->WaitExit(30000, code));
  EXPECT_EQ(code, 251);
  EXPECT_EQ(linked->WaitErrorBox(0), refused);
  EXPECT_FALSE(harness::FileExists(Path("elsewhere"))) << "the lock was made through the link";
  EXPECT_EQ(Starts(), 1u);

  // Without the check a planted lock file stops nothing: the night runs as it did before the
  // folder had a lock.
  WriteIni("[Params]\r\nBuh=" + p + ";DESIGNER /FC:\\Buh /NAdmin /DumpIB;" + folder_ + "b8;" +
           out_ + "Buh_;N\r\n");
  std::remove(lock.c_str());
  harness::WriteBytes(lock, "");
  ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
  EXPECT_EQ(RunToEnd(), 0);
  EXPECT_EQ(Starts(), 2u) << "a lock file of another account's stopped an unchecked run";
}
#endif

}  // namespace
