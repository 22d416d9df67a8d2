// The run's event: its kind and identifier from how the run ended, its text the summary and a
// line per failed job, cut short before the system's limit; and the run's side of it: nothing
// without EventLog=Y, a refused registration said aloud with the event still written.

#include "notify/Event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/EventRun.h"

namespace {

using platform::EventKind;

// Builds a status with one job per result string, in the given order. All jobs share one label,
// since these tests look only at the state and the results; noJobs keeps its default.
check::RunStatus RunOf(const std::string& state, const std::vector<std::string>& results) {
  check::RunStatus s;
  s.state = state;
  for (const std::string& r : results) {
    check::JobStatus j;
    j.label = "C:\\Base";
    j.result = r;
    s.jobs.push_back(j);
  }
  return s;
}

// Differs from RunOf("finished", {}) only in the noJobs flag, yet the table below expects opposite
// outcomes: an Error with the flag, Information without it. An empty job list alone must therefore
// not count as a failure.
check::RunStatus NoJobs() {
  check::RunStatus s = RunOf("finished", {});
  s.noJobs = true;
  return s;
}

// The cases fix an order of precedence: a broken run outranks a failed job, a failed job outranks
// an interruption, and only a run with none of these is Information. A change to that order shows
// up in the mixed cases, such as timeout followed by interrupted.
TEST(Event, KindAndIdentifierFollowHowTheRunEnded) {
  struct Case {
    const char* what;
    check::RunStatus status;
    EventKind kind;
    unsigned id;
  } cases[] = {
      {"all ok", RunOf("finished", {"ok", "ok"}), EventKind::Information, notify::kEventOk},
      {"no job at all, unchecked", RunOf("finished", {}), EventKind::Information, notify::kEventOk},
      {"one failed", RunOf("finished", {"ok", "exit"}), EventKind::Error, notify::kEventFailed},
      {"not started", RunOf("finished", {"nostart"}), EventKind::Error, notify::kEventFailed},
      {"interrupted", RunOf("interrupted", {"ok", "interrupted"}), EventKind::Warning,
       notify::kEventInterrupted},
      {"interrupted between jobs", RunOf("interrupted", {"ok"}), EventKind::Warning,
       notify::kEventInterrupted},
      // A real failure earlier in the night is not hidden by the window being closed later.
      {"failed, then interrupted", RunOf("interrupted", {"timeout", "interrupted"}),
       EventKind::Error, notify::kEventFailed},
      // The jobs it never reached are the interruption's, not failures of their own.
      {"interrupted before the last jobs", RunOf("interrupted", {"ok", "interrupted", "notrun"}),
       EventKind::Warning, notify::kEventInterrupted},
      {"checked, no job to run", NoJobs(), EventKind::Error, notify::kEventFailed},
      {"broken with good jobs", RunOf("broken", {"ok"}), EventKind::Error, notify::kEventBroken},
      {"broken with a failure", RunOf("broken", {"exit"}), EventKind::Error, notify::kEventBroken},
  };
  for (const Case& c : cases) {
    // The summary is a placeholder and there are no failure lines, because only kind and id are
    // compared here.
    const notify::RunEvent e = notify::EventOf(c.status, "S", {});
    EXPECT_EQ(e.kind, c.kind) << c.what;
    EXPECT_EQ(e.id, c.id) << c.what;
  }
}

// CR LF goes between the parts and not after the last one, so a summary without failure lines
// comes back unchanged.
TEST(Event, TextIsTheSummaryAndALinePerFailure) {
  const notify::RunEvent e = notify::EventOf(
      RunOf("finished", {"exit", "nofile"}), "SRV1: 2 of 2 unloads failed",
      {"FAILED (exit): C:\\A, exit code 1", "FAILED (nofile): C:\\B, no file D:\\B_1.dt"});
  EXPECT_EQ(e.text,
            "SRV1: 2 of 2 unloads failed\r\nFAILED (exit): C:\\A, exit code 1\r\n"
            "FAILED (nofile): C:\\B, no file D:\\B_1.dt");
  EXPECT_EQ(notify::EventOf(RunOf("finished", {"ok"}), "SRV1: 1 unload ok", {}).text,
            "SRV1: 1 unload ok");
}

TEST(Event, ManyFailuresStopBeforeTheSystemsLimitWithACount) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) lines.push_back("FAILED (exit): " + std::string(100, 'x'));
  const notify::RunEvent e = notify::EventOf(RunOf("finished", {"exit"}), "SRV1", lines);
  // The allowance of 32 is for the closing count, which is at most 15 characters here: CR LF, "...
  // 1000 more".
  EXPECT_LE(e.text.size(), notify::kMaxEventText + 32);
  // Works out from the length how many lines were kept. Each takes 115 characters plus CR LF, 117
  // in all, and the closing count is shorter than that, so the division drops it: with 3 lines
  // kept, (4 + 351 + 14 - 4) / 117 is 3.
  const std::size_t shown = (e.text.size() - 4) / (lines[0].size() + 2);  // "SRV1" and CR LFs
  const std::string tail = "\r\n... " + std::to_string(1000 - shown) + " more";
  // Must stop the test here, since the subtraction on the next line is unsigned and would wrap for
  // a shorter text.
  ASSERT_GE(e.text.size(), tail.size());
  EXPECT_EQ(e.text.substr(e.text.size() - tail.size()), tail);
  EXPECT_EQ(e.text.substr(0, 6 + lines[0].size()), "SRV1\r\n" + lines[0]);
}

