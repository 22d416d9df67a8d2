// Where the scheduler really runs the program, with the system replaced by what it would say:
// whether anyone can answer a box; how a job's program is started into a job object of its own
// inside the scheduler's job, on systems where jobs nest and where they do not; how its tree is
// followed through the process list when no job object can be had; a process list asked again
// when the system refuses it for a moment.

#include "unattended/Unattended.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <functional>

#include "platform/common/filter.h"
#include "platform/common/jobtree.h"

namespace {

platform::SessionFacts Facts(bool stationKnown, bool visible, bool sessionKnown, unsigned id,
                             bool vista) {
  platform::SessionFacts f;
  f.stationKnown = stationKnown;
  f.stationVisible = visible;
  f.sessionKnown = sessionKnown;
  f.sessionId = id;
  f.servicesInSessionZero = vista;
  return f;
}

TEST(Unattended, WhetherAnyoneCanAnswerABox) {
  struct Case {
    const char* what;
    platform::SessionFacts facts;
    bool interactive;
  } cases[] = {
      {"a user's desktop", Facts(true, true, true, 1, true), true},
      {"XP's console session, 0 and visible", Facts(true, true, true, 0, false), true},
      {"a service's station on XP or 2003", Facts(true, false, true, 0, false), false},
      {"a hidden station in a user's session", Facts(true, false, true, 2, true), false},
      {"session 0 on Vista and later", Facts(true, true, true, 0, true), false},
      {"the system would not say", Facts(false, false, false, 0, true), true},
      {"only the session is known, a user's", Facts(false, false, true, 3, true), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unattended::Interactive(c.facts), c.interactive) << c.what;
    const unattended::Run run(c.facts);
    EXPECT_EQ(run.ShowsBox(), c.interactive) << c.what;
    EXPECT_EQ(run.EndsWithoutSettings(), !c.interactive) << c.what;
  }
}

TEST(Unattended, NoJobObjectIsSaidOnceARun) {
  unattended::Run run(Facts(true, true, true, 1, true));
  std::vector<std::string> lines;
  const auto report = [&](const std::string& window, const std::string& log) {
    lines.push_back(window);
    lines.push_back(log);
  };
  platform::RunOutcome held, untracked;
  held.started = untracked.started = true;
  untracked.untracked = true;
  run.AfterJob(held, report);
  EXPECT_TRUE(lines.empty());
  run.AfterJob(untracked, report);
  run.AfterJob(untracked, report);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], unattended::kNoJobWindow);
  EXPECT_EQ(lines[1], unattended::kNoJobLog);
}

// The system as the start sees it: whether we run inside a job, whether that job lets a child
// break away, whether jobs nest, whether the program can be created at all.
struct FakeJobSystem {
  bool inJob = false, breakawayAllowed = false, nests = true, creatable = true;
  std::vector<std::string> calls;
  bool brokenAway = false;
  platform::JobStartOps Ops() {
    platform::JobStartOps ops;
    ops.inJob = [this] { return inJob; };
    ops.createSuspended = [this](bool breakaway) -> unsigned {
      calls.push_back(breakaway ? "create breakaway" : "create");
      if (!creatable) return 2;
      if (breakaway && !breakawayAllowed) return platform::kAccessDenied;
      brokenAway = breakaway;
      return 0;
    };
    ops.makeJob = [this] {
      calls.push_back("job");
      return true;
    };
    ops.assign = [this] {
      calls.push_back("assign");
      // Inside another job the assignment works where jobs nest, or once out of it.
      return !inJob || brokenAway || nests;
    };
    ops.resume = [this] { calls.push_back("resume"); };
    return ops;
  }
};

