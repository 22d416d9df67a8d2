// The Linux package's own build (Dovrek_linux): 7.7 jobs are not started and Kill7 does nothing,
// each with its line; every other job runs as in the build the other tests use.

#ifndef _WIN32


#include "e2e/fixture.h"
#include "e2e/standin.h"
#include "e2e/utf8.h"
#include "support/json.h"

namespace {

// " выгрузка 7.7 возможна только в Windows"
const std::string kLog77 =
    "\xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0 7.7 \xe2\xee\xe7\xec\xee\xe6\xed\xe0 "
    "\xf2\xee\xeb\xfc\xea\xee \xe2 Windows";
// " настройка действует только в Windows: [Kill1CProc] Kill7=Y"
const std::string kLogKill7 =
    " \xed\xe0\xf1\xf2\xf0\xee\xe9\xea\xe0 \xe4\xe5\xe9\xf1\xf2\xe2\xf3\xe5\xf2 "
    "\xf2\xee\xeb\xfc\xea\xee \xe2 Windows: [Kill1CProc] Kill7=Y";
// " выгрузка не начата "
const std::string kLogNotStarted =
    "\x20\xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0\x20\xed\xe5\x20\xed\xe0\xf7\xe0\xf2\xe0\x20";

class LinuxProduct : public ProgramFolder {
 protected:
  void SetUp() override {
    ProgramFolder::SetUp();
    harness::PlaceProgram(harness::ToolPath("Dovrek_linux"), exe_);
  }
};

TEST_F(LinuxProduct, Refuses77JobsAndKill7WithALineAndRunsTheRest) {
  // A 1C 7.7 program under Wine would be named so: Kill7 must leave it running.
  const std::string running = Bin("wine", "1cv7s.exe"), release = Path("release");
  InstallStandIn(running, "wait=" + release + "\n");
  auto other = harness::Start(running);
  ASSERT_TRUE(harness::WaitFor(10000, [&] { return StandInRuns(running).size() == 1; }));

  const std::string p7 = Bin("bin77", "1cv7s"), p8 = Bin("bin8", "ibcmd");
  InstallStandIn(p7);
  InstallStandIn(p8, "unload=" + harness::ArchivePath("sound.zip") + "\n");
  WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Kill1CProc]\r\nKill7=Y\r\n[Params]\r\n"
           "Buh=" + p7 + ";CONFIG /DC:\\Bases\\Buh /NAdmin /PSecret;" + Path("bin77") + ";" +
           Path("Buh_") + ";Y\r\n"
           "Trade=" + p8 + ";infobase dump --db-path=/var/1c/trade;" + Path("bin8") + ";" +
           Path("Trade_") + ";N\r\n");
  auto p = Start();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(30000, code));
  EXPECT_EQ(code, 1) << "the 7.7 job counts as failed";

  EXPECT_TRUE(StandInRuns(p7).empty()) << "the 7.7 program must not be started";
  EXPECT_EQ(StandInRuns(p8).size(), 1u);
  EXPECT_FALSE(harness::FileExists(Path("Dovrek.prm")));
  EXPECT_TRUE(other->Running()) << "Kill7 ended a process on Linux";
  harness::WriteBytes(release, "");
  int ignored = 0;
  EXPECT_TRUE(other->WaitExit(10000, ignored));

  std::vector<std::string> window;
  for (const std::string& l : LogLines(p->WindowText())) window.push_back(MessageOf(l));
  const std::string size =
      std::to_string(harness::ReadBytes(harness::ArchivePath("sound.zip")).size());
  EXPECT_EQ(window, std::vector<std::string>(
                        {" Setting ignored: [Kill1CProc] Kill7=Y works only on Windows",
                         " Not started: C:\\Bases\\Buh (7.7 jobs run only on Windows)",
                         " FAILED (nostart): C:\\Bases\\Buh, 7.7 jobs run only on Windows",
                         " Backuping: /var/1c/trade",
                         " Unloaded: /var/1c/trade, " + size + " bytes",
                         " 1 unload ok (" + std::to_string(std::stoul(size) / 1024) +
                             " kB), 0 old unloads deleted, 1 failed"}));

  std::vector<std::string> logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  std::vector<std::string> log;
  for (const std::string& l : LogLines(harness::ReadBytes(Path(logs[0]))))
    log.push_back(MessageOf(l));
  // The Linux package's log is UTF-8, its Russian texts included.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0], Utf8Of1251(kLogKill7));
  EXPECT_EQ(log[1], Utf8Of1251(kLogNotStarted + "C:\\Bases\\Buh (" + kLog77 + ")"));
  EXPECT_EQ(log[3], Utf8Of1251(logtext::kUnloadStart) + "/var/1c/trade");
  // " выгрузок успешно: 1 (N КБ), удалено старых выгрузок: 0, ошибок: 1", in UTF-8
  EXPECT_EQ(log[5], Utf8Of1251(" \xe2\xfb\xe3\xf0\xf3\xe7\xee\xea \xf3\xf1\xef\xe5\xf8\xed\xee: 1 (" +
                               std::to_string(std::stoul(size) / 1024) +
                               " \xca\xc1), \xf3\xe4\xe0\xeb\xe5\xed\xee \xf1\xf2\xe0\xf0\xfb\xf5 "
                               "\xe2\xfb\xe3\xf0\xf3\xe7\xee\xea: 0, \xee\xf8\xe8\xe1\xee\xea: 1"));
  EXPECT_EQ(log[6], Utf8Of1251(logtext::kUnloadEnd));

  json::Value st;
  ASSERT_TRUE(json::Parse(harness::ReadBytes(Path("LastRun.json")), st));
  EXPECT_EQ(st["jobs"][0]["result"].text, "nostart");
  EXPECT_EQ(st["jobs"][0]["version"].text, "7.7");
  EXPECT_EQ(st["jobs"][0]["detail"].text, "7.7 jobs run only on Windows");
  EXPECT_EQ(st["jobs"][1]["result"].text, "ok");
}

// Nobody closes a service's window or answers its error box: the run over, the program ends,
// with the box's text on standard error (the journal) and the exit code of a broken run. A
// service without its settings file did nothing: never a success for systemd.
TEST_F(LinuxProduct, EndsByItselfAfterAnErrorBoxOrWithoutSettings) {
  auto idle = Start();
  int code = -1;
  EXPECT_TRUE(idle->WaitExit(10000, code)) << "without Dovrek.ini it waited for its window";
  EXPECT_EQ(code, 254);
  EXPECT_EQ(idle->WaitErrorBox(0),
            "Dovrek\nthere is no settings file " + Path("Dovrek.ini") + ": nothing was done");
  EXPECT_TRUE(LogFiles().empty());

  WriteIni("[Check]\r\nVerify=Y\r\n");
  harness::MakeFolder(Path("LastRun.json.tmp"));  // the status cannot be written
  auto broken = Start();
  EXPECT_TRUE(broken->WaitExit(10000, code)) << "after the error box it waited for its window";
  EXPECT_EQ(code, 255);
  EXPECT_NE(broken->WaitErrorBox(0), "");
}

}  // namespace

#endif
