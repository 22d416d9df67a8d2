// Settings files saved as UTF-8 or UTF-16 run exactly as the same text saved in the ANSI code
// page: the same command lines, parameter file, window lines and log bytes. A character the code
// page cannot hold keeps its job from starting, with a line saying which.

#include <cstdio>
#include <map>

#include "e2e/fixture.h"
#include "e2e/standin.h"
#include "support/unicode.h"

namespace {

using testtext::Utf16;
using testtext::Utf8;

// The text in the test locale's ANSI code page, for the characters these tests use.
std::string Ansi(const std::u32string& text) {
  static const std::map<char32_t, char> k1251 = {
      {U'\u0410', '\xc0'}, {U'\u0411', '\xc1'}, {U'\u0430', '\xe0'}, {U'\u0432', '\xe2'},
      {U'\u0433', '\xe3'}, {U'\u0434', '\xe4'}, {U'\u0437', '\xe7'}, {U'\u0438', '\xe8'},
      {U'\u043c', '\xec'}, {U'\u043d', '\xed'}, {U'\u043e', '\xee'}, {U'\u0440', '\xf0'},
      {U'\u0422', '\xd2'}, {U'\u0443', '\xf3'}, {U'\u0445', '\xf5'}, {U'\u044b', '\xfb'}};
  std::string out;
  for (char32_t u : text) {
    if (u < 0x80) out += static_cast<char>(u);
    else if (u <= 0xff) out += static_cast<char>(u);  // Latin-1 is 1252's own
    else out += k1251.at(u);
  }
  return out;
}

bool Cyrillic() { return harness::TestLocale() == "ru_RU"; }

// Window and log lines with their date-time text, and stamps anywhere, written as WHEN and STAMP.
class Encodings : public ProgramFolder {
 protected:
  std::string Sub(const std::string& sub) const { return folder_ + sub; }
  std::string Stamped(std::string s) const {
    for (const std::string& stamp : harness::ExpectedStamps(started_, ended_))
      for (std::size_t p; (p = s.find(stamp)) != std::string::npos;) s.replace(p, stamp.size(), "STAMP");
    return s;
  }
  static std::string Lines(const std::string& text) {
    std::string out;
    for (const std::string& line : LogLines(text)) {
      std::size_t when = 0;
      for (std::size_t n = std::min<std::size_t>(line.size(), 32); n > 0 && !when; --n)
        if (harness::LooksLikeDateTimeText(line.substr(0, n))) when = n;
      EXPECT_GT(when, 0u) << line;
      out += "WHEN" + line.substr(when) + "\n";
    }
    return out;
  }

  // Everything the user and the 1C programs see of one run.
  struct Seen {
    int exitCode = -1;
    std::vector<std::string> runs;  // per program start: arguments, command line, folder, prm
    std::string window, log;
  };

