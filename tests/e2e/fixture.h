#pragma once
// A temporary program folder holding a copy of the executable, and what a test reads back.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"

class ProgramFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = harness::MakeTempFolder();
    exe_ = folder_ + ExeName();
    harness::PlaceProgram(harness::DovrekExe(), exe_);
  }
  void TearDown() override { harness::RemoveTree(folder_); }

  static std::string ExeName() {
#ifdef _WIN32
    return "Dovrek.exe";
#else
    return "Dovrek";
#endif
  }

  std::string Path(const std::string& name) const { return folder_ + name; }

  // A program's path below the program folder: SUB/NAME, with the system's ending.
  std::string Bin(const std::string& sub, const std::string& name) const {
#ifdef _WIN32
    return folder_ + sub + harness::Sep() + name + ".exe";
#else
    return folder_ + sub + harness::Sep() + name;
#endif
  }
  void WriteIni(const std::string& text) { harness::WriteSettings(Path("Dovrek.ini"), text); }

  std::unique_ptr<harness::Process> Start(const harness::StartOptions& o = {}) {
    started_ = std::time(nullptr);
    return harness::Start(exe_, o);
  }

  // Runs to the end; fails the test when the program does not end by itself in time.
  int RunToEnd(const harness::StartOptions& o = {}) {
    auto p = Start(o);
    int code = -1;
    EXPECT_TRUE(p->WaitExit(30000, code)) << "the program did not end by itself";
    ended_ = std::time(nullptr);
    return code;
  }

  std::vector<std::string> LogFiles() const {
    std::vector<std::string> logs;
    for (const std::string& n : harness::ListFolder(folder_))
      if (n.size() > 7 && n.compare(0, 3, "Log") == 0 && n.compare(n.size() - 4, 4, ".log") == 0)
        logs.push_back(n);
    return logs;
  }

  std::string folder_, exe_;
  std::time_t started_ = 0, ended_ = 0;
};

// Log lines as the program writes them: Windows-1251 bytes.
namespace logtext {
inline const std::string kUnloadEnd =
    "\x20\xe7\xe0\xe2\xe5\xf0\xf8\xe5\xed\xe8\xe5\x20\xe2\xfb\xe3\xf0\xf3\xe7\xea\xe8";
inline const std::string kUnloadStart =
    "\x20\xed\xe0\xf7\xe0\xeb\xee\x20\xe2\xfb\xe3\xf0\xf3\xe7\xea\xe8\x20";
inline const std::string kKilled7 =
    "\x20\xe7\xe0\xe2\xe5\xf0\xf8\xe5\xed\x20\xef\xf0\xee\xf6\xe5\xf1\xf1\x20\x28\xf3\xe1\xe8"
    "\xf2\x29\x20\x31\x43\x56\x37";
inline const std::string kKilled8 =
    "\x20\xe7\xe0\xe2\xe5\xf0\xf8\xe5\xed\x20\xef\xf0\xee\xf6\xe5\xf1\xf1\x20\x28\xf3\xe1\xe8"
    "\xf2\x29\x20\x31\x43\x56\x38";
}  // namespace logtext

// The warning that a locale whose date format can repeat stamps (US English; Wine's German) adds to
// every checked run, in the window, the log or LastRun.json; tests of other lines leave it out.
inline bool IsDateFormatWarning(const std::string& text) {
  return text.find("this system's date format can give two days the same file names") !=
             std::string::npos ||
         // " внимание: формат даты"
         text.find("\xe2\xed\xe8\xec\xe0\xed\xe8\xe5: \xf4\xee\xf0\xec\xe0\xf2 \xe4\xe0\xf2\xfb") !=
             std::string::npos;
}
inline std::vector<std::string> WithoutDateFormatWarning(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (!IsDateFormatWarning(l)) out.push_back(l);
  return out;
}

// Splits a log's bytes into lines at CR LF; fails on a line not so ended.
inline std::vector<std::string> LogLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t p = 0;
  while (p < bytes.size()) {
    std::size_t e = bytes.find("\r\n", p);
    if (e == std::string::npos) {
      ADD_FAILURE() << "log line without CR LF: " << bytes.substr(p);
      break;
    }
    lines.push_back(bytes.substr(p, e - p));
    p = e + 2;
  }
  return lines;
}

// The date-time text in front of a log or window line, and the message after it.
inline bool SplitStamped(const std::string& line, const std::string& message, std::string& when) {
  if (line.size() < message.size() ||
      line.compare(line.size() - message.size(), message.size(), message) != 0)
    return false;
  when = line.substr(0, line.size() - message.size());
  return harness::LooksLikeDateTimeText(when);
}

// A line's message: everything from the blank after its date-time text on. The longest such
// text counts, as a date alone is one too (at midnight).
inline std::string MessageOf(const std::string& line) {
  std::size_t cut = std::string::npos;
  for (std::size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1))
    if (harness::LooksLikeDateTimeText(line.substr(0, at))) cut = at;
  if (cut != std::string::npos) return line.substr(cut);
  ADD_FAILURE() << "no date-time text in front of: " << line;
  return line;
}
