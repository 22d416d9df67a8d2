// What another account with a way into a backup folder can do to a checked night, end to end:
// a name of tonight's unload made by someone else (a link, a file of their own, a second name
// of one) while the program runs, or links laid in advance for the coming seconds' names; and
// the warnings about what others may change, which leave the run going on.

#include <algorithm>
#include <functional>

#include "e2e/fixture.h"
#include "e2e/standin.h"
#include "support/json.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Runs `act` as the account nobody, in a process of its own; false when it failed.
bool AsNobody(const std::function<bool()>& act) {
  const passwd* p = getpwnam("nobody");
  if (!p) return false;
  const uid_t uid = p->pw_uid;
  const gid_t gid = p->pw_gid;
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(act() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string GroupOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "?";
  const group* g = getgrgid(st.st_gid);
  return g ? g->gr_name : std::to_string(st.st_gid);
}
#endif

class Guard : public ProgramFolder {
 protected:
  void SetUp() override {
    ProgramFolder::SetUp();
    out_ = folder_ + "out" + harness::Sep();
    harness::MakeFolder(folder_ + "out");
  }

  // An 8.x job Trade whose stand-in writes a sound unload, once `go` exists when `hold`.
  std::string Job(bool hold) {
    const std::string p = Bin("Trade", "1cv8");
    InstallStandIn(p, "unload=" + harness::ArchivePath("sound.zip") + "\n" +
                          (hold ? "hold=" + Path("go") + "\n" : std::string()));
    return "Trade=" + p + ";DESIGNER /FC:\\Trade /NAdmin /DumpIB;" + folder_ + "Trade;" + out_ +
           "Trade_;N\r\n";
  }
  std::vector<StandInRun> Runs() const { return StandInRuns(Bin("Trade", "1cv8")); }

  // The unload's name the running job was given, once its stand-in has started.
  std::string Target() const {
    for (int i = 0; i < 1500; ++i) {
      const std::vector<StandInRun> runs = Runs();
      if (!runs.empty()) {
        const std::vector<std::string>& a = runs[0].args;
        for (std::size_t k = 0; k + 1 < a.size(); ++k)
          if (a[k] == "/DumpIB") return a[k + 1];
      }
      harness::SleepMs(20);
    }
    return "";
  }

  json::Value Status() const {
    json::Value v;
    const std::string text = harness::ReadBytes(Path("LastRun.json"));
    EXPECT_TRUE(json::Parse(text, v)) << text;
    return v;
  }

  // One checked run of Trade; `plant` is what the other account does with the unload's name
  // while the job runs, before the program writes it. Returns the window's text.
  std::string RunWhilePlanting(const std::function<bool(const std::string& target)>& plant,
                               int& code) {
    WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Params]\r\n" + Job(true));
    auto p = Start();
    const std::string target = Target();
    EXPECT_FALSE(target.empty()) << "the job did not start";
    EXPECT_TRUE(plant(target));
    harness::WriteBytes(Path("go"), "");
    code = -1;
    EXPECT_TRUE(p->WaitExit(30000, code));
#ifdef _WIN32
    return harness::ReadBytes(Path(LogFiles().empty() ? "none" : LogFiles()[0]));
#else
    return p->WindowText();
#endif
  }

  std::string out_;
};

