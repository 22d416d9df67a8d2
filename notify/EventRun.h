#pragma once
// The event log entry as the run uses it: reads [Notify] EventLog and, at the end of the run (or
// when it breaks off, before the error box), registers the source and writes the run's event.

#include <functional>
#include <string>

#include "check/Status.h"
#include "platform/platform.h"

namespace notify {

// One report: the window line and the log line, each without the date-time text in front.
using ReportFn = std::function<void(const std::string& window, const std::string& log)>;

// The system side, so that what is said when it refuses can be tested; SystemEvents() is the
// system's.
struct EventOps {
  std::function<std::string()> registerSource;  // "" when done, else why not
  std::function<std::string(platform::EventKind kind, unsigned id, const std::string& utf8)>
      report;                                    // "" when done, else why not
  std::function<std::string()> computer;        // the computer's name, UTF-8
};
EventOps SystemEvents();

// The source the events are written under.
extern const char kEventSource[];

// Dovrek.ini cannot be read (`text`, ANSI): the event is written whatever [Notify] would say,
// as nothing of it can be read.
void ReportUnreadableSettings(const std::string& text, const EventOps& ops = SystemEvents());

class RunEvents {
 public:
  // `read` gives a value of the settings ("" when missing).
  void Configure(
      const std::function<std::string(const std::string& section, const std::string& key)>& read,
      const ReportFn& report, EventOps ops = SystemEvents());

  bool On() const { return on_; }

  // An earlier run that never ended (`killed`, a broken status): its own event, at once.
  void Killed(const check::RunStatus& killed);
  // The run has ended as `status` says: the event is written.
  void Finish(const check::RunStatus& status);
  // The run broke off with this error (the error box's text, ANSI): the event is written
  // before the box is shown. A line that cannot be written then is left out.
  void Broken(const check::RunStatus& status, const std::string& error);

 private:
  void Write(const check::RunStatus& status, bool quiet);

  bool on_ = false;
  bool done_ = false;
  ReportFn report_;
  EventOps ops_;
};

}  // namespace notify
