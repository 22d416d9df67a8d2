// The run from start to end: settings, run log, the window staying or going, one copy only.

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

#include "e2e/fixture.h"

namespace {

using harness::FileExists;

// Starts the real program as a process in a prepared folder and judges it from outside, by its
// exit code, its window and the files it leaves. Settings and leftovers have to be in place before
// the start. Runs expected to end by themselves go through RunToEnd; the others use Start, wait
// until WindowUp, check, then CloseWindow and WaitExit. A stale Dovrek.prm serves as a marker: it
// is gone after a run that reached its end, and still there when settings were missing or the log
// could not be created.
class Run : public ProgramFolder {};

TEST_F(Run, LogOnAndNoJobsWritesOnlyTheEndLineRemovesStaleParameterFileAndCloses) {
  WriteIni("[Logs]\r\nLog=Y\r\n");
  harness::WriteBytes(Path("Dovrek.prm"), "[General]\r\nQuit=Y\r\n");

  EXPECT_EQ(RunToEnd(), 0);

  EXPECT_FALSE(FileExists(Path("Dovrek.prm")));
  std::vector<std::string> logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u) << "exactly one run log";
  std::vector<std::string> names;
  // The exact moment the program took its stamp is unknown here, so a name fitting any moment
  // between started_ and ended_ is accepted.
  for (const std::string& s : harness::ExpectedStamps(started_, ended_))
    names.push_back("Log" + s + ".log");
  EXPECT_NE(std::find(names.begin(), names.end(), logs[0]), names.end())
      << logs[0] << " is not named after the run's start under " << harness::TestLocale()
      << " (such as " << names.front() << ")";

  std::vector<std::string> lines = LogLines(harness::ReadBytes(Path(logs[0])));
  ASSERT_EQ(lines.size(), 1u);
  std::string when;
  EXPECT_TRUE(SplitStamped(lines[0], logtext::kUnloadEnd, when)) << lines[0];
}

// A section nobody reads (a typo of one that would be) is named, and changes nothing else.
TEST_F(Run, JobSectionWithoutJobsStillEndsTheRun) {
  // [Params] is empty yet still a section that is read, so the warning names [Other] alone and the
  // log holds two lines: the warning and the end.
  WriteIni("[Logs]\nLog=Y\n[Params]\n[Other]\nx=1\n");
  EXPECT_EQ(RunToEnd(), 0);
  ASSERT_EQ(LogFiles().size(), 1u);
  const std::vector<std::string> lines = LogLines(harness::ReadBytes(Path(LogFiles()[0])));
  ASSERT_EQ(lines.size(), 2u);
  // " внимание: в Dovrek.ini есть раздел, который никто не читает: [Other]"
  EXPECT_EQ(MessageOf(lines[0]),
            " \xe2\xed\xe8\xec\xe0\xed\xe8\xe5: \xe2 Dovrek.ini \xe5\xf1\xf2\xfc "
            "\xf0\xe0\xe7\xe4\xe5\xeb, \xea\xee\xf2\xee\xf0\xfb\xe9 \xed\xe8\xea\xf2\xee "
            "\xed\xe5 \xf7\xe8\xf2\xe0\xe5\xf2: [Other]");
  EXPECT_EQ(MessageOf(lines[1]), logtext::kUnloadEnd);
}

TEST_F(Run, OnlyACapitalYTurnsTheLogOn) {
  for (const char* value : {"y", "Yes", "N", "", "YY", "1"}) {
    SCOPED_TRACE(value);
    WriteIni(std::string("[Logs]\r\nLog=") + value + "\r\n");
    // Written anew for each value, because the run before has removed it.
    harness::WriteBytes(Path("Dovrek.prm"), "stale");
    EXPECT_EQ(RunToEnd(), 0);
    // The six values share one folder, so a log made by one of them would fail the later ones too.
    EXPECT_TRUE(LogFiles().empty());
    EXPECT_FALSE(FileExists(Path("Dovrek.prm"))) << "the stale parameter file goes anyway";
  }
}

// Without settings the window stays up, idle, until the user closes it.
class NoSettings : public ProgramFolder, public ::testing::WithParamInterface<bool> {};

TEST_P(NoSettings, WindowStaysIdleUntilClosed) {
  // With false there is no Dovrek.ini at all; with true the name exists but is a folder, and both
  // must behave alike.
  if (GetParam()) harness::MakeFolder(Path("Dovrek.ini"));  // a folder does not count
  harness::WriteBytes(Path("Dovrek.prm"), "stale");
  auto p = Start();
  ASSERT_TRUE(harness::WaitFor(15000, [&] { return p->WindowUp(); }));
  // That nothing happens cannot be waited for, so a run begun by mistake gets time to show itself
  // before the checks.
  harness::SleepMs(1500);
  EXPECT_TRUE(p->WindowUp()) << "the window must stay open";
  EXPECT_EQ(p->WindowText(), "");
  EXPECT_TRUE(LogFiles().empty());
  EXPECT_TRUE(FileExists(Path("Dovrek.prm"))) << "nothing is touched without settings";

  p->CloseWindow();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(15000, code));
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(MissingOrFolder, NoSettings, ::testing::Values(false, true));