#ifndef _WIN32
// As root with umask 022, the backup folder open to everyone: the account nobody makes the
// name of the unload tonight's program is writing, and the night is not ok.
TEST_F(Guard, ANameMadeByAnotherAccountWhileTheJobRunsIsABadFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as nobody";
  chmod(folder_.c_str(), 0755);
  chmod(out_.c_str(), 0777);
  const std::string precious = Path("precious.txt");
  struct Case {
    const char* what;
    std::function<bool(const std::string& target)> plant;
    std::string detail;
    bool writtenThrough;  // the unload went over root's file
  };
  const std::vector<Case> cases = {
      {"a link to a file of root's",
       [&](const std::string& t) {
         return AsNobody([&] { return symlink(precious.c_str(), t.c_str()) == 0; });
       },
       "the name is a link or no plain file, not a file of its own", true},
      {"a file of its own, which gets the whole infobase",
       [&](const std::string& t) {
         return AsNobody([&] {
           const int fd = open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
           return fd >= 0 && close(fd) == 0;
         });
       },
       "the file belongs to nobody, not to the account the unload ran as", false},
      {"a second name of a file of its own",
       [&](const std::string& t) {
         return AsNobody([&] {
           const std::string mine = t + ".mine";
           const int fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
           return fd >= 0 && close(fd) == 0 && link(mine.c_str(), t.c_str()) == 0;
         });
       },
       "the file has 2 names: another name leads to it", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::WriteBytes(precious, "root's own\n");
    for (const std::string& n : harness::ListFolder(out_)) unlink((out_ + n).c_str());
    unlink(Path("go").c_str());
    unlink((Bin("Trade", "1cv8") + ".rec").c_str());
    unlink(Path("LastRun.json").c_str());

    int code = -1;
    const std::string window = RunWhilePlanting(c.plant, code);
    EXPECT_EQ(code, 1) << window;
    const json::Value st = Status();
    ASSERT_EQ(st["jobs"].items.size(), 1u);
    EXPECT_EQ(st["jobs"][0]["result"].text, "badfile");
    EXPECT_EQ(st["jobs"][0]["detail"].text, c.detail);
    EXPECT_TRUE(Contains(window, " FAILED (badfile): C:\\Trade /NAdmin, " + c.detail + "\r\n"))
        << window;
    // The folder others may change is said at every run, before the jobs.
    const std::string out = out_.substr(0, out_.size() - 1);
    EXPECT_TRUE(Contains(window, " Warning: the backup folder " + out + " can be changed by group " +
                                     GroupOf(out_) + ", everyone: an unload there can be "
                                     "replaced or written elsewhere\r\n"))
        << window;
    // What the check cannot undo it says: the link led the unload over root's file.
    EXPECT_EQ(harness::ReadBytes(precious).substr(0, 2), c.writtenThrough ? "PK" : "ro");
  }
}

// Links laid for the coming seconds' names before the run: no job is handed a name that is not
// a file of its own, and nothing is written where they lead.
TEST_F(Guard, LinksLaidInAdvanceForTheNamesStopTheJob) {
  const std::time_t now = std::time(nullptr);
  for (const std::string& stamp : harness::ExpectedStamps(now, now + 20))
    ASSERT_EQ(symlink(Path("led-" + stamp).c_str(), (out_ + "Trade_" + stamp + ".dt").c_str()), 0);
  WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Params]\r\n" + Job(false));
  auto p = Start();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(30000, code));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Runs().empty()) << "the program was started";
  for (const std::string& n : harness::ListFolder(folder_))
    EXPECT_NE(n.compare(0, 4, "led-"), 0) << n << " was written through a link";
  const json::Value st = Status();
  ASSERT_EQ(st["jobs"].items.size(), 1u);
  EXPECT_EQ(st["jobs"][0]["result"].text, "nostart");
  const std::string detail = st["jobs"][0]["detail"].text;
  const std::string said = "a link or a folder, not a file, has this name: " + out_ + "Trade_";
  EXPECT_EQ(detail.substr(0, said.size()), said);
}
#endif

// Dovrek.ini, the program folder and a backup folder everyone may change: each said at every
// run before the jobs, in the window, the log and LastRun.json, and the run goes on.
TEST_F(Guard, WhatOthersMayChangeIsSaidAndTheRunGoesOn) {
  WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Params]\r\n" + Job(false));
  harness::SetChangeableByAll(Path("Dovrek.ini"));
  harness::SetChangeableByAll(folder_);
  harness::SetChangeableByAll(out_);
  auto p = Start();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(30000, code));
  EXPECT_EQ(code, 0);
  ASSERT_EQ(Runs().size(), 1u);

  const std::string program = folder_.substr(0, folder_.size() - 1);
  const std::string out = out_.substr(0, out_.size() - 1);
#ifdef _WIN32
  const std::string all = "Everyone";
  // Modify includes reading: the passwords' warning comes first.
  const std::vector<std::string> before = {
      " Warning: Dovrek.ini can be read by Everyone; it holds passwords"};
  const std::string window = Runs().back().window;
#else
  const std::string all = "group " + GroupOf(out_) + ", everyone";
  const std::vector<std::string> before;
  const std::string window = p->WindowText();
