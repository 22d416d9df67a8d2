#include "cleanup/Hours.h"

#include <cctype>

namespace cleanup {

namespace {

// " неверная настройка, не учитывается: "
const char kLogBadSetting[] =
    " \xed\xe5\xe2\xe5\xf0\xed\xe0\xff \xed\xe0\xf1\xf2\xf0\xee\xe9\xea\xe0, \xed\xe5 "
    "\xf3\xf7\xe8\xf2\xfb\xe2\xe0\xe5\xf2\xf1\xff: ";
// " 1С-программы не завершаются: вне "
const char kLogOutside[] =
    " 1\xd1-\xef\xf0\xee\xe3\xf0\xe0\xec\xec\xfb \xed\xe5 \xe7\xe0\xe2\xe5\xf0\xf8\xe0\xfe\xf2"
    "\xf1\xff: \xe2\xed\xe5 ";

std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// One or two decimal digits, nothing else.
bool Hour(const std::string& s, int& value) {
  if (s.empty() || s.size() > 2) return false;
  value = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

bool ParseHours(const std::string& value, Hours& hours) {
  const std::string v = Trimmed(value);
  const std::size_t dash = v.find('-');
  if (dash == std::string::npos) return false;
  int from = 0, to = 0;
  if (!Hour(Trimmed(v.substr(0, dash)), from) || !Hour(Trimmed(v.substr(dash + 1)), to)) return false;
  if (from > 23 || to > 24 || from == to) return false;
  hours.from = from;
  hours.to = to;
  hours.text = v;
  return true;
}

bool Inside(const Hours& hours, int hour) {
  if (hours.from < hours.to) return hour >= hours.from && hour < hours.to;
  return hour >= hours.from || hour < hours.to;
}

Line BadValueLine(const std::string& value) {
  return {" Setting ignored: [Kill1CProc] Hours=" + value + " is not a valid value",
          std::string(kLogBadSetting) + "[Kill1CProc] Hours=" + value};
}

Line OutsideLine(const Hours& hours) {
  return {" " + OutsideWarning(hours), std::string(kLogOutside) + "[Kill1CProc] Hours=" + hours.text};
}

std::string OutsideWarning(const Hours& hours) {
  return "Not ending 1C programs: outside [Kill1CProc] Hours=" + hours.text;
}

}  // namespace cleanup
