#include "notify/Summary.h"

namespace notify {

namespace {

// Enough for a chat message or a URL's query; the failures beyond are counted.
const std::size_t kNamedFailures = 3;

std::string Plural(std::size_t n) { return n == 1 ? " unload" : " unloads"; }

}  // namespace

std::vector<std::string> FailureLines(const check::RunStatus& status) {
  std::vector<std::string> lines;
  for (const check::JobStatus& j : status.jobs) {
    if (j.result == "ok") continue;
    std::string line = "FAILED (" + j.result + ") " + j.label;
    if (!j.detail.empty()) line += ", " + j.detail;
    lines.push_back(line);
  }
  return lines;
}

std::string SummaryLine(const std::string& computer, const check::RunStatus& status) {
  const std::vector<std::string> failures = FailureLines(status);
  const std::size_t total = status.jobs.size();
  std::string s = computer + ": ";
  if (status.state == "broken") {
    s += "the run broke off: " + status.error;
    if (failures.empty()) return s;
    s += "; ";
  } else if (status.state == "interrupted") {
    // Only the jobs that ended count: not those it never reached, nor the one it cut short.
    std::size_t ran = 0;
    for (const check::JobStatus& j : status.jobs)
      ran += j.result != "notrun" && j.result != "interrupted";
    s += (status.stoppedBy.empty() ? std::string("the run was interrupted")
                                   : "the run was stopped (" + status.stoppedBy + ")") +
         " after " + std::to_string(ran) + Plural(ran);
    if (failures.empty()) return s;
    s += "; ";
  } else if (total == 0) {
    return s + "no unloads";
  } else if (failures.empty()) {
    return s + (total == 1 ? std::string("1 unload ok") : "all " + std::to_string(total) + " unloads ok");
  }
  s += std::to_string(failures.size()) + " of " + std::to_string(total) + Plural(total) +
       " failed: ";
  for (std::size_t i = 0; i < failures.size() && i < kNamedFailures; ++i) {
    if (i) s += "; ";
    s += failures[i];
  }
  if (failures.size() > kNamedFailures)
    s += "; and " + std::to_string(failures.size() - kNamedFailures) + " more";
  return s;
}

}  // namespace notify
