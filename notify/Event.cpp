#include "notify/Event.h"

namespace notify {
namespace {

bool FailedOnItsOwn(const check::RunStatus& status) {
  for (const check::JobStatus& j : status.jobs)
    if (j.result != "ok" && j.result != "interrupted" && j.result != "notrun") return true;
  // Checked, with no job to run: no backup was made.
  return status.noJobs;
}

}  // namespace

RunEvent EventOf(const check::RunStatus& status, const std::string& summary,
                 const std::vector<std::string>& failures) {
  RunEvent e;
  if (status.state == "broken") {
    e.kind = platform::EventKind::Error;
    e.id = kEventBroken;
  } else if (FailedOnItsOwn(status)) {
    e.kind = platform::EventKind::Error;
    e.id = kEventFailed;
  } else if (status.state == "interrupted" || status.Failed() > 0) {
    e.kind = platform::EventKind::Warning;
    e.id = kEventInterrupted;
  }
  e.text = summary;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (e.text.size() + 2 + failures[i].size() > kMaxEventText) {
      e.text += "\r\n... " + std::to_string(failures.size() - i) + " more";
      break;
    }
    e.text += "\r\n" + failures[i];
  }
  return e;
}

}  // namespace notify
