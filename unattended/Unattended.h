#pragma once
// A run with nobody at the screen, as the scheduler starts it "whether the user is logged on or
// not": whether anyone can answer a box, what the run does when nobody can, and the note when
// the system gives no job object to hold a job's programs.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace unattended {

// The exit code of a run that found no Dovrek.ini beside the program where nobody could see
// its idle window.
const int kNoSettingsExitCode = 254;

// Someone may be there to answer a box: the window station is the visible one, and the session
// is not the services' (session 0 on Vista and later). What the system would not tell counts
// as interactive, as every run was before.
bool Interactive(const platform::SessionFacts& facts);

using ReportFn = std::function<void(const std::string& window, const std::string& log)>;

class Run {
 public:
  explicit Run(const platform::SessionFacts& facts) : interactive_(unattended::Interactive(facts)) {}

  bool Interactive() const { return interactive_; }
  // Whether a run that broke off shows its error box and keeps the window open; otherwise it
  // ends with its exit code.
  bool ShowsBox() const { return interactive_; }
  // A run without Dovrek.ini: false keeps the idle window open, as always; true ends the
  // program with kNoSettingsExitCode.
  bool EndsWithoutSettings() const { return !interactive_; }

  // After each job's start and wait: that no job object held its programs is said once a run.
  void AfterJob(const platform::RunOutcome& outcome, const ReportFn& report);

 private:
  bool interactive_ = true;
  bool saidNoJob_ = false;
};

// The note, window and log (Windows-1251).
extern const char kNoJobWindow[];
extern const char kNoJobLog[];

}  // namespace unattended
