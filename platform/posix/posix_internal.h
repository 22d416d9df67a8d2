#pragma once
// Shared between the POSIX backend's files only.
#include <csignal>
#include <string>
#include <vector>

namespace platform {
// The signals kept blocked and taken with sigwait: closing (SIGINT, SIGTERM) and SIGCHLD.
sigset_t BlockedSignals();
bool IsCloseSignal(int sig);
// Remembers the first closing signal taken, for the texts that say what stopped the run.
void NoteCloseSignal(int sig);
void MarkTerminated();
// Takes the time locale from the environment.
void InitLocale();
// errno onto the Windows codes whose texts the error box shows.
int WindowsCode(int err);
// A Windows command line's parameters cut into the arguments a Windows program reads from it.
std::vector<std::string> SplitWindowsArguments(const std::string& text);
// A file of the program's own made anew for writing, readable by its owner alone, never
// through a link nor into a file someone else made at its name: one there is removed first.
// The descriptor, or -1 with errno.
int CreateOwnFile(const std::string& path);
}  // namespace platform