TEST_F(Run, SecondCopyEndsAtOnceWithoutWindowOrLog) {
  auto first = Start();  // no settings: stays up
  ASSERT_TRUE(harness::WaitFor(15000, [&] { return first->WindowUp(); }));

  // The second copy has its own folder and a valid log setting, so a log there would betray that
  // it got as far as a run. It also shows that the check for another copy does not depend on the
  // program's path.
  std::string other = harness::MakeTempFolder();
  harness::CopyFileTo(harness::DovrekExe(), other + ExeName());
  harness::WriteSettings(other + "Dovrek.ini", "[Logs]\r\nLog=Y\r\n");
  auto second = harness::Start(other + ExeName());
  int code = -1;
  EXPECT_TRUE(second->WaitExit(15000, code)) << "the second copy must end by itself";
  EXPECT_EQ(code, 0);
  // The whole listing is compared, so any extra file fails, not just a log.
  EXPECT_EQ(harness::ListFolder(other), std::vector<std::string>({ExeName(), "Dovrek.ini"}))
      << "no log from the second copy";
  harness::RemoveTree(other);

  EXPECT_TRUE(first->WindowUp());
  first->CloseWindow();
  ASSERT_TRUE(first->WaitExit(15000, code));
  EXPECT_EQ(code, 0);
}

TEST_F(Run, LogThatCannotBeCreatedShowsTheErrorBoxAndLeavesTheWindowOpen) {
  // Folders stand where the log of any start in the next minute would go.
  std::time_t now = std::time(nullptr);
  // A file cannot be created where a folder has the same name. The start's second is not known
  // beforehand, so names for the next 60 seconds are taken; the program has to start within them.
  for (const std::string& s : harness::ExpectedStamps(now, now + 60))
    harness::MakeFolder(Path("Log" + s + ".log"));
  WriteIni("[Logs]\r\nLog=Y\r\n");
  harness::WriteBytes(Path("Dovrek.prm"), "stale");

  auto p = Start();
  std::string box = p->WaitErrorBox(20000);
  EXPECT_EQ(box, "Dovrek\nFile access denied.");
  p->DismissErrorBox();
  harness::SleepMs(500);
  EXPECT_TRUE(p->WindowUp()) << "the window stays open after the error";
  EXPECT_EQ(p->WindowText(), "");
  EXPECT_TRUE(FileExists(Path("Dovrek.prm"))) << "a broken-off run does not tidy up";

  p->CloseWindow();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(15000, code));
  EXPECT_EQ(code, 0);
}

#ifdef _WIN32
TEST_F(Run, WindowAsDesigned) {
  auto p = Start();  // no settings: the window stays for a look
  ASSERT_TRUE(harness::WaitFor(15000, [&] { return p->WindowUp(); }));
  EXPECT_EQ(p->DescribeWindow(),
            "caption=Maravel client=537x175 topmost=1 minbox=0 list=hidden memo=537x175");
  p->CloseWindow();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(15000, code));
}

// On a denser screen the window and its contents grow in proportion.
TEST_F(Run, WindowScalesWithTheScreenDensity) {
  HKEY desktop = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0,
                            KEY_READ | KEY_WRITE, nullptr, &desktop, nullptr),
            ERROR_SUCCESS);
  DWORD dpi = 144;
  ASSERT_EQ(RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dpi),
                           sizeof(dpi)),
            ERROR_SUCCESS);
  // The destructor also runs when an ASSERT below returns early, so the changed density does not
  // outlive this test. Being declared before p, it is destroyed after p.
  struct Restore {
    HKEY key;
    ~Restore() {
      RegDeleteValueA(key, "LogPixels");
      RegCloseKey(key);
    }
  } restore{desktop};

  auto p = Start();
  ASSERT_TRUE(harness::WaitFor(15000, [&] { return p->WindowUp(); }));
  // 144 dpi is 1.5 times the usual 96: 537 x 1.5 = 805.5 and 175 x 1.5 = 262.5, rounded up to 806
  // and 263.
  EXPECT_EQ(p->DescribeWindow(),
            "caption=Maravel client=806x263 topmost=1 minbox=0 list=hidden memo=806x263");
  p->CloseWindow();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(15000, code));
}

TEST_F(Run, StartedMinimisedRunsUnseen) {
  WriteIni("[Logs]\r\nLog=Y\r\n");
  harness::StartOptions o;
  o.minimized = true;
  EXPECT_EQ(RunToEnd(o), 0);
  EXPECT_EQ(LogFiles().size(), 1u);

  // Without settings it stays: neither the window nor its taskbar button is ever shown.
  harness::RemoveTree(folder_);
  // Called by hand to get a fresh folder after the old one was removed; without a Dovrek.ini in it
  // the program stays up.
  SetUp();
  auto p = Start(o);
  // WindowUp holds for a hidden window as well, which is why Visibility is asked separately below.
  ASSERT_TRUE(harness::WaitFor(15000, [&] { return p->WindowUp(); }));
  harness::SleepMs(500);
  EXPECT_EQ(p->Visibility(), "window=0 taskbar=0");
  p->CloseWindow();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(15000, code));
  EXPECT_EQ(code, 0);
}

TEST_F(Run, MinimisingLeavesOnlyTheTrayIcon) {
  auto p = Start();  // no settings: the window stays
  ASSERT_TRUE(harness::WaitFor(15000, [&] { return p->WindowUp(); }));
  // Both must be seen shown first; otherwise the wait for 0 and 0 below could be met by a window
  // that had not appeared yet.
  ASSERT_TRUE(harness::WaitFor(5000, [&] { return p->Visibility() == "window=1 taskbar=1"; }))
      << p->Visibility();
  p->MinimizeApplication();
  EXPECT_TRUE(harness::WaitFor(5000, [&] { return p->Visibility() == "window=0 taskbar=0"; }))
      << p->Visibility();
  EXPECT_TRUE(p->WindowUp()) << "minimising does not end the program";
  p->CloseWindow();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(15000, code));
  EXPECT_EQ(code, 0);
}
#endif

}  // namespace
