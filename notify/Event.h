#pragma once
// The run's one event for the system's log: which kind, which identifier, which text. Pure: the
// run hands in its status and the summary texts, the platform writes the event.

#include <string>
#include <vector>

#include "check/Status.h"
#include "platform/platform.h"

namespace notify {

// Fixed, so that an event trigger or a monitoring agent can filter on them.
constexpr unsigned kEventOk = 1000;           // information: every job ok
constexpr unsigned kEventFailed = 1001;       // error: a job failed
constexpr unsigned kEventInterrupted = 1002;  // warning: the window was closed during the run
constexpr unsigned kEventBroken = 1003;       // error: the run broke off with an error box
constexpr unsigned kEventNotRun = 1004;       // error: not run, another run holds the lock
constexpr unsigned kEventUnreadable = 1005;   // error: Dovrek.ini is there but cannot be read

// The system takes at most about 32,000 characters in one event: beyond this many bytes
// (UTF-8, so never more characters) the failure lines stop with a count of the rest.
constexpr std::size_t kMaxEventText = 30000;

struct RunEvent {
  platform::EventKind kind = platform::EventKind::Information;
  unsigned id = kEventOk;
  std::string text;  // UTF-8, lines joined by CR LF
};

// `summary` is the run's one line, `failures` one line per failed job (UTF-8 both). A job
// failed for a reason of its own outweighs the interruption that cut the run short.
RunEvent EventOf(const check::RunStatus& status, const std::string& summary,
                 const std::vector<std::string>& failures);

}  // namespace notify
