// What the run does when things go wrong: it reports what it must, goes on where it may, and
// loses nothing it had already written.

#include <cstdlib>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "e2e/fixture.h"
#include "e2e/standin.h"

namespace {

#ifdef _WIN32
const char kExe[] = ".exe";
#else
const char kExe[] = "";
#endif

class Faults : public ProgramFolder {
 protected:
  std::string Job(const std::string& key, const std::string& program, const std::string& label) {
    return key + "=" + program + ";DESIGNER /F" + label + " /NAdmin /DumpIB;" + folder_ + ";o_;N\r\n";
  }
  std::vector<std::string> Log() const {
    std::vector<std::string> logs = LogFiles();
    EXPECT_EQ(logs.size(), 1u);
    return logs.size() == 1 ? LogLines(harness::ReadBytes(Path(logs[0]))) : std::vector<std::string>();
  }
};

// A job whose program fails in any way is passed over; the next job runs and the run ends.
TEST_F(Faults, FailingProgramsDoNotStopTheRun) {
  const std::string good = Bin("bin8", "1cv8");
  InstallStandIn(good);
  InstallStandIn(Bin("crash", "1cv8"), "crash=1\n");
  InstallStandIn(Bin("fail", "1cv8"), "exit=3\n");
  harness::MakeFolder(folder_ + "text");
  harness::WriteBytes(Bin("text", "1cv8"), "this is no program\r\n");  // not executable
  WriteIni("[Logs]\r\nLog=Y\r\n[Params]\r\n" + Job("1", Bin("missing", "1cv8"), "A") +
           Job("2", Bin("text", "1cv8"), "B") + Job("3", Bin("crash", "1cv8"), "C") +
           Job("4", Bin("fail", "1cv8"), "D") + Job("5", good, "E"));
  EXPECT_EQ(RunToEnd(), 0);
  EXPECT_EQ(StandInRuns(Bin("crash", "1cv8")).size(), 1u);
  EXPECT_EQ(StandInRuns(Bin("fail", "1cv8")).size(), 1u);
  EXPECT_EQ(StandInRuns(good).size(), 1u);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 6u);
  std::string when;
  const char* labels[] = {"A", "B", "C", "D", "E"};
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(SplitStamped(log[i], logtext::kUnloadStart + labels[i] + " /NAdmin", when)) << log[i];
  EXPECT_TRUE(SplitStamped(log[5], logtext::kUnloadEnd, when));
}

// The parameter file cannot be written: the run breaks off with the error box before that
// job's program starts, keeping the log lines already written.
TEST_F(Faults, ParameterFileThatCannotBeWrittenBreaksOffTheRunAndKeepsTheLog) {
  harness::MakeFolder(Path("Dovrek.prm"));
  const std::string p7 = Bin("bin77", "1cv7"), p8 = Bin("bin8", "1cv8");
  InstallStandIn(p7);
  InstallStandIn(p8);
  WriteIni("[Logs]\r\nLog=Y\r\n[Params]\r\n" + Job("1", p8, "A") + "2=" + p7 +
           ";CONFIG /DC:\\B /NAdmin;" + folder_ + ";o_;N\r\n" + Job("3", p8, "C"));
  auto p = Start();
  EXPECT_EQ(p->WaitErrorBox(30000), "Dovrek\nFile access denied.");
  p->DismissErrorBox();
  harness::SleepMs(300);
  EXPECT_TRUE(p->WindowUp());
  EXPECT_TRUE(StandInRuns(p7).empty());
  EXPECT_EQ(StandInRuns(p8).size(), 1u) << "only the job before the failure ran";

  // Every line written before the failure is in the file, although the log was never closed.
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 2u);
  std::string when;
  EXPECT_TRUE(SplitStamped(log[0], logtext::kUnloadStart + "A /NAdmin", when)) << log[0];
  EXPECT_TRUE(SplitStamped(log[1], logtext::kUnloadStart + "C:\\B", when)) << log[1];

  p->CloseWindow();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(15000, code));
  EXPECT_EQ(code, 0);
}

