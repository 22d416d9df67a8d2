// The date-time text that stands in front of every window and log line, and the stamp made of
// it for file names.

#include <cctype>
#include <string>

#include "myfunct/MyFunct.h"

namespace MyFunct {
namespace {

std::string Number(int v, int digits) {
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), '0');
  return s;
}

std::string NameAt(const std::vector<std::string>& names, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < names.size()
             ? names[static_cast<std::size_t>(index)]
             : std::string();
}

// The short date format as the run-time library reads it: d, m and y in runs of either case,
// "/" for the date separator, quoted text as it stands, anything else literally.
std::string FormatDate(const platform::LocalTime& t, const platform::LocaleFormats& f) {
  const std::string& fmt = f.shortDate;
  std::string out;
  std::size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '\'' || c == '"') {
      std::size_t close = fmt.find(c, i + 1);
      if (close == std::string::npos) close = fmt.size();
      out.append(fmt, i + 1, close - i - 1);
      i = close < fmt.size() ? close + 1 : close;
      continue;
    }
    if (c == '/') {
      out += f.dateSeparator;
      ++i;
      continue;
    }
    if (lc == 'd' || lc == 'm' || lc == 'y') {
      std::size_t run = 1;
      while (i + run < fmt.size() &&
             std::tolower(static_cast<unsigned char>(fmt[i + run])) == lc)
        ++run;
      i += run;
      if (lc == 'd') {
        if (run == 1) out += std::to_string(t.day);
        else if (run == 2) out += Number(t.day, 2);
        else if (run == 3) out += NameAt(f.shortDayNames, t.dayOfWeek);
        else out += NameAt(f.longDayNames, t.dayOfWeek);
      } else if (lc == 'm') {
        if (run == 1) out += std::to_string(t.month);
        else if (run == 2) out += Number(t.month, 2);
        else if (run == 3) out += NameAt(f.shortMonthNames, t.month - 1);
        else out += NameAt(f.longMonthNames, t.month - 1);
      } else {
        if (run <= 2) out += Number(t.year % 100, 2);
        else out += Number(t.year, 4);
      }
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string FormatTime(const platform::LocalTime& t, const platform::LocaleFormats& f) {
  int hour = t.hour;
  if (!f.clock24) {
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  std::string time = f.hourLeadingZero ? Number(hour, 2) : std::to_string(hour);
  time += f.timeSeparator + Number(t.minute, 2) + f.timeSeparator + Number(t.second, 2);
  if (!f.clock24) {
    const std::string& mark = t.hour < 12 ? f.amDesignator : f.pmDesignator;
    time = f.designatorFirst ? mark + " " + time : time + " " + mark;
  }
  return time;
}

}  // namespace

std::string DateTimeText(const platform::LocalTime& t, const platform::LocaleFormats& f) {
  std::string text = FormatDate(t, f);
  if (t.hour != 0 || t.minute != 0 || t.second != 0) text += " " + FormatTime(t, f);
  return text;
}

std::string StampOf(const std::string& dateTimeText) {
  // Nothing that Windows refuses in a file name may reach the log or unload file names.
  static const std::string kDropped = ".: /\\*?\"<>|";
  std::string stamp;
  for (char c : dateTimeText) {
    if (static_cast<unsigned char>(c) < 32 || kDropped.find(c) != std::string::npos) continue;
    stamp += c;
  }
  return stamp;
}

}  // namespace MyFunct
