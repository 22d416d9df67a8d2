// Jobs end to end: each entry's program started with its command line, its working folder and
// its parameter file, one after the other, with the window and log lines the user reads.

#include <algorithm>

#include "e2e/fixture.h"
#include "e2e/standin.h"

namespace {

class Jobs : public ProgramFolder {
 protected:
  // folder_ already ends in a separator, so the name is simply appended. The result has no
  // trailing one, and the same text serves as an entry's working folder and as the cwd expected
  // from its run.
  std::string Sub(const std::string& sub) const { return folder_ + sub; }

  // True when `got` is `pattern` with STAMP standing for one of the run's stamps.
  bool MatchesWithStamp(const std::string& pattern, const std::string& got) const {
    // The candidates come from started_ and ended_, so a test must set ended_ after the program
    // exits and before its first comparison.
    for (const std::string& stamp : harness::ExpectedStamps(started_, ended_)) {
      std::string want = pattern;
      // Each STAMP in one pattern gets the same candidate, so a text that mixes two stamps does
      // not match.
      for (std::size_t p; (p = want.find("STAMP")) != std::string::npos;)
        want.replace(p, 5, stamp);
      if (want == got) return true;
    }
    return false;
  }

  void ExpectArgs(const StandInRun& run, const std::vector<std::string>& want) const {
    // A failed ASSERT leaves only this helper, not the calling test. It is needed here because the
    // loop indexes run.args by the size of want.
    ASSERT_EQ(run.args.size(), want.size()) << run.cmdline;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(MatchesWithStamp(want[i], run.args[i]))
          << "argument " << i << ": " << run.args[i] << " for " << want[i];
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> logs = LogFiles();
    // No log, or more than one, gives an empty list, which the callers' size checks then report.
    if (logs.size() != 1) return {};
    return LogLines(harness::ReadBytes(Path(logs[0])));
  }

  // The labels behind " Backuping: " in window lines, checking each line's date-time text.
  static std::vector<std::string> WindowLabels(const std::string& text) {
    std::vector<std::string> labels;
    for (const std::string& line : LogLines(text)) {
      std::size_t at = line.find(" Backuping: ");
      EXPECT_NE(at, std::string::npos) << line;
      // EXPECT_NE does not stop the loop. Without this skip, npos + 12 would wrap round to 11, and
      // substr would return a wrong piece or throw on a shorter line.
      if (at == std::string::npos) continue;
      EXPECT_TRUE(harness::LooksLikeDateTimeText(line.substr(0, at))) << line;
      // 12 is the length of " Backuping: ". A line that ends right there gives an empty label,
      // which is a valid result.
      labels.push_back(line.substr(at + 12));
    }
    return labels;
  }
};

TEST_F(Jobs, WorkedExamplesRunOneAfterTheOtherWithTheirCommandsAndLines) {
  const std::string p7s = Bin("bin77", "1cv7s"), p7 = Bin("bin77", "1cv7"), p8 = Bin("bin8", "1cv8");
  InstallStandIn(p7s, "sleep=300\n");
  InstallStandIn(p7, "sleep=300\n");
  InstallStandIn(p8, "sleep=300\n");
  const std::string b7 = Sub("bin77"), b8 = Sub("bin8");
  // An entry holds program, parameters, working folder, unload prefix and a Y/N flag, split by
  // semicolons. Entries 1, 2, 3, 4 and 6 should run; the two lines starting with // are passed
  // over, and the empty entry 7 starts nothing but still gets its window and log line.
  WriteIni("[Logs]\r\nLog=Y\r\n[Params]\r\n"
           "1=" + p7s + ";CONFIG /DC:\\Base /PSecret /NAdmin;" + b7 + ";D:\\Arc\\Base_;Y\r\n"
           "//5=" + p8 + ";DESIGNER /FC:\\Skip /DumpIB;" + b8 + ";D:\\Arc\\Skip_;N\r\n"
           "2=" + p8 + ";DESIGNER /FC:\\Base8 /NAdmin /DumpIB;" + b8 + ";D:\\Arc\\B8_;N\r\n"
           "3=" + p7 + ";CONFIG /NAdmin /DC:\\Zup;" + b7 + ";D:\\Arc\\Zup_;y\r\n"
           "// comment=anything\r\n"
           "4=" + p8 + ";DESIGNER /FC:\\Trade /NAdmin /DumpIB /OutC:\\Arc\\dump.log;" + b8 +
           ";D:\\Arc\\Trade_;N\r\n"
           "6=" + p8 + ";DESIGNER /SSrv\\Trade /NAdmin /DumpIB;" + b8 + ";D:\\My Arc\\Srv_;N\r\n"
           "7=\r\n");
  auto p = Start();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(60000, code));
  ended_ = std::time(nullptr);
  EXPECT_EQ(code, 0);

