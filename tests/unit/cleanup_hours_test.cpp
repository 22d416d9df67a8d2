// [Kill1CProc] Hours: which values read, and which hours fall inside, wrapping past midnight.

#include <gtest/gtest.h>

#include "cleanup/Hours.h"

namespace {

TEST(KillHours, ReadsWholeHoursAndRefusesTheRest) {
  struct Case {
    const char* value;
    bool ok;
    int from, to;
  };
  const Case cases[] = {
      {"22-6", true, 22, 6},  {" 1 - 5 ", true, 1, 5}, {"0-24", true, 0, 24}, {"23-0", true, 23, 0},
      {"06-07", true, 6, 7},  {"5-5", false, 0, 0},    {"24-6", false, 0, 0}, {"22-25", false, 0, 0},
      {"22", false, 0, 0},    {"-6", false, 0, 0},     {"22-", false, 0, 0},  {"22:00-6", false, 0, 0},
      {"22-6-7", false, 0, 0}, {"+1-5", false, 0, 0},  {"abc", false, 0, 0},  {"100-1", false, 0, 0},
  };
  for (const Case& c : cases) {
    cleanup::Hours h;
    EXPECT_EQ(cleanup::ParseHours(c.value, h), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(h.from, c.from) << c.value;
      EXPECT_EQ(h.to, c.to) << c.value;
    }
  }
}

TEST(KillHours, TheFromHourIsInsideAndTheToHourIsNot) {
  const auto inside = [](const char* value) {
    cleanup::Hours h;
    EXPECT_TRUE(cleanup::ParseHours(value, h)) << value;
    std::string s;
    for (int hour = 0; hour < 24; ++hour) s += cleanup::Inside(h, hour) ? 'x' : '.';
    return s;
  };
  //                               0         1         2
  //                               012345678901234567890123
  EXPECT_EQ(inside("22-6"), "xxxxxx................xx");
  EXPECT_EQ(inside("1-5"), ".xxxx...................");
  EXPECT_EQ(inside("0-24"), "xxxxxxxxxxxxxxxxxxxxxxxx");
  EXPECT_EQ(inside("23-0"), ".......................x");
  EXPECT_EQ(inside("0-1"), "x.......................");
}

TEST(KillHours, LinesQuoteTheValueAsWritten) {
  cleanup::Hours h;
  ASSERT_TRUE(cleanup::ParseHours(" 22-6 ", h));
  EXPECT_EQ(cleanup::OutsideLine(h).window, " Not ending 1C programs: outside [Kill1CProc] Hours=22-6");
  EXPECT_EQ(cleanup::OutsideWarning(h), "Not ending 1C programs: outside [Kill1CProc] Hours=22-6");
  EXPECT_EQ(cleanup::BadValueLine("9am").window,
            " Setting ignored: [Kill1CProc] Hours=9am is not a valid value");
}

}  // namespace
