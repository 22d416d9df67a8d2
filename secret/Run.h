#pragma once
// Guarding the passwords as the run uses it: the warning about a settings file that others may
// read, and the protected passwords of a job opened for its start alone. Also what other parts
// call to open a protected value of their own (a notification's address, say).

#include <functional>
#include <string>
#include <vector>

#include "secret/Secret.h"

namespace secret {

// One report: the window line and the log line, each without the date-time text in front.
using ReportFn = std::function<void(const std::string& window, const std::string& log)>;

// At the start of every run: when others may read the settings file, its window and log line;
// the text for the status, "" when there is nothing to say. It only reads the permissions.
std::string WarnIfReadable(const std::string& iniPath, const ReportFn& report);

// A value as the settings give it: one with the prefix opened into `plain` (the ANSI code
// page), any other passed through unchanged. False with the reason (in English) when it does
// not open. Keep the plain text in memory only, and Wipe it once used.
bool Reveal(const std::string& value, std::string& plain, std::string& reason);

// Whether a job's arguments can start as written: each protected password (of `spans`, the
// password options' values) is opened and forgotten at once. Problem::None when they can.
Problem CheckArguments(const std::string& arguments, const std::vector<Span>& spans);

// The arguments with their protected passwords in the clear, for the program's start alone:
// false (and nothing) when one does not open. Wipe them once the program has been started.
bool RevealArguments(const std::string& arguments, const std::vector<Span>& spans,
                     std::string& revealed);

}  // namespace secret
