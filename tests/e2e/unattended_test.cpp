// A run where nobody can answer a box (a window station nobody sees, as a task run "whether the
// user is logged on or not" has): it ends with its exit code instead of waiting for a click.
// An interactive run keeps its box and its idle window (the Run tests).

#include <ctime>

#include "e2e/fixture.h"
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

}  // namespace
