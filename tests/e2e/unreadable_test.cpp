// A Dovrek.ini that is there but cannot be read: natively one of root's, mode 0600, with the run
// as another account; under Wine one held open by a program that shares it with nobody. With
// or without [Check] the run does nothing, says so and ends with 252, never with 0.

#include <string>
#include <vector>

#include "e2e/fixture.h"
#include "e2e/standin.h"
#include "support/json.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

class UnreadableSettings : public ProgramFolder {
 protected:
  void SetUp() override {
    ProgramFolder::SetUp();
#ifndef _WIN32
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "needs root to run the program as another user";
#endif
    p8_ = Bin("b8", "1cv8");
    InstallStandIn(p8_, "unload=" + harness::ArchivePath("sound.zip") + "\n");
    WriteIni("[Logs]\r\nLog=Y\r\n[Params]\r\nBuh=" + p8_ + ";DESIGNER /FC:\\Buh /NAdmin /DumpIB;" +
             folder_ + "b8;" + folder_ + "Buh_;N\r\n");
    // Last night's status, which must not stand for tonight.
    harness::WriteBytes(Path("LastRun.json"), "{\"state\": \"finished\"}\n");
  }

  void ExpectNothingRanAndTheStatusSaysWhy(const std::string& text) {
    EXPECT_TRUE(StandInRuns(p8_).empty());
    EXPECT_TRUE(LogFiles().empty());
    json::Value st;
    ASSERT_TRUE(json::Parse(harness::ReadBytes(Path("LastRun.json")), st));
    EXPECT_EQ(st["state"].text, "broken");
    EXPECT_EQ(st["error"].text, text);
  }

  std::string p8_;
};

#ifndef _WIN32
TEST_F(UnreadableSettings, AnotherAccountsFileEndsWith252AndSaysWhy) {
  chmod(folder_.c_str(), 0777);  // the status may be written
  chmod((folder_ + "b8").c_str(), 0777);
  const std::string text =
      "Dovrek.ini cannot be read: " + Path("Dovrek.ini") + " (system error 5: access denied)";
  harness::StartOptions nobody;
  nobody.unprivileged = true;
  auto p = Start(nobody);
  int code = -1;
  ASSERT_TRUE(p->WaitExit(30000, code));
  EXPECT_EQ(code, 252);
  std::vector<std::string> window;
  for (const std::string& l : LogLines(p->WindowText())) window.push_back(MessageOf(l));
  EXPECT_EQ(window, std::vector<std::string>({" Not run: " + text}));
  EXPECT_EQ(p->WaitErrorBox(0), "Dovrek\n" + text);
  ExpectNothingRanAndTheStatusSaysWhy(text);
  chmod(folder_.c_str(), 0700);
}
#else
TEST_F(UnreadableSettings, AFileHeldWithoutSharingEndsWith252AndSaysWhy) {
  HANDLE held = CreateFileA(Path("Dovrek.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string text = "Dovrek.ini cannot be read: " + Path("Dovrek.ini") +
                           " (system error 32: another program holds it open and shares it with "
                           "nobody)";
  // Where nobody can see a box: at once, with its event whatever [Notify] would say.
  harness::EventCapture capture;
  std::string why;
  harness::StartOptions unseen;
  unseen.unseenStation = true;
  if (capture.Available(why)) unseen.events = &capture;
  EXPECT_EQ(RunToEnd(unseen), 252);
  ExpectNothingRanAndTheStatusSaysWhy(text);
  if (unseen.events) {
    const std::vector<harness::LoggedEvent> events = capture.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "error");
    EXPECT_EQ(events[0].id, 1005u);
    EXPECT_EQ(events[0].text, text);
  }
  // Where someone can: after the box that names the file and the error.
  auto p = Start();
  EXPECT_EQ(p->WaitErrorBox(30000), "Dovrek\n" + text);
  p->DismissErrorBox();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(30000, code));
  EXPECT_EQ(code, 252);
  ExpectNothingRanAndTheStatusSaysWhy(text);
  CloseHandle(held);
}
#endif

}  // namespace