// The run's side, with the system replaced by a record of what was asked of it.
struct FakeSystem {
  // Both operations append here, so the tests can check their order as well as their number.
  std::vector<std::string> calls;
  // An empty string means the operation succeeded; anything else is handed back as the reason for
  // the refusal.
  std::string refuseRegistration, refuseReport;
  // The operations capture this object by pointer and are called after Configure has returned, so
  // a FakeSystem must outlive the RunEvents using it. The tests declare it first for that reason.
  notify::EventOps Ops() {
    notify::EventOps ops;
    ops.registerSource = [this] {
      calls.push_back("register");
      return refuseRegistration;
    };
    ops.report = [this](EventKind kind, unsigned id, const std::string& text) {
      // Keeps the kind as a number and only the first line of the text. Without a CR, find gives
      // npos and substr takes the whole text.
      calls.push_back("report " + std::to_string(static_cast<int>(kind)) + " " +
                      std::to_string(id) + " " + text.substr(0, text.find('\r')));
      return refuseReport;
    };
    ops.computer = [] { return std::string("SRV1"); };
    return ops;
  }
};

// Collects what is reported, the window's wording and the log's at the same index. Fn captures
// this object, so it too must outlive its user.
struct Lines {
  std::vector<std::string> window, log;
  notify::ReportFn Fn() {
    return [this](const std::string& w, const std::string& l) {
      window.push_back(w);
      log.push_back(l);
    };
  }
};

std::function<std::string(const std::string&, const std::string&)> Settings(
    const std::string& eventLog) {
  // Captures the value by copy: the callers pass a temporary string that is gone before the
  // returned function is used.
  return [eventLog](const std::string& section, const std::string& key) {
    return section == "Notify" && key == "EventLog" ? eventLog : std::string();
  };
}

TEST(EventRun, NothingWithoutEventLogY) {
  // Only a single capital Y switches events on; a lower-case y or a longer word counts as off.
  // Finish and Broken are both tried, as either could write an event.
  for (const char* value : {"", "y", "Yes", "N"}) {
    FakeSystem sys;
    Lines lines;
    notify::RunEvents events;
    events.Configure(Settings(value), lines.Fn(), sys.Ops());
    events.Finish(RunOf("finished", {"exit"}));
    events.Broken(RunOf("running", {}), "File access denied.");
    EXPECT_TRUE(sys.calls.empty()) << value;
    EXPECT_TRUE(lines.window.empty()) << value;
  }
}

