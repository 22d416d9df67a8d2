// The passwords guarded end to end: the warning about a settings file every user may read, and
// protected passwords that reach the 1C program's command line and nothing else.

#include <algorithm>

#include "e2e/fixture.h"
#include "e2e/protect.h"
#include "e2e/standin.h"
#include "support/json.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#endif

namespace {

// Log texts, Windows-1251 bytes.
// " внимание: Dovrek.ini могут прочитать "
const std::string kLogWarning =
    " \xe2\xed\xe8\xec\xe0\xed\xe8\xe5: Dovrek.ini \xec\xee\xe3\xf3\xf2 "
    "\xef\xf0\xee\xf7\xe8\xf2\xe0\xf2\xfc ";
// ", а в нем пароли"
const std::string kLogWarningEnd = ", \xe0 \xe2 \xed\xe5\xec \xef\xe0\xf0\xee\xeb\xe8";
// " выгрузка не начата "
const std::string kLogNotStarted =
    " \xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0 \xed\xe5 \xed\xe0\xf7\xe0\xf2\xe0 ";
// "защищенный пароль не читается этой учетной записью на этом компьютере"
const std::string kLogUnreadable =
    "\xe7\xe0\xf9\xe8\xf9\xe5\xed\xed\xfb\xe9 \xef\xe0\xf0\xee\xeb\xfc \xed\xe5 "
    "\xf7\xe8\xf2\xe0\xe5\xf2\xf1\xff \xfd\xf2\xee\xe9 \xf3\xf7\xe5\xf2\xed\xee\xe9 "
    "\xe7\xe0\xef\xe8\xf1\xfc\xfe \xed\xe0 \xfd\xf2\xee\xec \xea\xee\xec\xef\xfc\xfe\xf2\xe5\xf0\xe5";
// "в этой системе нет защиты данных Windows для защищенного пароля"
const std::string kLogNoProtection =
    "\xe2 \xfd\xf2\xee\xe9 \xf1\xe8\xf1\xf2\xe5\xec\xe5 \xed\xe5\xf2 \xe7\xe0\xf9\xe8\xf2\xfb "
    "\xe4\xe0\xed\xed\xfb\xf5 Windows \xe4\xeb\xff \xe7\xe0\xf9\xe8\xf9\xe5\xed\xed\xee\xe3\xee "
    "\xef\xe0\xf0\xee\xeb\xff";
const char kUnreadable[] = "the protected password cannot be read by this account on this computer";

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}


class Secrets : public ProgramFolder {
 protected:
  void SetUp() override {
    ProgramFolder::SetUp();
    out_ = folder_ + "out" + harness::Sep();
    harness::MakeFolder(folder_ + "out");
  }

  // A job whose stand-in is told `orders`, with `password` behind /P; its label is C:\NAME (7.7)
  // or C:\NAME /NAdmin (8.x).
  std::string Job(const std::string& name, bool v77, const std::string& password,
                  const std::string& orders = "") {
    const std::string p = Bin(name, v77 ? "1cv7" : "1cv8");
    InstallStandIn(p, orders.empty() ? "unload=" + harness::ArchivePath("sound.zip") + "\n" : orders);
    const std::string args = v77 ? "CONFIG /DC:\\" + name + " /NAdmin /P" + password
                                 : "DESIGNER /FC:\\" + name + " /NAdmin /P" + password + " /DumpIB";
    return name + "=" + p + ";" + args + ";" + folder_ + name + ";" + out_ + name + "_;N\r\n";
  }
  std::vector<StandInRun> Runs(const std::string& name, bool v77) const {
    return StandInRuns(Bin(name, v77 ? "1cv7" : "1cv8"));
  }

  std::string LogBytes() const {
    std::vector<std::string> logs = LogFiles();
    EXPECT_EQ(logs.size(), 1u);
    return logs.size() == 1 ? harness::ReadBytes(Path(logs[0])) : std::string();
  }
  static std::vector<std::string> Messages(const std::string& bytes) {
    std::vector<std::string> out;
    for (const std::string& l : LogLines(bytes)) out.push_back(MessageOf(l));
    return out;
  }
  json::Value Status() const {
    json::Value v;
    const std::string text = harness::ReadBytes(Path("LastRun.json"));
    EXPECT_TRUE(json::Parse(text, v)) << text;
    return v;
  }
  // The window as the job's stand-in saw it under Windows; natively the whole of it.
  std::string Window(harness::Process& p, const std::string& name, bool v77) const {
#ifdef _WIN32
    (void)p;
    const std::vector<StandInRun> runs = Runs(name, v77);
    return runs.empty() ? std::string() : runs.back().window;
#else
    (void)name;
    (void)v77;
    return p.WindowText();
#endif
  }

