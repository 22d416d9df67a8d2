// Whether a locale's date and time format can give two moments one stamp, and so two unloads
// one file name.

#include <gtest/gtest.h>

#include "check/Stamps.h"
#include "myfunct/MyFunct.h"

namespace {

platform::LocaleFormats Formats(const char* date, const char* dateSep, bool hourZero, bool clock24,
                                const char* am = "AM", const char* pm = "PM") {
  platform::LocaleFormats f;
  f.shortDate = date;
  f.dateSeparator = dateSep;
  f.timeSeparator = ":";
  f.hourLeadingZero = hourZero;
  f.clock24 = clock24;
  f.amDesignator = am;
  f.pmDesignator = pm;
  f.shortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  f.shortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return f;
}

TEST(Stamps, FormatsThatCanGiveTwoMomentsOneStamp) {
  struct Case {
    const char* name;
    platform::LocaleFormats formats;
    bool repeats;
  } cases[] = {
      // 1/12/2026 and 11/2/2026 alike.
      {"en-US M/d/yyyy h:mm:ss tt", Formats("M/d/yyyy", "/", false, false), true},
      {"d.M.yyyy H:mm:ss", Formats("d.M.yyyy", ".", false, true), true},
      {"d.MM.yy H:mm:ss", Formats("d.MM.yy", ".", false, true), true},
      // 1:00 in the morning and in the afternoon, with nothing to tell them apart.
      {"12-hour clock without designators", Formats("dd.MM.yyyy", ".", true, false, "", ""), true},
      {"ru-RU and de-DE dd.MM.yyyy H:mm:ss", Formats("dd.MM.yyyy", ".", false, true), false},
      {"dd.MM.yyyy HH:mm:ss", Formats("dd.MM.yyyy", ".", true, true), false},
      {"en-GB dd/MM/yyyy HH:mm:ss", Formats("dd/MM/yyyy", "/", true, true), false},
      {"yyyy-MM-dd H:mm:ss", Formats("yyyy-MM-dd", "-", false, true), false},
      {"MM/dd/yyyy h:mm:ss tt", Formats("MM/dd/yyyy", "/", false, false), false},
      // The hyphens stay in the name: 1-12-2026 is not 11-2-2026.
      {"M/d/yyyy with - as the separator", Formats("M/d/yyyy", "-", false, false), false},
      {"d MMM yyyy H:mm:ss", Formats("d MMM yyyy", "/", false, true), false},
      {"ddd d.MM.yyyy: a day name in front", Formats("ddd d.MM.yyyy", ".", false, true), false},
  };
  for (const Case& c : cases) EXPECT_EQ(check::StampsCanRepeat(c.formats), c.repeats) << c.name;
}

// The premise, as a user meets it: two January and November nights, one file name.
TEST(Stamps, TheAmericanFormatNamesTwoNightsAlike) {
  const platform::LocaleFormats f = Formats("M/d/yyyy", "/", false, false);
  platform::LocalTime a, b;
  a.year = b.year = 2026;
  a.month = 1, a.day = 12, b.month = 11, b.day = 2;
  a.hour = b.hour = 2, a.second = b.second = 1;
  EXPECT_EQ(MyFunct::StampOf(MyFunct::DateTimeText(a, f)), "112202620001AM");
  EXPECT_EQ(MyFunct::StampOf(MyFunct::DateTimeText(b, f)), "112202620001AM");
}

}  // namespace
