// The date-time text in front of every line and the stamp in every file name.

#include <gtest/gtest.h>

#include "form/UDovrek.h"
#include "myfunct/MyFunct.h"

namespace {

platform::LocaleFormats Russian() {
  platform::LocaleFormats f;
  f.shortDate = "dd.MM.yyyy";
  f.dateSeparator = ".";
  f.timeSeparator = ":";
  f.hourLeadingZero = false;
  f.clock24 = true;
  return f;
}

platform::LocaleFormats American() {
  platform::LocaleFormats f;
  f.shortDate = "M/d/yyyy";
  f.dateSeparator = "/";
  f.timeSeparator = ":";
  f.clock24 = false;
  f.amDesignator = "AM";
  f.pmDesignator = "PM";
  return f;
}

platform::LocalTime At(int y, int mo, int d, int h, int mi, int s, int dow = 2) {
  platform::LocalTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.dayOfWeek = dow;
  return t;
}

TEST(DateTimeText, FollowsTheLocaleElements) {
  platform::LocaleFormats ko = American();
  ko.shortDate = "yyyy-MM-dd";
  ko.dateSeparator = "-";
  ko.amDesignator = "\xBF\xC0\xC0\xFC";  // a designator of the locale's own bytes
  ko.pmDesignator = "\xBF\xC0\xC8\xC4";
  ko.designatorFirst = true;
  platform::LocaleFormats zero = Russian();
  zero.hourLeadingZero = true;
  zero.timeSeparator = ".";
  platform::LocaleFormats slashSep = Russian();
  slashSep.shortDate = "dd/MM/yy";
  slashSep.dateSeparator = "-";  // "/" stands for the locale's separator
  platform::LocaleFormats names = Russian();
  names.shortDate = "ddd d MMM yyyy 'r.'";
  names.shortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  names.shortDayNames = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};

  struct Case {
    platform::LocaleFormats f;
    platform::LocalTime t;
    const char* want;
  } cases[] = {
      {Russian(), At(2026, 3, 5, 9, 7, 1), "05.03.2026 9:07:01"},
      {Russian(), At(2026, 12, 22, 23, 59, 59), "22.12.2026 23:59:59"},
      {American(), At(2026, 3, 5, 9, 7, 1), "3/5/2026 9:07:01 AM"},
      {American(), At(2026, 3, 5, 12, 0, 5), "3/5/2026 12:00:05 PM"},
      {American(), At(2026, 3, 5, 0, 30, 0), "3/5/2026 12:30:00 AM"},
      {ko, At(2026, 3, 5, 13, 7, 1), "2026-03-05 \xBF\xC0\xC8\xC4 1:07:01"},
      {zero, At(2026, 3, 5, 9, 7, 1), "05.03.2026 09.07.01"},
      {slashSep, At(2026, 3, 5, 9, 7, 1), "05-03-26 9:07:01"},
      {names, At(2026, 3, 5, 9, 7, 1, 4), "Th 5 Mar 2026 r. 9:07:01"},
      // midnight on the second: the date alone
      {Russian(), At(2026, 3, 5, 0, 0, 0), "05.03.2026"},
      {American(), At(2026, 3, 5, 0, 0, 0), "3/5/2026"},
      {Russian(), At(2026, 3, 5, 0, 0, 1), "05.03.2026 0:00:01"},
  };
  for (const Case& c : cases) EXPECT_EQ(MyFunct::DateTimeText(c.t, c.f), c.want);
}

TEST(Stamp, DropsEverythingAFileNameCannotHold) {
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"05.03.2026 9:07:01", "0503202690701"},
      {"3/5/2026 9:07:01 AM", "35202690701AM"},
      {"2026\\03\\05 9:07:01", "2026030590701"},
      {"a*b?c\"d<e>f|g", "abcdefg"},
      {"05.03.2026", "05032026"},
  };
  for (const Case& c : cases) EXPECT_EQ(MyFunct::StampOf(c.text), c.want) << c.text;
}

TEST(Title, IsTheFileNameUpToTheFirstDotWithTheRestInLowerCase) {
  EXPECT_EQ(TitleFromExecutable("C:\\Tools\\AbCd.exe"), "Abcd");
  EXPECT_EQ(TitleFromExecutable("C:\\Tools\\Dovrek.exe"), "Dovrek");
  EXPECT_EQ(TitleFromExecutable("C:\\Tools\\dOVREK.backup.exe"), "dovrek");
  EXPECT_EQ(TitleFromExecutable("/opt/dovrek/Dovrek"), "Dovrek");
}

TEST(ErrorBoxText, AddsAFullStopUnlessTheTextEndsInOneOrBelow) {
  EXPECT_EQ(ErrorBoxText("File access denied"), "File access denied.");
  EXPECT_EQ(ErrorBoxText("I/O error 32"), "I/O error 32.");
  EXPECT_EQ(ErrorBoxText("Done."), "Done.");
  EXPECT_EQ(ErrorBoxText("What?!"), "What?!");  // '!' sorts before '.'
  EXPECT_EQ(ErrorBoxText(""), "");
}

TEST(InOutErrorText, NamesTheKnownCodes) {
  EXPECT_EQ(platform::InOutErrorText(2), "File not found");
  EXPECT_EQ(platform::InOutErrorText(3), "Invalid filename");
  EXPECT_EQ(platform::InOutErrorText(4), "Too many open files");
  EXPECT_EQ(platform::InOutErrorText(5), "File access denied");
  EXPECT_EQ(platform::InOutErrorText(100), "Read beyond end of file");
  EXPECT_EQ(platform::InOutErrorText(101), "Disk full");
  EXPECT_EQ(platform::InOutErrorText(106), "Invalid numeric input");
  EXPECT_EQ(platform::InOutErrorText(32), "I/O error 32");
}

}  // namespace