  const std::string prm = folder_ + "Dovrek.prm";
  std::vector<StandInRun> r7s = StandInRuns(p7s), r7 = StandInRuns(p7), r8 = StandInRuns(p8);
  // These counts must hold before the runs are indexed below.
  ASSERT_EQ(r7s.size(), 1u);
  ASSERT_EQ(r7.size(), 1u);
  ASSERT_EQ(r8.size(), 3u) << "the commented entry must not run";

  ExpectArgs(r7s[0], {"CONFIG", "/DC:\\Base", "/PSecret", "/NAdmin", "/@" + prm});
  ExpectArgs(r8[0], {"DESIGNER", "/FC:\\Base8", "/NAdmin", "/DumpIB", "D:\\Arc\\B8_STAMP.dt"});
  ExpectArgs(r7[0], {"CONFIG", "/NAdmin", "/DC:\\Zup", "/@" + prm});
  // The unload path belongs directly behind /DumpIB, even when another parameter such as /Out
  // follows.
  ExpectArgs(r8[1], {"DESIGNER", "/FC:\\Trade", "/NAdmin", "/DumpIB", "D:\\Arc\\Trade_STAMP.dt",
                     "/OutC:\\Arc\\dump.log"});
  // The space in "My Arc" must not split the path into two arguments.
  ExpectArgs(r8[2], {"DESIGNER", "/SSrv\\Trade", "/NAdmin", "/DumpIB", "D:\\My Arc\\Srv_STAMP.dt"});
#ifdef _WIN32
  // The shell puts the program's quoted path in front of the parameters as built.
  EXPECT_TRUE(MatchesWithStamp("\"" + p8 + "\" DESIGNER /SSrv\\Trade /NAdmin /DumpIB \"D:\\My Arc\\Srv_STAMP.dt\"",
                               r8[2].cmdline)) << r8[2].cmdline;
  // Only the path behind /@ is quoted, not the whole argument.
  EXPECT_TRUE(MatchesWithStamp("\"" + p7s + "\" CONFIG /DC:\\Base /PSecret /NAdmin /@\"" + prm + "\"",
                               r7s[0].cmdline)) << r7s[0].cmdline;
#endif
  EXPECT_EQ(r7s[0].cwd, b7);
  EXPECT_EQ(r8[0].cwd, b8);

  // Each 7.7 program found its own parameter file.
  EXPECT_TRUE(r7s[0].hasPrm && MatchesWithStamp(
      "[General]\r\nQuit=Y\r\nUnloadData=Y\r\n[CheckAndRepair]\r\nReindex=Y\r\n[UnloadData]\r\n"
      "UnloadToFile=\"D:\\Arc\\Base_STAMP.zip\"\r\nIncludeUserDef=Y\r\n", r7s[0].prm)) << r7s[0].prm;
  EXPECT_TRUE(r7[0].hasPrm && MatchesWithStamp(
      "[General]\r\nQuit=Y\r\nUnloadData=Y\r\n[UnloadData]\r\n"
      "UnloadToFile=\"D:\\Arc\\Zup_STAMP.zip\"\r\nIncludeUserDef=Y\r\n", r7[0].prm)) << r7[0].prm;
  EXPECT_FALSE(harness::FileExists(prm)) << "the parameter file goes at the end";

  // Strictly one after the other, in file order.
  std::vector<StandInRun> order = {r7s[0], r8[0], r7[0], r8[1], r8[2]};
  // The order mixes the three programs as their entries stand in the ini. A start equal to the
  // previous end passes.
  for (std::size_t i = 1; i < order.size(); ++i)
    EXPECT_GE(order[i].started, order[i - 1].ended) << "job " << i << " started before its predecessor ended";

  // One label per entry 1, 2, 3, 4, 6, 7. Entry 1 stops before /PSecret, while the 8.x labels run
  // up to /DumpIB. Entry 3, with its path last, entry 6, with /S instead of /F, and the empty
  // entry 7 have none. On Windows the text was captured during entry 6, so the sixth line is not
  // there yet.
  const std::vector<std::string> labels = {"C:\\Base", "C:\\Base8 /NAdmin", "", "C:\\Trade /NAdmin", "", ""};
#ifdef _WIN32
  // What the window showed while the last program that could start was running.
  EXPECT_EQ(WindowLabels(order.back().window),
            std::vector<std::string>(labels.begin(), labels.begin() + 5));
#else
  EXPECT_EQ(WindowLabels(p->WindowText()), labels);
#endif

