#pragma once
// What a run comes to, in words a person reads on a phone: the one-line summary for the
// notifications and the event, and one line per failed job. Texts are UTF-8, taken from the
// run's status (labels and reasons never hold a password).

#include <string>
#include <vector>

#include "check/Status.h"

namespace notify {

// "SRV1: 1 of 3 unloads failed: FAILED (exit) srv1c\Zup, exit code 1"; at most the first three
// failures are named, the rest counted. A run that was interrupted or broke off says so.
std::string SummaryLine(const std::string& computer, const check::RunStatus& status);

// "FAILED (<result>) <label>, <detail>" for each job whose result is not ok, in run order.
std::vector<std::string> FailureLines(const check::RunStatus& status);

}  // namespace notify