TEST(JobStart, TheProgramRunsOnlyOnceItIsHeldWhereverThatCanBe) {
  struct Case {
    const char* what;
    bool inJob, breakawayAllowed, nests, creatable, wantJob;
    std::vector<std::string> calls;
    bool held;
    unsigned error;
  } cases[] = {
      {"no job around us", false, false, true, true, true, {"create", "job", "assign", "resume"},
       true, 0},
      {"the scheduler's job lets it go", true, true, false, true, true,
       {"create breakaway", "job", "assign", "resume"}, true, 0},
      {"it may not leave; jobs nest (8 and later)", true, false, true, true, true,
       {"create breakaway", "create", "job", "assign", "resume"}, true, 0},
      {"it may not leave; no nesting (Vista to 2008 R2)", true, false, false, true, true,
       {"create breakaway", "create", "job", "assign", "resume"}, false, 0},
      {"no job wanted", true, true, false, true, false, {"create", "resume"}, false, 0},
      {"the program cannot be created", false, false, true, false, true, {"create"}, false, 2},
  };
  for (const Case& c : cases) {
    FakeJobSystem sys;
    sys.inJob = c.inJob;
    sys.breakawayAllowed = c.breakawayAllowed;
    sys.nests = c.nests;
    sys.creatable = c.creatable;
    const platform::JobStart r = platform::StartInJob(sys.Ops(), c.wantJob);
    EXPECT_EQ(sys.calls, c.calls) << c.what;
    EXPECT_EQ(r.held, c.held) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
}

TEST(TreeWalk, FindsGrandchildrenWhoseParentHasEnded) {
  const std::uint32_t self = 1;
  platform::TreeWalk walk(100, 1000);
  // The program (100) started 200, which started 300.
  EXPECT_EQ(walk.Take({{1, 0, 10}, {100, 1, 1000}, {200, 100, 1100}, {300, 200, 1200},
                       {400, 7, 1300}},
                      self),
            (std::vector<std::uint32_t>{100, 200, 300}));
  // 100 and 200 have ended: 300 is still the tree's, and so is what it starts next.
  EXPECT_EQ(walk.Take({{1, 0, 10}, {300, 200, 1200}, {301, 300, 1400}, {400, 7, 1300}}, self),
            (std::vector<std::uint32_t>{300, 301}));
}

TEST(TreeWalk, AnIdentifierGivenAgainIsNotFollowed) {
  platform::TreeWalk walk(100, 1000);
  EXPECT_EQ(walk.Take({{100, 1, 1000}, {200, 100, 1100}}, 1),
            (std::vector<std::uint32_t>{100, 200}));
  // 200 ended and its number went to a stranger, who started a child of its own; an older
  // process naming 200 as its parent (started by ours before it ended) is still ours.
  EXPECT_EQ(walk.Take({{100, 1, 1000}, {200, 9, 2000}, {500, 200, 2100}, {250, 200, 1150}}, 1),
            (std::vector<std::uint32_t>{100, 250}));
  // Seen before the walk ever knew it, a process older than its named parent is never taken.
  platform::TreeWalk fresh(100, 1000);
  EXPECT_EQ(fresh.Take({{100, 1, 1000}, {600, 100, 900}}, 1), (std::vector<std::uint32_t>{100}));
}

TEST(ProcessList, IsAskedAgainWhileTheSystemSaysBadLength) {
  struct Case {
    const char* what;
    std::vector<unsigned> answers;  // 0: the list came
    bool taken;
    int attempts;
  } cases[] = {
      {"at once", {0}, true, 1},
      {"after two refusals", {24, 24, 0}, true, 3},
      {"refused for good", {24, 24, 24, 24, 24, 24, 24}, false, 5},
      {"another error is final", {5, 0}, false, 1},
  };
  for (const Case& c : cases) {
    int attempts = 0;
    unsigned error = 0;
    const bool taken = platform::TakeWithRetries(
        [&](unsigned& e) {
          e = c.answers[static_cast<std::size_t>(attempts++)];
          return e == 0;
        },
        error);
    EXPECT_EQ(taken, c.taken) << c.what;
    EXPECT_EQ(attempts, c.attempts) << c.what;
    EXPECT_EQ(error, taken ? 0u : c.answers[static_cast<std::size_t>(attempts - 1)]) << c.what;
  }
}

TEST(MessageFilter, TheTaskbarsMessageIsLetThroughByTheCallTheSystemHas) {
  struct Case {
    const char* what;
    bool perWindow, perProcess;
    std::vector<std::string> calls;
  } cases[] = {
      {"7 and later", true, true, {"per window"}},
      {"Vista", false, true, {"per process"}},
      {"XP", false, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> calls;
    const std::function<bool()> perWindow = [&] {
      calls.push_back("per window");
      return true;
    };
    const std::function<bool()> perProcess = [&] {
      calls.push_back("per process");
      return true;
    };
    EXPECT_TRUE(platform::LetMessageThrough(c.perWindow ? perWindow : nullptr,
                                            c.perProcess ? perProcess : nullptr))
        << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

}  // namespace