  std::vector<std::string> log = Log();
  // One start line for each label plus the closing line; the loop below relies on this size.
  ASSERT_EQ(log.size(), labels.size() + 1);
  std::string when;
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_TRUE(SplitStamped(log[i], logtext::kUnloadStart + labels[i], when)) << log[i];
  EXPECT_TRUE(SplitStamped(log.back(), logtext::kUnloadEnd, when)) << log.back();
  // Entry 1 carries /PSecret, so a label that ran on past the path would put the password in the
  // log.
  for (const std::string& line : log) EXPECT_EQ(line.find("Secret"), std::string::npos);
}

TEST_F(Jobs, AProgramThatCannotStartIsPassedOverSilently) {
  const std::string p8 = Bin("bin8", "1cv8");
  InstallStandIn(p8);
  WriteIni("[Params]\r\n"
           "1=" + Bin("missing", "1cv8") + ";DESIGNER /FC:\\A /NAdmin /DumpIB;" + folder_ + ";o_;N\r\n"
           "2=" + p8 + ";DESIGNER /FC:\\B /NAdmin /DumpIB;" + Sub("bin8") + ";o_;N\r\n");
  auto p = Start();
  int code = -1;
  ASSERT_TRUE(p->WaitExit(30000, code)) << "a start failure must not hold the run (error box?)";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(StandInRuns(p8).size(), 1u);
#ifdef _WIN32
  // Both labels are expected, so the entry that cannot start is still announced before the next
  // one.
  EXPECT_EQ(WindowLabels(StandInRuns(p8)[0].window),
            std::vector<std::string>({"C:\\A /NAdmin", "C:\\B /NAdmin"}));
#else
  EXPECT_EQ(WindowLabels(p->WindowText()), std::vector<std::string>({"C:\\A /NAdmin", "C:\\B /NAdmin"}));
#endif
}

TEST_F(Jobs, ClosingTheWindowDuringAJobStartsNoFurtherJob) {
  const std::string p7 = Bin("bin77", "1cv7"), p8 = Bin("bin8", "1cv8");
  const std::string release = folder_ + "release";
  InstallStandIn(p7, "wait=" + release + "\n");
  InstallStandIn(p8);
  WriteIni("[Logs]\r\nLog=Y\r\n[Params]\r\n"
           "1=" + p7 + ";CONFIG /DC:\\Base /NAdmin;" + Sub("bin77") + ";o_;N\r\n"
           "2=" + p8 + ";DESIGNER /FC:\\B /NAdmin /DumpIB;" + Sub("bin8") + ";o_;N\r\n");
  auto p = Start();
  // A run is listed as soon as it starts, with ended still 0, so this waits for the start and not
  // the end.
  ASSERT_TRUE(harness::WaitFor(30000, [&] { return StandInRuns(p7).size() == 1; }));
  p->CloseWindow();
  int code = -1;
  EXPECT_TRUE(p->WaitExit(15000, code)) << "closing the window must end the wait at once";
  EXPECT_EQ(code, 0);
  // This must come after the exit check: released earlier, the job could end by itself and the
  // exit would no longer show that closing cut the wait short.
  harness::WriteBytes(release, "");
  // Job 1 has to finish before the checks below, as its end is the moment when a second job would
  // start.
  ASSERT_TRUE(harness::WaitFor(30000, [&] { return StandInRuns(p7)[0].ended != 0; }));

  EXPECT_TRUE(StandInRuns(p8).empty()) << "no job may start after the window was closed";
  EXPECT_TRUE(harness::FileExists(folder_ + "Dovrek.prm"))
      << "the 7.7 program cut short may still read its parameter file";
  std::vector<std::string> log = Log();
  // The start line of job 1 and the closing line: job 2 leaves no trace, and the log is still
  // closed properly.
  ASSERT_EQ(log.size(), 2u);
  std::string when;
  EXPECT_TRUE(SplitStamped(log[0], logtext::kUnloadStart + "C:\\Base", when)) << log[0];
  EXPECT_TRUE(SplitStamped(log[1], logtext::kUnloadEnd, when)) << log[1];
}

}  // namespace