TEST_F(Faults, SecondCopyDuringALongJobEndsAtOnce) {
  const std::string p8 = Bin("bin8", "1cv8"), release = Path("release");
  InstallStandIn(p8, "wait=" + release + "\n");
  WriteIni("[Params]\r\n" + Job("1", p8, "A"));
  auto first = Start();
  ASSERT_TRUE(harness::WaitFor(30000, [&] { return StandInRuns(p8).size() == 1; }));

  std::string other = harness::MakeTempFolder();
  harness::CopyFileTo(harness::DovrekExe(), other + ExeName());
  const std::string q8 = other + "1cv8" + kExe;
  InstallStandIn(q8);
  harness::WriteSettings(other + "Dovrek.ini", "[Logs]\r\nLog=Y\r\n[Params]\r\n1=" + q8 +
                                                ";DESIGNER /DumpIB;" + other + ";o_;N\r\n");
  auto second = harness::Start(other + ExeName());
  int code = -1;
  EXPECT_TRUE(second->WaitExit(15000, code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(StandInRuns(q8).empty()) << "the second copy must not run its jobs";
  harness::RemoveTree(other);

  harness::WriteBytes(release, "");
  EXPECT_TRUE(first->WaitExit(30000, code)) << "the first copy finishes its run";
  EXPECT_EQ(code, 0);
}

// More job keys than fit the first buffer for key names: none is dropped or cut.
TEST_F(Faults, ThousandsOfJobsAreAllRun) {
  const int kJobs = 1200;  // about 21 KB of key names
  std::string ini = "[Logs]\r\nLog=Y\r\n[Params]\r\n";
  for (int i = 0; i < kJobs; ++i)
    ini += "job_number_" + std::to_string(100000 + i) + "=" + Bin("missing", "1cv8") +
           ";DESIGNER /FJ" + std::to_string(i) + " /DumpIB;" + folder_ + ";o_;N\r\n";
  WriteIni(ini);
  auto p = Start();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(240000, code));
  EXPECT_EQ(code, 0);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kJobs) + 1);
  std::string when;
  EXPECT_TRUE(SplitStamped(log[0], logtext::kUnloadStart + "J0", when)) << log[0];
  EXPECT_TRUE(SplitStamped(log[kJobs - 1], logtext::kUnloadStart + "J" + std::to_string(kJobs - 1), when))
      << log[kJobs - 1];
}

// A program folder, infobase and output paths in Cyrillic (Windows-1251 bytes, as the settings
// file holds them) reach the log, the parameter file and the started program unchanged.
TEST_F(Faults, CyrillicFolderNamesPassThroughUnchanged) {
  const std::string archive = "\xC0\xF0\xF5\xE8\xE2";  // "Архив"
  const std::string bases = "\xC1\xE0\xE7\xFB";        // "Базы"
  const std::string dir = folder_ + archive + harness::Sep();
  harness::MakeFolder(dir.substr(0, dir.size() - 1));
  harness::CopyFileTo(harness::DovrekExe(), dir + ExeName());
  const std::string p7 = dir + bases + harness::Sep() + "1cv7s" + kExe;
  InstallStandIn(p7);
  const std::string out = "D:\\" + archive + "\\" + bases + "_";
  harness::WriteSettings(dir + "Dovrek.ini", "[Logs]\r\nLog=Y\r\n[Params]\r\n1=" + p7 +
                                              ";CONFIG /DC:\\" + bases + " /NAdmin;" + dir + bases +
                                              ";" + out + ";N\r\n");
  auto p = harness::Start(dir + ExeName());
  int code = -1;
  ASSERT_TRUE(p->WaitExit(30000, code));
  EXPECT_EQ(code, 0);

  std::vector<StandInRun> runs = StandInRuns(p7);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].args.size(), 4u);
  EXPECT_EQ(runs[0].args[1], "/DC:\\" + bases);
  EXPECT_EQ(runs[0].args[3], "/@" + dir + "Dovrek.prm");
  EXPECT_EQ(runs[0].cwd, dir + bases);
  EXPECT_NE(runs[0].prm.find("UnloadToFile=\"" + out), std::string::npos) << runs[0].prm;

  std::vector<std::string> logs;
  for (const std::string& n : harness::ListFolder(dir))
    if (n.compare(0, 3, "Log") == 0) logs.push_back(n);
  ASSERT_EQ(logs.size(), 1u);
  std::vector<std::string> log = LogLines(harness::ReadBytes(dir + logs[0]));
  ASSERT_EQ(log.size(), 2u);
  std::string when;
  EXPECT_TRUE(SplitStamped(log[0], logtext::kUnloadStart + "C:\\" + bases, when)) << log[0];
}

