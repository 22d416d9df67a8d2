// The backend-independent half of the test harness: options, and what the locales make of
// dates and times, written out here as the user would expect to see them.

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <regex>
#include <string>

#include "support/harness.h"

namespace harness {
namespace {

// Holds the paths given on the command line and works out how dates and times should look under
// the test locale. Configure has to run first, since the path functions build on the two strings
// it fills. ExpectedStamps and LooksLikeDateTimeText both follow TestLocale, so a locale added to
// the one needs its counterpart in the other. The file helpers here serve both backends, which
// supply SetReadableByAll.
std::string g_dovrek;
std::string g_tools;

#ifdef _WIN32
const bool kWindows = true;
#else
const bool kWindows = false;
#endif

// Pads 0 to 99 to two digits: 7 gives "07" and 12 stays "12".
std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The date-time text of one moment as each backend writes it under each test locale.
std::string DateTimeFor(std::time_t when) {
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &when);
#else
  localtime_r(&when, &t);
#endif
  const std::string loc = TestLocale();
  const int day = t.tm_mday, month = t.tm_mon + 1, year = t.tm_year + 1900;
  // A twelve-hour clock has no hour 0: hours 0 and 12 both give 12, and 15 gives 3.
  const int h24 = t.tm_hour, h12 = (t.tm_hour % 12 == 0) ? 12 : t.tm_hour % 12;
  const std::string mmss = Two(t.tm_min) + ":" + Two(t.tm_sec);
  const std::string ampm = t.tm_hour < 12 ? "AM" : "PM";
  std::string date, time;
  if (loc == "en_US") {
    date = kWindows ? std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year)
                    : Two(month) + "/" + Two(day) + "/" + std::to_string(year);
    time = (kWindows ? std::to_string(h12) : Two(h12)) + ":" + mmss + " " + ampm;
  } else if (loc == "de_DE") {
    date = kWindows ? std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year)
                    : Two(day) + "." + Two(month) + "." + std::to_string(year);
    time = Two(h24) + ":" + mmss;
  } else {  // ru_RU
    date = Two(day) + "." + Two(month) + "." + std::to_string(year);
    time = Two(h24) + ":" + mmss;
  }
  // Exactly at midnight the text is the date alone, which is why the time is an optional group in
  // the patterns of LooksLikeDateTimeText.
  if (t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0) return date;
  return date + " " + time;
}

}  // namespace

void Configure(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
    // 9 is the prefix's length. A repeated option replaces the earlier one.
    if (a.rfind("--dovrek=", 0) == 0) g_dovrek = a.substr(9);
    if (a.rfind("--tools=", 0) == 0) g_tools = a.substr(8);
  }
}

std::string DovrekExe() { return g_dovrek; }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

void WriteSettings(const std::string& path, const std::string& bytes) {
  WriteBytes(path, bytes);
  // The file has to exist before its permissions can be set, so the writing comes first.
  SetReadableByAll(path, false);
}

// A file that cannot be opened reads as an empty string, with no exception.
std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}


std::string ToolPath(const std::string& name) {
  return g_tools + "/" + name + (kWindows ? ".exe" : "");
}

std::string ArchivePath(const std::string& name) { return g_tools + "/archives/" + name; }

std::string TestLocale() {
  const char* loc = std::getenv("DOVREK_TEST_LOCALE");
  return loc && *loc ? loc : "ru_RU";
}

std::vector<std::string> ExpectedStamps(std::time_t from, std::time_t to) {
  std::vector<std::string> stamps;
  // One stamp for each second, both ends included: from 100 to 102 gives three, and a `from` later
  // than `to` gives none.
  for (std::time_t t = from; t <= to; ++t) {
    std::string s;
    // Separators are dropped: under de_DE on Windows, "5.3.2024 07:08:09" becomes "532024070809".
    for (char c : DateTimeFor(t))
      if (!std::strchr(".: /", c)) s += c;
    stamps.push_back(s);
  }
  return stamps;
}

bool LooksLikeDateTimeText(const std::string& text) {
  const std::string loc = TestLocale();
  std::string re;
  if (loc == "en_US")
    re = kWindows ? R"(\d{1,2}/\d{1,2}/\d{4}( \d{1,2}:\d\d:\d\d (AM|PM))?)"
                  : R"(\d\d/\d\d/\d{4}( \d\d:\d\d:\d\d (AM|PM))?)";
  else if (loc == "de_DE")
    re = R"(\d{1,2}\.\d{1,2}\.\d{4}( \d\d:\d\d:\d\d)?)";
  else
    re = R"(\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)?)";
  // regex_match wants the whole text to fit, so a log line must be cut down to its date and time
  // first.
  return std::regex_match(text, std::regex(re));
}

}  // namespace harness