  // Who the system says may read the settings file, as the warning names it.
  std::string Everybody() const {
#ifdef _WIN32
    return "Everyone";
#else
    struct stat st;
    stat(Path("Dovrek.ini").c_str(), &st);
    const group* g = getgrgid(st.st_gid);
    return "group " + std::string(g ? g->gr_name : "?") + ", everyone";
#endif
  }

  // One run of one 8.x job, the settings file readable by all or by its owner alone.
  void RunWithSettings(bool readableByAll, bool verify) {
    WriteIni(std::string("[Logs]\r\nLog=Y\r\n") + (verify ? "[Check]\r\nVerify=Y\r\n" : "") +
             "[Params]\r\n" + Job("Trade", false, "Secret"));
    harness::SetReadableByAll(Path("Dovrek.ini"), readableByAll);
    auto p = Start();
    int code = -1;
    ASSERT_TRUE(p->WaitExit(30000, code));
    EXPECT_EQ(code, 0);

    // The run went on and unloaded as ever.
    const std::vector<StandInRun> runs = Runs("Trade", false);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(runs[0].args.begin(), runs[0].args.begin() + 5),
              std::vector<std::string>({"DESIGNER", "/FC:\\Trade", "/NAdmin", "/PSecret", "/DumpIB"}));

    const std::string text = "Dovrek.ini can be read by " + Everybody() + "; it holds passwords";
    const std::vector<std::string> window =
        WithoutDateFormatWarning(Messages(Window(*p, "Trade", false)));
    const std::vector<std::string> log = WithoutDateFormatWarning(Messages(LogBytes()));
    ASSERT_FALSE(window.empty());
    ASSERT_FALSE(log.empty());
    if (readableByAll) {
      EXPECT_EQ(window[0], " Warning: " + text);
      EXPECT_EQ(log[0], kLogWarning + Everybody() + kLogWarningEnd);
    }
    for (std::size_t i = readableByAll ? 1 : 0; i < window.size(); ++i)
      EXPECT_FALSE(Contains(window[i], "Warning")) << window[i];
    for (std::size_t i = readableByAll ? 1 : 0; i < log.size(); ++i)
      EXPECT_FALSE(Contains(log[i], "Dovrek.ini")) << log[i];
    EXPECT_EQ(window[readableByAll ? 1 : 0], " Backuping: C:\\Trade /NAdmin");

    if (!verify) {
      EXPECT_FALSE(harness::FileExists(Path("LastRun.json")));
      return;
    }
    const json::Value st = Status();
    EXPECT_EQ(st["state"].text, "finished");
    EXPECT_EQ(st["jobs"][0]["result"].text, "ok");
    std::vector<std::string> warnings;
    for (const json::Value& w : st["warnings"].items) warnings.push_back(w.text);
    warnings = WithoutDateFormatWarning(warnings);
    if (readableByAll) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], text);
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }

  std::string out_;
};

TEST_F(Secrets, ASettingsFileEveryoneMayReadIsWarnedOfAndTheRunGoesOn) { RunWithSettings(true, true); }
TEST_F(Secrets, TheWarningNeedsNoCheckSection) { RunWithSettings(true, false); }
TEST_F(Secrets, ASettingsFileOnlyItsOwnerMayReadIsNotWarnedOf) { RunWithSettings(false, true); }

