#include "check/Stamps.h"

#include <algorithm>
#include <string>
#include <vector>

#include "myfunct/MyFunct.h"

namespace check {
namespace {

bool DaysInMonth(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool HasRepeat(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  return std::adjacent_find(texts.begin(), texts.end()) != texts.end();
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

}  // namespace

bool StampsCanRepeat(const platform::LocaleFormats& formats) {
  // A stamp is the date's part followed by the time's (none at midnight sharp), since the
  // characters dropped are dropped one by one.
  std::vector<std::string> dates;
  platform::LocalTime t;
  t.dayOfWeek = 6;  // 1 January 2000 was a Saturday
  for (t.year = 2000; t.year < 2100; ++t.year)
    for (t.month = 1; t.month <= 12; ++t.month)
      for (t.day = 1; DaysInMonth(t.year, t.month, t.day); ++t.day) {
        dates.push_back(MyFunct::StampOf(MyFunct::DateTimeText(t, formats)));
        t.dayOfWeek = (t.dayOfWeek + 1) % 7;
      }
  t = platform::LocalTime{};
  t.year = 2001;
  t.month = t.day = 1;
  const std::string day = MyFunct::StampOf(MyFunct::DateTimeText(t, formats));
  std::vector<std::string> times;
  for (t.hour = 0; t.hour < 24; ++t.hour)
    for (t.minute = 0; t.minute < 60; ++t.minute)
      for (t.second = 0; t.second < 60; ++t.second)
        times.push_back(MyFunct::StampOf(MyFunct::DateTimeText(t, formats)).substr(day.size()));
  if (HasRepeat(dates) || HasRepeat(times)) return true;

  // Two days whose parts differ give one stamp only when one day's part begins the other's:
  // date + rest + time2 == date + time1 for some times.
  for (std::size_t i = 0; i < dates.size(); ++i) {
    for (std::size_t j = i + 1; j < dates.size() && StartsWith(dates[j], dates[i]); ++j) {
      const std::string rest = dates[j].substr(dates[i].size());
      for (auto k = std::lower_bound(times.begin(), times.end(), rest);
           k != times.end() && StartsWith(*k, rest); ++k)
        if (std::binary_search(times.begin(), times.end(), k->substr(rest.size()))) return true;
    }
  }
  return false;
}

}  // namespace check
