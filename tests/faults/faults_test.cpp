// Every file operation of a representative run fails in turn, with each of the errors a disk
// gives (full, access denied, input-output error), once and from that operation on; after each
// run, and after a normal run that follows it, the five points hold (faults/scene.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "faults/scene.h"

namespace faultcase {
namespace {

struct Failure {
  const char* errnoName;
  const char* box;  // the error box's text for it
  bool persist;     // every operation from the N-th on fails, as on a disk that stays full
};

const Failure kFailures[] = {
    {"ENOSPC", "Disk full.", false},
    {"EACCES", "File access denied.", false},
    {"EIO", "I/O error 1117.", false},
    {"ENOSPC", "Disk full.", true},
};

// One failing run of the scene, operation `at` failing as `f` says, and a normal run after
// it; "" when the five points hold for both, else what went wrong.
std::string FailAndRecover(const Baseline& base, long long at, const Failure& f, bool damaged) {
  Scene s(FaultyExe(), 0, damaged);
  const Files before = s.Snapshot();
  std::vector<std::string> env = {"DOVREK_FAULT_AT=" + std::to_string(at),
                                  std::string("DOVREK_FAULT_ERRNO=") + f.errnoName};
  if (f.persist) env.push_back("DOVREK_FAULT_PERSIST=1");
  const RunResult failed = RunProgram(s, env, 1);
  const Files mid = s.Snapshot();
  // A job's result file of an earlier run that could not be deleted fails that job, which is
  // then held to the clean run with this one failure more.
  Baseline expected = base;
  json::Value st;
  json::Parse(harness::ReadBytes(s.Prog() + "LastRun.json"), st);
  // " выгрузка успешна: " and " ошибка выгрузки (": one result line per job, in job order.
  const std::string kOk = " \xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0 \xf3\xf1\xef\xe5\xf8\xed\xe0: ";
  const std::string kFailed = " \xee\xf8\xe8\xe1\xea\xe0 \xe2\xfb\xe3\xf0\xf3\xe7\xea\xe8 (";
  for (std::size_t i = 0; i < st["jobs"].items.size(); ++i) {
    const json::Value& j = st["jobs"][i];
    if (j["detail"].text != "the result file of an earlier run could not be deleted") continue;
    ++expected.code;
    std::size_t n = 0;
    for (std::string& line : expected.log) {
      if (line.rfind(kOk, 0) != 0 && line.rfind(kFailed, 0) != 0) continue;
      if (n++ == i) line = kFailed + "exit): " + s.Neutral(j["label"].text) + ", " + j["detail"].text;
    }
  }
  std::string p = Check(s, before, mid, failed, &expected, Phase::Failed, !f.persist);
  if (!failed.box.empty() && failed.box != f.box)
    p += "point 1: the error box says '" + failed.box + "', not '" + f.box + "'\n";
  NextSecond();
  const RunResult next = RunProgram(s, {}, 2);
  const std::string q = Check(s, mid, s.Snapshot(), next, &base, Phase::Normal);
  if (!q.empty()) p += "the normal run after it:\n" + q;
  if (p.empty()) return p;
  return "operation " + std::to_string(at) + " (" + base.trace[static_cast<std::size_t>(at - 1)] +
         ") failing with " + f.errnoName + (f.persist ? " from then on" : "") + ":\n" + p;
}

TEST(EveryFileOperation, FailsInTurnAndNothingWrittenIsLost) {
  std::string problems;
  const Baseline base = Measure(FaultyExe(), 0, problems);
  ASSERT_EQ(problems, "") << "the clean run of the scene";
  ASSERT_GT(base.ops, 0) << "the seam counted nothing";
  EXPECT_EQ(base.code, 1) << "the job whose program fails is the one failed job";
  // Retention at work: each good job keeps its new unload and the newest old one, the logs
  // this run's and the newest old one; the failed job's and the foreign files stay.
  const std::set<std::string> goes = {"out/Buh_01012020020000.zip", "out/Trade_01012020020000.dt",
                                      "Log01012020020000.log", "Log02012020020000.log"};
  EXPECT_EQ(base.deleted, goes);
  std::string ops;
  for (const std::string& t : base.trace) ops += t + " ";
  std::printf("a run of the scene has %lld file operations: %s\n", base.ops, ops.c_str());

  const int kinds = static_cast<int>(sizeof kFailures / sizeof kFailures[0]);
  const int cases = static_cast<int>(base.ops) * kinds;
  const std::vector<std::string> found =
      RunCases(cases, EnvNumber("DOVREK_FAULT_WORKERS", 6), [&](int i) {
        return FailAndRecover(base, i / kinds + 1, kFailures[i % kinds], false);
      });
  for (const std::string& p : found)
    if (!p.empty()) ADD_FAILURE() << p;
  std::printf("%d failing runs, each followed by a normal one\n", cases);
}

// The same with a history cut off in mid-line: it is set aside and a new one started, and
// nothing it listed is deleted. The errors take turns over the operations.
TEST(EveryFileOperation, FailsInTurnWithADamagedHistoryAndNothingIsDeleted) {
  std::string problems;
  const Baseline base = Measure(FaultyExe(), 0, problems, true);
  ASSERT_EQ(problems, "") << "the clean run of the scene";
  ASSERT_GT(base.ops, 0);
  EXPECT_TRUE(base.deleted.empty()) << "a damaged history lets nothing be deleted";
  EXPECT_NE(std::find(base.trace.begin(), base.trace.end(), "rename"), base.trace.end());
  const int kinds = static_cast<int>(sizeof kFailures / sizeof kFailures[0]);
  const int cases = static_cast<int>(base.ops);
  const std::vector<std::string> found =
      RunCases(cases, EnvNumber("DOVREK_FAULT_WORKERS", 6), [&](int i) {
        return FailAndRecover(base, i + 1, kFailures[i % kinds], true);
      });
  for (const std::string& p : found)
    if (!p.empty()) ADD_FAILURE() << p;
  std::printf("with a damaged history, %d failing runs, each followed by a normal one\n", cases);
}

}  // namespace
}  // namespace faultcase
