// The event log entry end to end: one event per run, its kind, identifier and text as the
// system received them (under Wine, as Wine reports them; natively, the syslog message), the
// broken run's event before its error box, the source registered in the registry only with
// EventLog=Y, and without it no event, no key and no new line.

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/fixture.h"
#include "e2e/standin.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const char kSourceKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Dovrek";

class Events : public ProgramFolder {
 protected:
  void SetUp() override {
    ProgramFolder::SetUp();
    std::string why;
    if (!capture_.Available(why)) GTEST_SKIP() << why;
    out_ = folder_ + "out" + harness::Sep();
    harness::MakeFolder(folder_ + "out");
    DeleteSourceKey();
  }
  void TearDown() override {
    DeleteSourceKey();
    ProgramFolder::TearDown();
  }

  // An 8.x job; its label is C:\NAME /NAdmin.
  std::string Job8(const std::string& key, const std::string& name, const std::string& orders) {
    const std::string p = Bin(key, "1cv8");
    InstallStandIn(p, orders);
    return key + "=" + p + ";DESIGNER /FC:\\" + name + " /NAdmin /PSecret /DumpIB;" + folder_ +
           key + ";" + out_ + key + "_;N\r\n";
  }
  std::string Job77(const std::string& key, const std::string& orders) {
    const std::string p = Bin(key, "1cv7");
    InstallStandIn(p, orders);
    return key + "=" + p + ";CONFIG /DC:\\" + key + " /NAdmin;" + folder_ + key + ";" + out_ +
           key + "_;N\r\n";
  }
  static std::string Good() { return "unload=" + harness::ArchivePath("sound.zip") + "\n"; }

  harness::StartOptions Caught() const {
    harness::StartOptions o;
    o.events = &capture_;
    return o;
  }

  // The registry as Wine's own reg.exe shows it ("" when the key is not there); POSIX has none.
  static std::string SourceKey() {
#ifdef _WIN32
    return RunReg("query \"" + std::string(kSourceKey) + "\"");
#else
    return std::string();
#endif
  }
  static void DeleteSourceKey() {
#ifdef _WIN32
    RunReg("delete \"" + std::string(kSourceKey) + "\" /f");
#endif
  }
#ifdef _WIN32
  static std::string RunReg(const std::string& args) {
    char tmp[MAX_PATH], out[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    GetTempFileNameA(tmp, "reg", 0, out);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE f = CreateFileA(out, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = f;
    si.hStdError = f;
    PROCESS_INFORMATION pi{};
    std::string cmd = "reg.exe " + args;
    std::string text;
    if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      WaitForSingleObject(pi.hProcess, 30000);
      DWORD code = 1;
      GetExitCodeProcess(pi.hProcess, &code);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
      CloseHandle(f);
      if (code == 0) text = harness::ReadBytes(out);
    } else {
      CloseHandle(f);
    }
    DeleteFileA(out);
    return text;
  }
#endif

  // The one event of the run; fails when there is not exactly one.
  harness::LoggedEvent TheEvent() {
    std::vector<harness::LoggedEvent> got;
    for (const harness::LoggedEvent& e : capture_.Events()) got.push_back(e);
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return harness::LoggedEvent();
    EXPECT_EQ(got[0].source, "Dovrek");
    return got[0];
  }

  // The text after the computer's name, which leads the summary.
  static std::string AfterComputer(const std::string& text) {
    const std::size_t colon = text.find(": ");
    EXPECT_NE(colon, std::string::npos) << text;
    EXPECT_GT(colon, 0u) << text;
    return colon == std::string::npos ? text : text.substr(colon);
  }

  harness::EventCapture capture_;
  std::string out_;
};

// A run whose jobs are all ok is an information, one with a failed job an error whose text
// names it; Cyrillic reaches the event as Cyrillic where the code page has it.
TEST_F(Events, OneEventPerRunOfItsKindWithTheFailuresInItsText) {
  const bool cyrillic = harness::TestLocale() == "ru_RU";
  // "Бух" in Windows-1251, and in UTF-8.
  const std::string name = cyrillic ? "\xc1\xf3\xf5" : "Buh";
  const std::string utf8 = cyrillic ? "\xd0\x91\xd1\x83\xd1\x85" : "Buh";
  struct Case {
    const char* what;
    std::string jobs;
    std::string kind;
    unsigned id;
    std::string summary;              // after the computer's name
    std::vector<std::string> lines;  // after the summary
  } cases[] = {
      {"all ok", Job8("a", "Trade", Good()) + Job77("b", Good()), "information", 1000,
       ": all 2 unloads ok", {}},
      {"one failed", Job8("c", name, Good() + "exit=1\n") + Job77("d", Good()), "error", 1001,
       ": 1 of 2 unloads failed: FAILED (exit) C:\\" + utf8 + " /NAdmin, exit code 1",
       {"FAILED (exit) C:\\" + utf8 + " /NAdmin, exit code 1"}},
  };
  for (const Case& c : cases) {
    WriteIni("[Check]\r\nVerify=Y\r\n[Notify]\r\nEventLog=Y\r\n[Params]\r\n" + c.jobs);
    RunToEnd(Caught());
    const harness::LoggedEvent e = TheEvent();
    EXPECT_EQ(e.kind, c.kind) << c.what;
    EXPECT_EQ(e.id, c.id) << c.what;
    std::vector<std::string> lines = LogLines(e.text + "\r\n");
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(AfterComputer(lines[0]), c.summary) << c.what;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.lines) << c.what;
  }
}