#ifndef _WIN32
// A program folder its user may not write: the log, or the 7.7 parameter file, cannot be
// created; the error box says so and nothing of the run goes on.
TEST_F(Faults, ProgramFolderNotWritable) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root to run the program as another user";
  const std::string p7 = Bin("bin77", "1cv7");
  InstallStandIn(p7);
  chmod(folder_.c_str(), 0755);
  chmod((folder_ + "bin77").c_str(), 0777);  // the stand-in's record goes there
  harness::StartOptions nobody;
  nobody.unprivileged = true;
  const std::string job = "1=" + p7 + ";CONFIG /DC:\\B /NAdmin;" + folder_ + ";o_;N\r\n";
  for (const char* log : {"Y", "N"}) {
    SCOPED_TRACE(log);
    chmod(folder_.c_str(), 0755);
    WriteIni(std::string("[Logs]\r\nLog=") + log + "\r\n[Params]\r\n" + job);
    chmod(Path("Dovrek.ini").c_str(), 0644);
    chmod(folder_.c_str(), 0555);
    auto p = harness::Start(exe_, nobody);
    EXPECT_EQ(p->WaitErrorBox(30000), "Dovrek\nFile access denied.");
    EXPECT_TRUE(p->WindowUp());
    p->CloseWindow();
    int code = -1;
    ASSERT_TRUE(p->WaitExit(15000, code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(StandInRuns(p7).empty()) << "no job runs once the run has broken off";
    EXPECT_TRUE(LogFiles().empty());
    EXPECT_FALSE(harness::FileExists(Path("Dovrek.prm")));
  }
  chmod(folder_.c_str(), 0755);
}

// The log's disk fills up mid-run: the error box says so, and every line written before it is
// in the file, whole and in order. Needs a small file system of its own (root may mount one),
// private as a program folder should be (a tmpfs is open to everyone unless told).
TEST_F(Faults, LogDiskFullMidRunKeepsEveryLineWritten) {
  const std::string mnt = folder_ + "small";
  harness::MakeFolder(mnt);
  if (std::system(("mount -t tmpfs -o size=64m,mode=0755 tmpfs '" + mnt + "' 2>/dev/null")
                      .c_str()) != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    std::string at;
    ~Unmount() { std::system(("umount '" + at + "'").c_str()); }
  } unmount{mnt};
  const std::string dir = mnt + "/";
  // Room for the program itself (a sanitized build is large), then filled below.
  harness::CopyFileTo(harness::DovrekExe(), dir + ExeName());
  std::string ini = "[Logs]\r\nLog=Y\r\n[Params]\r\n";
  for (int i = 0; i < 400; ++i)
    ini += std::to_string(i) + "=" + dir + "none;DESIGNER /FJ" + std::to_string(i) + " /DumpIB;;o_;N\r\n";
  harness::WriteSettings(dir + "Dovrek.ini", ini);
  // Fill the rest of the disk, leaving room for a few dozen log lines.
  ASSERT_EQ(std::system(("dd if=/dev/zero of='" + dir + "fill' bs=4096 2>/dev/null; "
                         "truncate -s -8192 '" + dir + "fill'").c_str()), 0);

  auto p = harness::Start(dir + ExeName());
  EXPECT_EQ(p->WaitErrorBox(30000), "Dovrek\nDisk full.");
  p->CloseWindow();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(15000, code));
  EXPECT_EQ(code, 0);

  std::string logName;
  for (const std::string& n : harness::ListFolder(dir))
    if (n.compare(0, 3, "Log") == 0) logName = n;
  ASSERT_FALSE(logName.empty());
  std::string bytes = harness::ReadBytes(dir + logName);
  std::size_t whole = bytes.rfind("\r\n");
  ASSERT_NE(whole, std::string::npos);
  std::vector<std::string> lines = LogLines(bytes.substr(0, whole + 2));
  EXPECT_GT(lines.size(), 20u);
  EXPECT_LT(lines.size(), 400u);
  std::string when;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(SplitStamped(lines[i], logtext::kUnloadStart + "J" + std::to_string(i), when)) << lines[i];
}
#endif

}  // namespace
