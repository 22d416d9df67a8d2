// The text helpers decide what every caller gets at the edges, so their clamping is pinned.

#include <gtest/gtest.h>

#include "myfunct/MyFunct.h"

namespace {

// W takes a C string, so it stops at the first NUL; a text with a NUL inside has to be put
// together by hand.
std::u16string W(const char* s) { return platform::ToWide(s); }
std::string A(const std::u16string& s) { return platform::FromWide(s); }

// "aaa" with "aa" to "x" gives "xa", since the first match uses up two letters. "abab" doubles to
// eight letters because inserted text is not searched again.
TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlapOrRescan) {
  struct Case {
    const char *text, *from, *to, *want;
  } cases[] = {
      {"a;b;c", ";", "\r\n", "a\r\nb\r\nc"},
      {"a;b;", ";", "\r\n", "a\r\nb\r\n"},
      {"aaa", "aa", "x", "xa"},
      {"abab", "ab", "abab", "abababab"},
      {"12.03.2026 9:05:01", ".", "", "12032026 9:05:01"},
      {"Case", "c", "k", "Case"},
      {"", ";", "x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MyFunct::ReplaceAll(c.text, c.from, c.to), c.want) << c.text;
}

// Lines count from 1: a number below that gives the first line, one past the end the last.
TEST(LineOf, SplitsAsTheLineListAndClampsTheNumber) {
  struct Case {
    const char* text;
    int line;
    const char* want;
  } cases[] = {
      {"a\r\n\r\nb", 2, ""},   {"a\r\n\r\nb", 9, "b"}, {"a\r\n\r\nb", 0, "a"},
      {"a\r\n\r\nb", -5, "a"}, {"", 1, ""},            {"", 0, ""},
      {"a\r\nb\r\n", 3, "b"},  // a break at the end starts no line
      {"\r\nx", 1, ""},        {"a\rb", 2, "b"},       {"a\nb", 2, "b"},
      {"a\n\rb", 2, ""},       {"a\n\rb", 3, "b"},     // LF CR is two breaks
      {"only", 1, "only"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(A(MyFunct::LineOf(W(c.text), c.line)), c.want) << c.text << " line " << c.line;
}

TEST(LineOf, NulEndsTheText) {
  std::u16string t = W("a\r\nb");
  t += u'\0';
  t += W("\r\nc");
  EXPECT_EQ(A(MyFunct::LineOf(t, 3)), "b");
}

TEST(LeftPart, ClampsTheCount) {
  EXPECT_EQ(A(MyFunct::LeftPart(W("abc"), 5)), "abc");
  EXPECT_EQ(A(MyFunct::LeftPart(W("abc"), 2)), "ab");
  EXPECT_EQ(A(MyFunct::LeftPart(W("abc"), 0)), "");
  EXPECT_EQ(A(MyFunct::LeftPart(W("abc"), -1)), "");
}

// The start counts from 1, so 3,2 takes "cd". A negative count gives nothing, unlike zero. With
// the largest int as count, start plus count would overflow an int.
TEST(MidPart, ZeroOrOverlongCountMeansTheRest) {
  struct Case {
    int start, count;
    const char* want;
  } cases[] = {
      {3, 2, "cd"}, {3, 4, "cdef"}, {3, 10, "cdef"}, {3, 0, "cdef"}, {3, -4, ""},
      {7, 0, ""},   {6, 1, "f"},    {1, 6, "abcdef"}, {8, 1, ""},    {1, 2147483647, "abcdef"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(A(MyFunct::MidPart(W("abcdef"), c.start, c.count)), c.want)
        << c.start << "," << c.count;
}

TEST(WideText, EveryByteComesBack) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::u16string w = platform::ToWide(all);
  // Equal sizes mean one UTF-16 unit for each byte, which needs a single-byte code page.
  EXPECT_EQ(w.size(), all.size());
  EXPECT_EQ(platform::FromWide(w), all);
}

}  // namespace
