#pragma once
// What the run asks of the guard: the warnings about what others may change, said at every run
// (the run goes on), and the look at each checked job's unload.

#include <functional>
#include <string>
#include <vector>

#include "guard/Guard.h"

namespace guard {

// One report: the window line and the log line, each without the date-time text in front.
using ReportFn = std::function<void(const std::string& window, const std::string& log)>;

// At the start of every run: who besides this account may change the settings file, the
// program folder or the program, each said in a window and log line; the texts for the
// status. It only reads the permissions.
std::vector<std::string> WarnIfChangeable(const std::string& iniPath,
                                          const std::string& programFolder,
                                          const std::string& programPath,
                                          const ReportFn& report);

// The same for the folders the unloads and copies go to (the files or folders given; each
// folder said once); a folder on another computer (\\server\share) is that computer's matter.
std::vector<std::string> WarnIfBackupChangeable(const std::vector<std::string>& paths,
                                                const ReportFn& report);

// After a checked job: why its unload is no file of its own of this account, "" when it is
// (or when there is nothing of that name).
std::string CheckUnload(const std::string& file, bool anyOwner);

}  // namespace guard