#endif
  const std::string choose = ": whoever can, chooses what runs here";
  std::vector<std::string> said = before;
  said.push_back(" Warning: Dovrek.ini can be changed by " + all + choose);
  said.push_back(" Warning: the program folder " + program + " can be changed by " + all + choose);
  said.push_back(" Warning: the backup folder " + out + " can be changed by " + all +
                 ": an unload there can be replaced or written elsewhere");
  said.push_back(" Backuping: C:\\Trade /NAdmin");
  std::vector<std::string> lines;
  for (const std::string& l : LogLines(window)) lines.push_back(MessageOf(l));
  lines = WithoutDateFormatWarning(lines);
  lines.resize(std::min(lines.size(), said.size()));
  EXPECT_EQ(lines, said) << window;

  // The log says the same in its own words.
  // " внимание: ", " могут изменить ", ", а так выбирают, что здесь запускается",
  // "папку программы ", "папку выгрузок ", ", а так выгрузку подменяют или уводят"
  const std::string warn = " \xe2\xed\xe8\xec\xe0\xed\xe8\xe5: ";
  const std::string may = " \xec\xee\xe3\xf3\xf2 \xe8\xe7\xec\xe5\xed\xe8\xf2\xfc ";
  const std::string runs = ", \xe0 \xf2\xe0\xea \xe2\xfb\xe1\xe8\xf0\xe0\xfe\xf2, "
                           "\xf7\xf2\xee \xe7\xe4\xe5\xf1\xfc \xe7\xe0\xef\xf3\xf1\xea\xe0\xe5\xf2\xf1\xff";
  const std::string led = ", \xe0 \xf2\xe0\xea \xe2\xfb\xe3\xf0\xf3\xe7\xea\xf3 "
                          "\xef\xee\xe4\xec\xe5\xed\xff\xfe\xf2 \xe8\xeb\xe8 \xf3\xe2\xee\xe4\xff\xf2";
  const std::vector<std::string> logged = {
      warn + "Dovrek.ini" + may + all + runs,
      warn + "\xef\xe0\xef\xea\xf3 \xef\xf0\xee\xe3\xf0\xe0\xec\xec\xfb " + program + may + all + runs,
      warn + "\xef\xe0\xef\xea\xf3 \xe2\xfb\xe3\xf0\xf3\xe7\xee\xea " + out + may + all + led};
  std::vector<std::string> log;
  ASSERT_EQ(LogFiles().size(), 1u);
  for (const std::string& l : LogLines(harness::ReadBytes(Path(LogFiles()[0]))))
    log.push_back(MessageOf(l));
  log = WithoutDateFormatWarning(log);
  ASSERT_GE(log.size(), before.size() + 3);
  EXPECT_EQ(std::vector<std::string>(log.begin() + before.size(), log.begin() + before.size() + 3),
            logged);

  const json::Value st = Status();
  EXPECT_EQ(st["jobs"][0]["result"].text, "ok");
  std::vector<std::string> warnings;
  for (const json::Value& w : st["warnings"].items) warnings.push_back(w.text);
  warnings = WithoutDateFormatWarning(warnings);
  ASSERT_EQ(warnings.size(), before.size() + 3);
  EXPECT_EQ(warnings.back(), said[before.size() + 2].substr(10));
}

// The program's own files made where others may lay names (a program folder open to them, as
// the warning says): a link or a second name at the log's, the parameter file's or the status's
// temporary name is replaced, and what it leads to is never written.
TEST_F(Guard, TheRunsOwnFilesAreNeverWrittenThroughANameSomeoneElseMade) {
  const std::string p77 = Bin("Buh", "1cv7");
  InstallStandIn(p77, "unload=" + harness::ArchivePath("sound.zip") + "\n");
  WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Params]\r\nBuh=" + p77 +
           ";CONFIG /DC:\\Buh /NAdmin;" + folder_ + "Buh;" + out_ + "Buh_;N\r\n");
  const std::string precious = Path("precious.txt");
  harness::WriteBytes(precious, "root's own\n");
  std::vector<std::string> names = {"Dovrek.prm", "LastRun.json.tmp"};
  const std::time_t now = std::time(nullptr);
  for (const std::string& stamp : harness::ExpectedStamps(now, now + 20))
    names.push_back("Log" + stamp + ".log");
  for (const std::string& n : names) {
#ifdef _WIN32
    // No links here: a second name of the file.
    ASSERT_TRUE(CreateHardLinkA(Path(n).c_str(), precious.c_str(), nullptr)) << n;
#else
    ASSERT_EQ(symlink(precious.c_str(), Path(n).c_str()), 0) << n;
#endif
  }
  auto p = Start();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(30000, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(harness::ReadBytes(precious), "root's own\n");
  const std::vector<StandInRun> runs = StandInRuns(p77);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0].prm.find("[General]"), std::string::npos) << runs[0].prm;
  ASSERT_EQ(LogFiles().size(), names.size() - 2) << "the links of the other seconds stay";
  EXPECT_EQ(Status()["jobs"][0]["result"].text, "ok");
}