  Seen RunWith(const std::string& iniBytes, const std::vector<std::string>& programs) {
    for (const std::string& log : LogFiles()) std::remove(Path(log).c_str());
    for (const std::string& p : programs) harness::WriteBytes(p + ".rec", "");
    harness::WriteSettings(Path("Dovrek.ini"), iniBytes);
    Seen seen;
    auto p = Start();
    EXPECT_TRUE(p->WaitExit(30000, seen.exitCode));
    ended_ = std::time(nullptr);
    std::string lastWindow;
    for (const std::string& program : programs)
      for (const StandInRun& r : StandInRuns(program)) {
        std::string all = "program " + program + "\n";
        for (const std::string& a : r.args) all += "arg " + a + "\n";
        all += "cmdline " + r.cmdline + "\ncwd " + r.cwd + "\nprm " + r.prm + "\n";
        seen.runs.push_back(Stamped(all));
        lastWindow = r.window;
      }
#ifdef _WIN32
    // The window closes with the run: what it showed while the last job ran.
    seen.window = Lines(lastWindow);
#else
    seen.window = Lines(p->WindowText());
#endif
    const std::vector<std::string> logs = LogFiles();
    EXPECT_EQ(logs.size(), 1u);
    if (logs.size() == 1) seen.log = Stamped(Lines(harness::ReadBytes(Path(logs[0]))));
    return seen;
  }
};

TEST_F(Encodings, TheSameSettingsInEveryEncodingRunAlike) {
  const std::string p7 = Bin("bin77", "1cv7s"), p8 = Bin("bin8", "1cv8");
  InstallStandIn(p7);
  InstallStandIn(p8);
  std::u32string base, arc, user;
  if (Cyrillic()) {
    base = U"C:\\\u0411\u0430\u0437\u044b\\";        // C:\Базы\ .
    arc = U"D:\\\u0410\u0440\u0445\u0438\u0432\\";   // D:\Архив\ .
    user = U"\u0410\u0434\u043c\u0438\u043d";        // Админ
  } else {
    base = U"C:\\B\u00e4se\\";
    arc = U"D:\\Arch\u00efv\\";
    user = U"M\u00fcller";
  }
  auto u = [](const std::string& ascii) { return std::u32string(ascii.begin(), ascii.end()); };
  const std::u32string text =
      U"[Logs]\r\nLog=Y\r\n[Params]\r\n" + base + U"7=" + u(p7) + U";CONFIG /D" + base +
      U"Buh /N" + user + U" /PSecret;" + u(Sub("bin77")) + U";" + arc + U"Buh_;Y\r\n" +
      U"\u0422=" + u(p8) + U";DESIGNER /F" + base + U"Trade /DisableStartupMessages /N" + user +
      U" /DumpIB;" + u(Sub("bin8")) + U";" + arc + U"Trade_;N\r\n";
  std::u32string keyed = text;
  if (!Cyrillic()) keyed.replace(keyed.find(U'\u0422'), 1, U"T");  // Т is not in 1252

  const Seen reference = RunWith(Ansi(keyed), {p7, p8});
  ASSERT_EQ(reference.runs.size(), 2u);
  // The ANSI file as ever: the letters reach the programs, the window and the log as its bytes.
  const std::string archive = Ansi(arc), label7 = Ansi(base) + "Buh";
  EXPECT_NE(reference.runs[0].find("UnloadToFile=\"" + archive + "Buh_STAMP.zip\""),
            std::string::npos) << reference.runs[0];
  EXPECT_NE(reference.runs[0].find("arg /N" + Ansi(user) + "\n"), std::string::npos);
  EXPECT_NE(reference.runs[1].find("arg " + archive + "Trade_STAMP.dt\n"), std::string::npos)
      << reference.runs[1];
  EXPECT_EQ(reference.log, "WHEN" + logtext::kUnloadStart + label7 + "\nWHEN" +
                               logtext::kUnloadStart + Ansi(base) + "Trade\nWHEN" +
                               logtext::kUnloadEnd + "\n");
  EXPECT_EQ(reference.window, "WHEN Backuping: " + label7 + "\nWHEN Backuping: " + Ansi(base) +
                                  "Trade\n");

  const struct {
    const char* what;
    std::string bytes;
  } saved[] = {{"UTF-8 with mark", "\xef\xbb\xbf" + Utf8(keyed)},
               {"UTF-8 without mark", Utf8(keyed)},
               {"UTF-16 LE", Utf16(keyed, true)},
               {"UTF-16 BE", Utf16(keyed, false)}};
  for (const auto& s : saved) {
    SCOPED_TRACE(s.what);
    const Seen seen = RunWith(s.bytes, {p7, p8});
    EXPECT_EQ(seen.exitCode, 0);
    EXPECT_EQ(seen.runs, reference.runs);
    EXPECT_EQ(seen.window, reference.window);
    EXPECT_EQ(seen.log, reference.log);
  }
}

TEST_F(Encodings, AJobWithACharacterTheCodePageLacksIsNotStartedAndSaysWhy) {
  const std::string p8 = Bin("bin8", "1cv8");
  InstallStandIn(p8);
  // 中 in the label of the first job (shown as "?"), as the last character of the second's
  // output prefix, where trimming the field would have hidden it, and in a password, which is
  // never shown, not even a character of it.
  const std::string b8 = Sub("bin8");
  auto u = [](const std::string& ascii) { return std::u32string(ascii.begin(), ascii.end()); };
  const std::u32string text =
      U"[Logs]\r\nLog=Y\r\n[Params]\r\n"
      U"1=" + u(p8) + U";DESIGNER /FC:\\\u4E2DBase /DisableStartupMessages /DumpIB;" + u(b8) +
      U";D:\\Arc\\A_;N\r\n"
      U"2=" + u(p8) + U";DESIGNER /FC:\\Two /DisableStartupMessages /DumpIB;" + u(b8) +
      U";D:\\Arc\\\u4E2D\r\n"
      U"2p=" + u(p8) + U";DESIGNER /FC:\\Pw /NAdmin /PSe\u4E2Dcret /DumpIB;" + u(b8) +
      U";D:\\Arc\\P_;N\r\n"
      U"3=" + u(p8) + U";DESIGNER /FC:\\Three /DisableStartupMessages /DumpIB;" + u(b8) +
      U";D:\\Arc\\C_;N\r\n";
  const std::string reason = " (U+4E2D is not in the system's code page)";
  // "выгрузка не начата", "символа U+4E2D нет в кодовой странице системы"
  const std::string notStarted = " \xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0 \xed\xe5 \xed\xe0\xf7\xe0\xf2\xe0 ";
  const std::string logReason =
      " (\xf1\xe8\xec\xe2\xee\xeb\xe0 U+4E2D \xed\xe5\xf2 \xe2 \xea\xee\xe4\xee\xe2\xee\xe9 "
      "\xf1\xf2\xf0\xe0\xed\xe8\xf6\xe5 \xf1\xe8\xf1\xf2\xe5\xec\xfb)";
  const std::string passwordReason =
      " (a character of the password is not in the system's code page)";
  // "одного из символов пароля нет в кодовой странице системы"
  const std::string passwordLogReason =
      " (\xee\xe4\xed\xee\xe3\xee \xe8\xe7 \xf1\xe8\xec\xe2\xee\xeb\xee\xe2 \xef\xe0\xf0\xee\xeb\xff "
      "\xed\xe5\xf2 \xe2 \xea\xee\xe4\xee\xe2\xee\xe9 \xf1\xf2\xf0\xe0\xed\xe8\xf6\xe5 "
      "\xf1\xe8\xf1\xf2\xe5\xec\xfb)";
  for (const std::string& bytes : {Utf8(text), Utf16(text, true)}) {
    const Seen seen = RunWith(bytes, {p8});
    EXPECT_EQ(seen.exitCode, 0);
    ASSERT_EQ(seen.runs.size(), 1u) << "only the third job runs";
    EXPECT_NE(seen.runs[0].find("arg D:\\Arc\\C_STAMP.dt\n"), std::string::npos) << seen.runs[0];
    EXPECT_EQ(seen.window, "WHEN Not started: C:\\?Base" + reason + "\n"
                           "WHEN Not started: C:\\Two" + reason + "\n"
                           "WHEN Not started: C:\\Pw /NAdmin" + passwordReason + "\n"
                           "WHEN Backuping: C:\\Three\n");
    EXPECT_EQ(seen.log, "WHEN" + notStarted + "C:\\?Base" + logReason + "\n"
                        "WHEN" + notStarted + "C:\\Two" + logReason + "\n"
                        "WHEN" + notStarted + "C:\\Pw /NAdmin" + passwordLogReason + "\n"
                        "WHEN" + logtext::kUnloadStart + "C:\\Three\n"
                        "WHEN" + logtext::kUnloadEnd + "\n");
  }
}

}  // namespace