TEST_F(Events, ARunWhoseWindowIsClosedIsAWarning) {
  const std::string release = Path("release");
  WriteIni("[Check]\r\nVerify=Y\r\n[Notify]\r\nEventLog=Y\r\n[Params]\r\n" +
           Job8("a", "Trade", Good()) + Job8("b", "Waits", "wait=" + release + "\n"));
  auto p = Start(Caught());
  ASSERT_TRUE(harness::WaitFor(30000, [&] { return StandInRuns(Bin("b", "1cv8")).size() == 1; }));
  p->CloseWindow();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(15000, code));
  harness::WriteBytes(release, "");
  const harness::LoggedEvent e = TheEvent();
  EXPECT_EQ(e.kind, "warning");
  EXPECT_EQ(e.id, 1002u);
  EXPECT_NE(e.text.find("C:\\Waits /NAdmin"), std::string::npos) << e.text;
}

// At night nobody dismisses the error box: the event must already be out when it shows.
TEST_F(Events, ABrokenRunsEventIsOutBeforeItsErrorBox) {
  harness::MakeFolder(Path("Dovrek.prm"));
  for (const char* check : {"[Check]\r\nVerify=Y\r\n", ""}) {
    WriteIni(std::string(check) + "[Notify]\r\nEventLog=Y\r\n[Params]\r\n" +
             Job8("a", "Trade", Good()) + Job77("b", Good()));
    auto p = Start(Caught());
    ASSERT_EQ(p->WaitErrorBox(30000), "Dovrek\nFile access denied.") << check;
    const std::vector<harness::LoggedEvent> got = capture_.Events();
    ASSERT_EQ(got.size(), 1u) << check;
    EXPECT_EQ(got[0].kind, "error") << check;
    EXPECT_EQ(got[0].id, 1003u) << check;
    EXPECT_EQ(AfterComputer(got[0].text), ": the run broke off: File access denied.") << check;
    p->DismissErrorBox();
    p->CloseWindow();
    int code = -1;
    EXPECT_TRUE(p->WaitExit(15000, code)) << check;
  }
}

// The source is registered by the run that has EventLog=Y, and by no other; with it the run
// has no line more than without it, and without it there is no event at all.
TEST_F(Events, OnlyEventLogYRegistersTheSourceAndWritesAnEvent) {
  const std::string jobs = Job8("a", "Trade", Good());
  std::vector<std::vector<std::string>> logs;
  for (const char* notify : {"", "[Notify]\r\nEventLog=y\r\n", "[Notify]\r\nEventLog=Y\r\n"}) {
    for (const std::string& f : LogFiles()) std::remove(Path(f).c_str());
    // Runs within one second name their unloads alike: the last one goes, as a new night's
    // name would differ.
    for (const std::string& f : harness::ListFolder(out_)) std::remove((out_ + f).c_str());
    WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n" + std::string(notify) +
             "[Params]\r\n" + jobs);
    EXPECT_EQ(RunToEnd(Caught()), 0) << notify;
    std::vector<std::string> messages;
    for (const std::string& l : LogLines(harness::ReadBytes(Path(LogFiles().at(0)))))
      messages.push_back(MessageOf(l));
    logs.push_back(messages);
    // The event is with the capture once the program has ended.
    const bool on = std::string(notify).find("=Y") != std::string::npos;
    EXPECT_EQ(capture_.Events().size(), on ? 1u : 0u) << notify;
    const std::string key = SourceKey();
#ifdef _WIN32
    if (!on) {
      EXPECT_EQ(key, "") << notify;
      continue;
    }
    EXPECT_NE(key.find("EventMessageFile"), std::string::npos) << key;
    EXPECT_NE(key.find("REG_EXPAND_SZ"), std::string::npos) << key;
    EXPECT_NE(key.find(exe_), std::string::npos) << key;
    EXPECT_NE(key.find("TypesSupported"), std::string::npos) << key;
    EXPECT_NE(key.find("0x7"), std::string::npos) << key;
#else
    EXPECT_EQ(key, "");
#endif
  }
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_EQ(logs[2], logs[0]);
}

#ifdef _WIN32
// A source registered for this program is only read (a plain user's run needs no rights for
// it); one registered for a program elsewhere (Dovrek was moved) is written anew.
TEST_F(Events, ARegistrationIsWrittenOnlyWhenItNamesAnotherProgram) {
  WriteIni("[Check]\r\nVerify=Y\r\n[Notify]\r\nEventLog=Y\r\n[Params]\r\n" +
           Job8("a", "Trade", Good()));
  struct Case {
    std::string file, expectFile, expectTypes;
  } cases[] = {
      {exe_, exe_, "0x1"},
      {"C:\\Old\\Dovrek.exe", exe_, "0x7"},
  };
  for (const Case& c : cases) {
    const std::string key = "\"" + std::string(kSourceKey) + "\"";
    ASSERT_NE(RunReg("add " + key + " /v EventMessageFile /t REG_EXPAND_SZ /d \"" + c.file + "\" /f"),
              "");
    ASSERT_NE(RunReg("add " + key + " /v TypesSupported /t REG_DWORD /d 1 /f"), "");
    // Runs within one second name their unloads alike: the last one goes.
    for (const std::string& f : harness::ListFolder(out_)) std::remove((out_ + f).c_str());
    RunToEnd(Caught());
    EXPECT_EQ(TheEvent().id, 1000u);
    const std::string now = SourceKey();
    EXPECT_NE(now.find(c.expectFile), std::string::npos) << c.file << "\n" << now;
    EXPECT_NE(now.find("REG_DWORD    " + c.expectTypes), std::string::npos) << c.file << "\n" << now;
  }
}
#endif

}  // namespace
