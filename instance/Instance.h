#pragma once
// One run at a time: one copy per session, as ever, and one run per program folder across
// every session and account (two runs of one folder would share its parameter file and take
// each other's unloads for unfinished copies). What a copy that does not run says, and with
// which exit code.

#include <string>

#include "platform/platform.h"

namespace instance {

// The lock file beside Dovrek.ini.
extern const char kLockFileName[];

// The exit code of a copy that did not run because another runs (with [Check] Verify=Y).
constexpr int kExitLocked = 251;

enum class Refused {
  None,
  Session,  // another copy runs in this session
  Folder,   // another run of this program folder holds its lock file
  Foreign   // the lock file is a link or another account's: whoever made it could hold it
};

// Why this copy does not run, from the two locks (the folder's taken only when the session's
// was).
Refused Of(bool sessionTaken, platform::FolderLock folder);

// Its exit code: without Verify 0, as a second copy always ended.
inline int ExitCodeOf(Refused r, bool verify) {
  return r == Refused::None || !verify ? 0 : kExitLocked;
}

// Its line (window form, for standard error) and its log line (Windows-1251).
std::string Text(Refused r, const std::string& lockFile);
std::string LogText(Refused r, const std::string& lockFile);

}  // namespace instance
