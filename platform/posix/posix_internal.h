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
}  // namespace platform
