// A run where nobody can answer a box (a window station nobody sees, as a task run "whether the
// user is logged on or not" has): it ends with its exit code instead of waiting for a click.
// An interactive run keeps its box and its idle window (the Run tests).

#include <ctime>

#include "e2e/fixture.h"
#include "e2e/standin.h"
#include "support/json.h"

namespace {

class Unattended : public ProgramFolder {
 protected:
  void SetUp() override {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX has no window stations";
#endif
    ProgramFolder::SetUp();
  }
  harness::StartOptions Unseen() const {
    harness::StartOptions o;
    o.unseenStation = true;
    return o;
  }
};

TEST_F(Unattended, ABrokenRunEndsWithItsExitCodeAndNoBox) {
  // Folders stand where the log of any start in the next minute would go.
  std::time_t now = std::time(nullptr);
  for (const std::string& s : harness::ExpectedStamps(now, now + 60))
    harness::MakeFolder(Path("Log" + s + ".log"));
  WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n");
  EXPECT_EQ(RunToEnd(Unseen()), 255);
  json::Value st;
  ASSERT_TRUE(json::Parse(harness::ReadBytes(Path("LastRun.json")), st));
  EXPECT_EQ(st["state"].text, "broken");
  EXPECT_EQ(st["error"].text, "File access denied.");
}

TEST_F(Unattended, WithoutSettingsItEndsAtOnceWith254) {
  EXPECT_EQ(RunToEnd(Unseen()), 254);
  EXPECT_TRUE(LogFiles().empty());
}

// The scheduler stops a task with WM_CLOSE to its windows (its hard end comes minutes later, or
// never): in a run nobody sees, the job's program is ended before Dovrek exits, inside the
// scheduler's job or not, whether it lets the program leave it or not. Where someone sees the
// run, closing the window leaves the program to finish by itself, as always.
TEST_F(Unattended, TheSchedulersStopEndsTheJobsProgram) {
  struct Case {
    const char* what;
    bool unseen;
    harness::StartOptions::Job job;
    bool ended;
  } cases[] = {
      {"unseen, no outer job", true, harness::StartOptions::Job::None, true},
      {"unseen, a job that lets go", true, harness::StartOptions::Job::LetsGo, true},
      {"unseen, a job that holds", true, harness::StartOptions::Job::Holds, true},
      {"seen", false, harness::StartOptions::Job::None, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = "base" + std::to_string(++n);
    const std::string program = Bin(base, "1cv8");
    const std::string release = Path(base + ".go");
    InstallStandIn(program, "wait=" + release + "\n");
    harness::MakeFolder(Path("out"));
    WriteIni("[Check]\r\nVerify=Y\r\n[Params]\r\n1=" + program + ";DESIGNER /F" + folder_ + base +
             " /DumpIB;" + folder_ + base + ";" + folder_ + "out" + harness::Sep() + base + "_;N\r\n");
    harness::StartOptions o = c.unseen ? Unseen() : harness::StartOptions();
    o.job = c.job;
    auto p = Start(o);
    ASSERT_TRUE(harness::WaitFor(15000, [&] { return !StandInRuns(program).empty(); }))
        << "the job did not start";
    harness::SleepMs(500);
    p->CloseWindow();
    int code = 0;
    ASSERT_TRUE(p->WaitExit(15000, code)) << "the stop did not end the run";
    // Released now: a program still running ends by itself and says so.
    harness::WriteBytes(release, "");
    harness::SleepMs(1500);
    const std::vector<StandInRun> runs = StandInRuns(program);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ended == 0, c.ended) << "ended by itself at " << runs[0].ended;
  }
}

}  // namespace
