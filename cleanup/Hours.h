#pragma once
// When the clean-up may end the users' 1C programs: [Kill1CProc] Hours=<from>-<to>, whole hours
// of local time, wrapping past midnight (22-6 is 22:00 to 05:59). A run that catches up a missed
// night after a morning boot must not end everyone's work in office hours. Pure functions.

#include <string>

namespace cleanup {

struct Hours {
  int from = 0, to = 24;  // from is in the window, to is not; 0-24 is the whole day
  std::string text;       // the value as written, for the lines
};

// "22-6", "0-24", " 1 - 5 ": from 0..23, to 0..24, the two different. Anything else: false.
bool ParseHours(const std::string& value, Hours& hours);

// Whether an hour of the day (0..23) lies in the window.
bool Inside(const Hours& hours, int hour);

// A window text and its log text (Windows-1251).
struct Line {
  std::string window, log;
};

// " Setting ignored: [Kill1CProc] Hours=<value> is not a valid value"
Line BadValueLine(const std::string& value);
// " Not ending 1C programs: outside [Kill1CProc] Hours=<value>"
Line OutsideLine(const Hours& hours);
// The run's warning in the status: the window text without its leading blank.
std::string OutsideWarning(const Hours& hours);

}  // namespace cleanup