#ifdef _WIN32
// Protected passwords of a 7.7 and 8.x jobs reach their programs in the clear and nothing else;
// one that does not open stops its own job alone.
TEST_F(Secrets, ProtectedPasswordsReachOnlyTheProgramsCommandLine) {
  const std::string user = SystemProtected("Sekret77", false);
  const std::string machine = SystemProtected("Sekret 8", true);
  const std::string last = SystemProtected("Sekret;last", false);
  ASSERT_FALSE(user.empty());
  ASSERT_FALSE(machine.empty());
  // Cut short, as a copy that lost a piece: still base64, no longer the blob.
  std::string damaged = SystemProtected("Sekret00", false);
  damaged.erase(damaged.size() - 12, 8);
  const std::string notBase64 = "dpapi:AQAAANCM*not-base64*";
  // And an ibcmd job, whose own password option takes a protected value as well.
  const std::string ibcmd = Bin("Ib", "ibcmd");
  InstallStandIn(ibcmd, "unload=" + harness::ArchivePath("sound.zip") + "\n");
  const std::string ibPassword = SystemProtected("SekretIb", false);
  WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Params]\r\n" + Job("Buh", true, user) +
           Job("Trade", false, "\"" + machine + "\"") + Job("damaged", false, damaged) +
           Job("wrong", false, notBase64) + Job("Zup", false, last) + "Ib=" + ibcmd +
           ";infobase dump --db-path=C:\\Ib --user=Admin --password=" + ibPassword + ";" +
           folder_ + "Ib;" + out_ + "Ib_;N\r\n");
  auto p = Start();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(60000, code));
  EXPECT_EQ(code, 2) << "the two jobs not started count as failed";

  const std::vector<StandInRun> buh = Runs("Buh", true), trade = Runs("Trade", false),
                                zup = Runs("Zup", false);
  ASSERT_EQ(buh.size(), 1u);
  ASSERT_EQ(trade.size(), 1u);
  ASSERT_EQ(zup.size(), 1u);
  EXPECT_TRUE(Runs("damaged", false).empty());
  EXPECT_TRUE(Runs("wrong", false).empty());
  EXPECT_EQ(buh[0].args.at(3), "/PSekret77");
  EXPECT_TRUE(Contains(buh[0].cmdline, " /PSekret77 /@\"")) << buh[0].cmdline;
  EXPECT_EQ(trade[0].args.at(3), "/PSekret 8");
  EXPECT_TRUE(Contains(trade[0].cmdline, " /P\"Sekret 8\" /DumpIB ")) << trade[0].cmdline;
  EXPECT_EQ(zup[0].args.at(3), "/PSekret;last");
  const std::vector<StandInRun> ib = StandInRuns(ibcmd);
  ASSERT_EQ(ib.size(), 1u);
  EXPECT_EQ(ib[0].args.at(4), "--password=SekretIb");

  // Nothing the user or a monitor reads holds a password or a protected value.
  const std::string window = zup[0].window, log = LogBytes(),
                    status = harness::ReadBytes(Path("LastRun.json"));
  ASSERT_TRUE(buh[0].hasPrm);
  for (const std::string* text : {&window, &log, &status, &buh[0].prm}) {
    for (const char* plain : {"Sekret", "dpapi:", "AQAAANCM"})
      EXPECT_FALSE(Contains(*text, plain)) << plain << " in " << *text;
    for (const std::string& value : {user, machine, last, damaged, ibPassword})
      EXPECT_FALSE(Contains(*text, value.substr(6, 40))) << *text;
  }

  const std::vector<std::string> shown = Messages(window);
  for (const char* name : {"damaged", "wrong"}) {
    const std::string label = std::string("C:\\") + name + " /NAdmin";
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        " Not started: " + label + " (" + kUnreadable + ")"),
              shown.end()) << name;
    const std::vector<std::string> logged = Messages(log);
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        kLogNotStarted + label + " (" + kLogUnreadable + ")"),
              logged.end()) << name;
  }
  const json::Value st = Status();
  ASSERT_EQ(st["jobs"].items.size(), 6u);
  const char* results[] = {"ok", "ok", "nostart", "nostart", "ok", "ok"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(st["jobs"][i]["result"].text, results[i]) << i;
  EXPECT_EQ(st["jobs"][2]["detail"].text, kUnreadable);
}

