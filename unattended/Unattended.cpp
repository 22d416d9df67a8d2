#include "unattended/Unattended.h"

namespace unattended {

const char kNoJobWindow[] =
    " Note: the system gave no job object; the programs a job starts are followed through the "
    "process list";
// " объект задания недоступен; процессы, запущенные выгрузкой, отслеживаются по списку
// процессов"
const char kNoJobLog[] =
    " \xee\xe1\xfa\xe5\xea\xf2 \xe7\xe0\xe4\xe0\xed\xe8\xff \xed\xe5\xe4\xee\xf1\xf2\xf3\xef"
    "\xe5\xed; \xef\xf0\xee\xf6\xe5\xf1\xf1\xfb, \xe7\xe0\xef\xf3\xf9\xe5\xed\xed\xfb\xe5 "
    "\xe2\xfb\xe3\xf0\xf3\xe7\xea\xee\xe9, \xee\xf2\xf1\xeb\xe5\xe6\xe8\xe2\xe0\xfe\xf2\xf1"
    "\xff \xef\xee \xf1\xef\xe8\xf1\xea\xf3 \xef\xf0\xee\xf6\xe5\xf1\xf1\xee\xe2";

std::string NoSettingsText(const std::string& iniPath) {
  return "there is no settings file " + iniPath + ": nothing was done";
}

bool Interactive(const platform::SessionFacts& f) {
  if (f.stationKnown && !f.stationVisible) return false;
  if (f.servicesInSessionZero && f.sessionKnown && f.sessionId == 0) return false;
  return true;
}

void Run::AfterJob(const platform::RunOutcome& outcome, const ReportFn& report) {
  if (!outcome.untracked || saidNoJob_) return;
  saidNoJob_ = true;
  report(kNoJobWindow, kNoJobLog);
}

}  // namespace unattended
