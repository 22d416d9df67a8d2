// The program killed at many moments of a representative run, then started again normally;
// after each pair the five points hold (faults/scene.h). DOVREK_KILL_MOMENTS sets the number
// of spread-out moments (CI: 24).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "faults/scene.h"

namespace faultcase {
namespace {

std::string KillThenRun(Scene& s, const Baseline& base, const std::vector<std::string>& env,
                        int killAfterMs) {
  const Files before = s.Snapshot();
  const RunResult killed = RunProgram(s, env, 1, killAfterMs);
  s.KillStrays();  // its job's program, left running
  const Files mid = s.Snapshot();
  // A moment past the run's end finds it ended by itself: then it is held to a normal run.
  const bool wasKilled = killed.killed || !killed.ended;
  std::string p = Check(s, before, mid, killed, &base, wasKilled ? Phase::Killed : Phase::Normal);
  NextSecond();
  const RunResult next = RunProgram(s, {}, 2);
  const std::string q = Check(s, mid, s.Snapshot(), next, &base, Phase::Normal);
  if (!q.empty()) p += "the normal run after it:\n" + q;
  return p;
}

// Just before each file operation in turn: while the log, the parameter file, the status and
// the history are being written, and between a deletion and its record.
TEST(Killed, JustBeforeEveryFileOperation) {
  std::string problems;
  const Baseline base = Measure(FaultyExe(), 0, problems);
  ASSERT_EQ(problems, "") << "the clean run of the scene";
  ASSERT_GT(base.ops, 0);
  const int cases = static_cast<int>(base.ops);
  const std::vector<std::string> found =
      RunCases(cases, EnvNumber("DOVREK_FAULT_WORKERS", 6), [&](int i) {
        Scene s(FaultyExe(), 0);
        const std::string p =
            KillThenRun(s, base, {"DOVREK_FAULT_KILL_AT=" + std::to_string(i + 1)}, -1);
        if (p.empty()) return p;
        return "killed before operation " + std::to_string(i + 1) + " (" +
               base.trace[static_cast<std::size_t>(i)] + "):\n" + p;
      });
  for (const std::string& p : found)
    if (!p.empty()) ADD_FAILURE() << p;
  std::printf("killed before each of %d operations\n", cases);
}

// At moments spread over the run of the product's own build, jobs lasting 300 ms: during the
// jobs, between them, and during the rewrites and deletions that follow each.
TEST(Killed, AtSpreadOutMoments) {
  const int kJobMs = 300;
  std::string problems;
  const Baseline base = Measure(ProductExe(), kJobMs, problems);
  ASSERT_EQ(problems, "") << "the clean run of the scene";
  ASSERT_GT(base.ms, 3 * kJobMs);
  const int moments = EnvNumber("DOVREK_KILL_MOMENTS", 24);
  // A fixed spread (a linear congruential sequence), so that a failure is found again.
  std::vector<int> at;
  std::uint32_t x = 20261222;
  for (int i = 0; i < moments; ++i) {
    x = x * 1664525u + 1013904223u;
    at.push_back(static_cast<int>((x >> 8) % static_cast<std::uint32_t>(base.ms * 21 / 20)));
  }
  const std::vector<std::string> found =
      RunCases(moments, EnvNumber("DOVREK_FAULT_WORKERS", 6), [&](int i) {
        Scene s(ProductExe(), kJobMs);
        const std::string p = KillThenRun(s, base, {}, at[static_cast<std::size_t>(i)]);
        return p.empty() ? p : "killed at " + std::to_string(at[static_cast<std::size_t>(i)]) +
                                   " ms of a " + std::to_string(base.ms) + " ms run:\n" + p;
      });
  for (const std::string& p : found)
    if (!p.empty()) ADD_FAILURE() << p;
  std::printf("killed at %d moments of a %lld ms run\n", moments, base.ms);
}

}  // namespace
}  // namespace faultcase