// A protected password holding blanks, quotes or backslashes (at its end, too) reaches each kind
// of program as one argument holding exactly it, and the arguments after it stay as they were.
TEST_F(Secrets, APasswordWithBlanksQuotesOrBackslashesIsExactlyOneArgument) {
  const std::string passwords[] = {"two words\\", "say \"hi\" now", "q\\\"x", "\""};
  std::string ini = "[Params]\r\n";
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i), value = SystemProtected(passwords[i], false);
    ASSERT_FALSE(value.empty());
    ini += Job("B" + n, true, value) + Job("T" + n, false, "\"" + value + "\"");
    const std::string ib = Bin("I" + n, "ibcmd");
    InstallStandIn(ib, "unload=" + harness::ArchivePath("sound.zip") + "\n");
    ini += "I" + n + "=" + ib + ";infobase dump --db-path=C:\\I" + n + " --password " + value +
           ";" + folder_ + "I" + n + ";" + out_ + "I" + n + "_;N\r\n";
  }
  WriteIni(ini);
  EXPECT_EQ(RunToEnd(), 0);
  using Args = std::vector<std::string>;
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(passwords[i]);
    const std::string n = std::to_string(i);
    const std::vector<StandInRun> v77 = Runs("B" + n, true), v8 = Runs("T" + n, false),
                                  ib = StandInRuns(Bin("I" + n, "ibcmd"));
    ASSERT_EQ(v77.size(), 1u);
    ASSERT_EQ(v8.size(), 1u);
    ASSERT_EQ(ib.size(), 1u);
    ASSERT_EQ(v77[0].args.size(), 5u) << v77[0].cmdline;
    EXPECT_EQ(Args(v77[0].args.begin(), v77[0].args.begin() + 4),
              (Args{"CONFIG", "/DC:\\B" + n, "/NAdmin", "/P" + passwords[i]}));
    EXPECT_EQ(v77[0].args[4], "/@" + folder_ + "Dovrek.prm");
    ASSERT_EQ(v8[0].args.size(), 6u) << v8[0].cmdline;
    EXPECT_EQ(Args(v8[0].args.begin(), v8[0].args.begin() + 5),
              (Args{"DESIGNER", "/FC:\\T" + n, "/NAdmin", "/P" + passwords[i], "/DumpIB"}));
    EXPECT_EQ(v8[0].args[5].rfind(out_ + "T" + n + "_", 0), 0u) << v8[0].args[5];
    ASSERT_EQ(ib[0].args.size(), 6u) << ib[0].cmdline;
    EXPECT_EQ(Args(ib[0].args.begin(), ib[0].args.begin() + 5),
              (Args{"infobase", "dump", "--db-path=C:\\I" + n, "--password", passwords[i]}));
    EXPECT_EQ(ib[0].args[5].rfind(out_ + "I" + n + "_", 0), 0u) << ib[0].args[5];
  }
}
#else
// Here there is no such protection: a job with a protected password is not started, and says
// why; the others run.
TEST_F(Secrets, AProtectedPasswordIsRefusedWhereThereIsNoProtection) {
  WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Params]\r\n" +
           Job("Buh", true, "dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+s=") + Job("Trade", false, "Secret"));
  auto p = Start();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(30000, code));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Runs("Buh", true).empty());
  ASSERT_EQ(Runs("Trade", false).size(), 1u);
  const std::string reason =
      "this system has no Windows data protection to read the protected password";
  const std::vector<std::string> window = Messages(p->WindowText()), log = Messages(LogBytes());
  ASSERT_GE(window.size(), 2u);
  EXPECT_EQ(window[0], " Not started: C:\\Buh (" + reason + ")");
  EXPECT_EQ(window[1], " FAILED (nostart): C:\\Buh, " + reason);
  EXPECT_EQ(log.at(0), kLogNotStarted + "C:\\Buh (" + kLogNoProtection + ")");
  EXPECT_FALSE(Contains(p->WindowText() + LogBytes() + harness::ReadBytes(Path("LastRun.json")),
                        "AQAAANCM"));
  const json::Value st = Status();
  EXPECT_EQ(st["jobs"][0]["result"].text, "nostart");
  EXPECT_EQ(st["jobs"][0]["detail"].text, reason);
  EXPECT_EQ(st["jobs"][1]["result"].text, "ok");
}
#endif

// The program that makes protected values: what it prints is read back by Dovrek into the
// password the 1C program gets.
TEST_F(Secrets, TheMakerOfProtectedValuesRoundTrips) {
  std::string exe = harness::DovrekExe();
  exe = exe.substr(0, exe.find_last_of("/\\") + 1) + "DovrekProtect";
#ifdef _WIN32
  exe += ".exe";
#endif
  std::string out, err;
  EXPECT_EQ(harness::RunConsole(exe, {}, "", out, err), 1);
  EXPECT_TRUE(Contains(err, "Usage: DovrekProtect /user | /machine")) << err;
  EXPECT_EQ(harness::RunConsole(exe, {"/user"}, "Pa55;w0rd\r\nPa55;word\r\n", out, err), 2);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(Contains(err, "differ")) << err;
#ifdef _WIN32
  std::string values[2];
  const char* scopes[2] = {"/user", "/MACHINE"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(harness::RunConsole(exe, {scopes[i]}, "Pa55;w0rd\r\nPa55;w0rd\r\n", out, err), 0) << err;
    EXPECT_FALSE(Contains(out + err, "Pa55")) << "the secret is never shown";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    ASSERT_EQ(out.compare(0, 6, "dpapi:"), 0) << out;
    EXPECT_EQ(out.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 6),
              std::string::npos) << out;
    values[i] = out;
  }
  EXPECT_NE(values[0], values[1]);
  WriteIni("[Params]\r\n" + Job("Buh", true, values[0]) + Job("Trade", false, values[1]));
  EXPECT_EQ(RunToEnd(), 0);
  ASSERT_EQ(Runs("Buh", true).size(), 1u);
  ASSERT_EQ(Runs("Trade", false).size(), 1u);
  EXPECT_EQ(Runs("Buh", true)[0].args.at(3), "/PPa55;w0rd");
  EXPECT_EQ(Runs("Trade", false)[0].args.at(3), "/PPa55;w0rd");
#else
  EXPECT_EQ(harness::RunConsole(exe, {"/user"}, "Pa55;w0rd\nPa55;w0rd\n", out, err), 3);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(Contains(err, "no Windows data protection")) << err;
#endif
}

}  // namespace