// A WebDAV folder in plain http past this machine, its password in the address: both warnings
// at the start of the run, nothing refused. (The job fails before any upload: nothing is sent.)
TEST_F(Guard, PlainHttpPastThisMachineIsSaidAtTheStart) {
  WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Upload]\r\n"
           "To=http://backup:pw@192.0.2.7/dav/\r\n[Params]\r\nTrade=" + Path("none") +
           ";DESIGNER /FC:\\Trade /NAdmin /DumpIB;" + folder_ + ";" + out_ + "Trade_;N\r\n");
  EXPECT_EQ(RunToEnd(), 1);
  ASSERT_EQ(LogFiles().size(), 1u);
  std::vector<std::string> log;
  for (const std::string& l : LogLines(harness::ReadBytes(Path(LogFiles()[0]))))
    log.push_back(MessageOf(l));
  log = WithoutDateFormatWarning(log);
  // " внимание: " ... " без шифрования: ..." and " передает пароль WebDAV по http: ..."
  const std::string warn = " \xe2\xed\xe8\xec\xe0\xed\xe8\xe5: [Upload] To=http://192.0.2.7/dav/";
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].substr(0, warn.size() + 4), warn + " \xe1\xe5\xe7");
  EXPECT_EQ(log[1].substr(0, warn.size() + 4), warn + " \xef\xe5\xf0");
  EXPECT_EQ(Status()["jobs"][0]["result"].text, "nostart");
}

#ifndef _WIN32
// What the run makes is its owner's alone, whatever the umask: the log, the status, the
// history, a copy and an encrypted copy. (The unloads are the 1C program's: the service's
// UMask=0077 makes those private.)
TEST_F(Guard, EveryFileTheRunMakesIsReadableByItsOwnerAlone) {
  const mode_t before = umask(022);
  const std::string copies = Path("copies"), sealed = Path("sealed");
  harness::MakeFolder(copies);
  harness::MakeFolder(sealed);
  const auto night = [&](const std::string& copy) {
    WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Keep]\r\nUnloads=2\r\n" + copy +
             "[Params]\r\n" + Job(false));
    EXPECT_EQ(RunToEnd(), 0);
    while (std::time(nullptr) <= ended_) harness::SleepMs(20);
  };
  night("[Copy]\r\nTo=" + copies + "\r\nSameDisk=Y\r\n");
  night("[Copy]\r\nTo=" + sealed + "\r\nSameDisk=Y\r\nPassword=correct horse battery\r\n");
  umask(before);
  std::vector<std::string> made = {Path("LastRun.json"), Path("Dovrek.history")};
  for (const std::string& n : LogFiles()) made.push_back(Path(n));
  for (const std::string& n : harness::ListFolder(copies)) made.push_back(copies + "/" + n);
  for (const std::string& n : harness::ListFolder(sealed)) made.push_back(sealed + "/" + n);
  ASSERT_EQ(made.size(), 6u);
  for (const std::string& f : made) {
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}
#endif

#ifdef _WIN32
// Under Windows the name's owner is not judged; a second name of the file the unload goes to,
// made while the program runs, is.
TEST_F(Guard, ASecondNameMadeWhileTheJobRunsIsABadFile) {
  int code = -1;
  const std::string window = RunWhilePlanting(
      [&](const std::string& t) {
        const std::string mine = Path("mine.dt");
        harness::WriteBytes(mine, "");
        return CreateHardLinkA(t.c_str(), mine.c_str(), nullptr) != FALSE;
      },
      code);
  EXPECT_EQ(code, 1);
  const json::Value st = Status();
  ASSERT_EQ(st["jobs"].items.size(), 1u);
  EXPECT_EQ(st["jobs"][0]["result"].text, "badfile");
  EXPECT_EQ(st["jobs"][0]["detail"].text, "the file has 2 names: another name leads to it");
}
#endif

}  // namespace