TEST(EventRun, RegistersThenWritesOneEventPerRun) {
  FakeSystem sys;
  Lines lines;
  notify::RunEvents events;
  events.Configure(Settings("Y"), lines.Fn(), sys.Ops());
  events.Finish(RunOf("finished", {"ok"}));
  // A failure after the end (the log's last line) does not make a second event.
  events.Broken(RunOf("broken", {"ok"}), "Disk full.");
  ASSERT_EQ(sys.calls.size(), 2u);
  EXPECT_EQ(sys.calls[0], "register");
  // Compares just the 14 characters of "report 0 1000 ", kind and identifier, which leaves the
  // wording of the summary free to change.
  EXPECT_EQ(sys.calls[1].substr(0, 14), "report 0 1000 ");
  EXPECT_TRUE(lines.window.empty());
}

TEST(EventRun, ARefusedRegistrationIsSaidAndTheEventStillWritten) {
  FakeSystem sys;
  sys.refuseRegistration = "access denied";
  Lines lines;
  notify::RunEvents events;
  events.Configure(Settings("Y"), lines.Fn(), sys.Ops());
  events.Finish(RunOf("finished", {"exit"}));
  // Two calls show that the refusal did not stop the report that follows it.
  ASSERT_EQ(sys.calls.size(), 2u);
  EXPECT_EQ(sys.calls[1].substr(0, 14), "report 2 1001 ");
  ASSERT_EQ(lines.window.size(), 1u);
  EXPECT_EQ(lines.window[0], " Event source not registered: access denied");
  // " источник событий не зарегистрирован: access denied"
  EXPECT_EQ(lines.log[0],
            " \xe8\xf1\xf2\xee\xf7\xed\xe8\xea \xf1\xee\xe1\xfb\xf2\xe8\xe9 \xed\xe5 "
            "\xe7\xe0\xf0\xe5\xe3\xe8\xf1\xf2\xf0\xe8\xf0\xee\xe2\xe0\xed: access denied");
}

TEST(EventRun, AnEventTheLogWouldNotTakeIsSaid) {
  FakeSystem sys;
  sys.refuseReport = "error 1502";
  Lines lines;
  notify::RunEvents events;
  events.Configure(Settings("Y"), lines.Fn(), sys.Ops());
  events.Finish(RunOf("interrupted", {"interrupted"}));
  ASSERT_EQ(lines.window.size(), 1u);
  EXPECT_EQ(lines.window[0], " Event not written: error 1502");
  // " событие не записано: error 1502"
  EXPECT_EQ(lines.log[0], " \xf1\xee\xe1\xfb\xf2\xe8\xe5 \xed\xe5 \xe7\xe0\xef\xe8\xf1\xe0\xed\xee: "
                          "error 1502");
}

// The refused registration is what forces a line to be reported, and so makes the callback throw.
// Broken has to absorb that and go on to the event. The status passed in still says running with a
// good job, yet the event is kind 2 with 1003.
TEST(EventRun, ABrokenRunIsAnErrorEvenWhenItsLinesCannotBeWritten) {
  FakeSystem sys;
  sys.refuseRegistration = "access denied";
  notify::RunEvents events;
  // The log is what failed: writing to it throws again.
  events.Configure(Settings("Y"),
                   [](const std::string&, const std::string&) {
                     throw std::runtime_error("File access denied");
                   },
                   sys.Ops());
  EXPECT_NO_THROW(events.Broken(RunOf("running", {"ok"}), "File access denied."));
  ASSERT_EQ(sys.calls.size(), 2u);
  EXPECT_EQ(sys.calls[1].substr(0, 14), "report 2 1003 ");
}

}  // namespace
