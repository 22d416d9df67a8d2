#pragma once
// What only Windows runs: the 1C:Enterprise 7.7 programs and their clean-up. Where the system
// cannot run them (Linux), a 7.7 job is not started and Kill7 does nothing, each said in a line
// of the window and of the log. Pure functions; whether the system runs them is the platform's.

#include <string>

namespace windowsonly {

// A window text and its log text (Windows-1251); both empty when nothing stands in the way.
struct Note {
  std::string window, log;
  bool Empty() const { return window.empty(); }
};

// Why a job is not started: the reason of its " Not started: <label> (<reason>)" lines.
Note JobRefusal(bool v77, bool runs77);

// The whole line, after the date-time text, that Kill7=Y gives instead of its work.
Note Kill7Refusal(bool runs77);

}  // namespace windowsonly
