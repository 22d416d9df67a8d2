// The Linux package's build (Dovrek_linux) speaks UTF-8 whatever the locale: Cyrillic paths
// reach ibcmd as the UTF-8 names on the disk, and the window, the log, LastRun.json, a
// notification, [Keep] and [Copy] carry the same text; a settings file copied from a Russian
// Windows is read as Windows-1251 and said so; a damaged one is refused as ever.

#ifndef _WIN32

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "e2e/fixture.h"
#include "e2e/standin.h"
#include "e2e/utf8.h"
#include "platform/platform.h"
#include "support/json.h"

namespace {

// Log texts, Windows-1251 bytes.
// " выгрузка успешна: "
const std::string kLogOk = " \xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0 \xf3\xf1\xef\xe5\xf8\xed\xe0: ";
// " байт"
const std::string kLogBytes = " \xe1\xe0\xe9\xf2";
// " удалена старая выгрузка: "
const std::string kLogUnloadDeleted =
    " \xf3\xe4\xe0\xeb\xe5\xed\xe0 \xf1\xf2\xe0\xf0\xe0\xff \xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0: ";
// " копия сделана: "
const std::string kLogCopied = " \xea\xee\xef\xe8\xff \xf1\xe4\xe5\xeb\xe0\xed\xe0: ";
// " Dovrek.ini не в UTF-8: прочитан как Windows-1251"
const std::string kLogReadAs1251 =
    " Dovrek.ini \xed\xe5 \xe2 UTF-8: \xef\xf0\xee\xf7\xe8\xf2\xe0\xed \xea\xe0\xea Windows-1251";
// " выгрузка не начата "
const std::string kLogNotStarted =
    " \xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0 \xed\xe5 \xed\xe0\xf7\xe0\xf2\xe0 ";

// Names in UTF-8, as a Linux administrator types them.
const std::string kBin = "\xd0\x91\xd0\xb8\xd0\xbd 1\xd0\xa1";  // "Бин 1С"
const std::string kBases = "\xd0\x91\xd0\xb0\xd0\xb7\xd1\x8b";  // "Базы"
const std::string kBuh = "\xd0\x91\xd1\x83\xd1\x85";            // "Бух"
const std::string kAccount = "\xd0\xa3\xd1\x87\xd0\xb5\xd1\x82";  // "Учет"
const std::string kArchive = "\xd0\x90\xd1\x80\xd1\x85\xd0\xb8\xd0\xb2 1\xd0\xa1";  // "Архив 1С"
const std::string kCopies = "\xd0\x9a\xd0\xbe\xd0\xbf\xd0\xb8\xd0\xb8";  // "Копии"
const std::string kZup = "\xd0\x97\xd0\xb0\xd1\x80\xd0\xbf\xd0\xbb\xd0\xb0\xd1\x82\xd0\xb0";  // "Зарплата"

// A line's message: what follows its date-time text, whichever form the locale gives it.
std::string MessageIn(const std::string& line) {
  const std::size_t text = line.find_first_not_of("0123456789./:- APM");
  const std::size_t blank = text == std::string::npos ? line.size() : line.rfind(' ', text);
  return blank == std::string::npos ? line : line.substr(blank);
}

std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : LogLines(text)) out.push_back(MessageIn(l));
  return out;
}

std::vector<std::string> WindowMessages(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(MessageIn(l));
  }
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class LinuxUtf8 : public ProgramFolder {
 protected:
  void SetUp() override {
    ProgramFolder::SetUp();
    harness::PlaceProgram(harness::ToolPath("Dovrek_linux"), exe_);
    const char* was = std::getenv("LC_ALL");
    hadLocale_ = was != nullptr;
    locale_ = was ? was : "";
  }
  void TearDown() override {
    if (hadLocale_) {
      setenv("LC_ALL", locale_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
    ProgramFolder::TearDown();
  }

  // One run in that locale, a second after the last one ended so that its stamp is its own.
  struct Run {
    int code = -1;
    std::vector<std::string> window, log;
  };
  Run RunIn(const std::string& locale) {
    if (ended_ != 0)
      while (std::time(nullptr) <= ended_) harness::SleepMs(20);
    setenv("LC_ALL", locale.c_str(), 1);
    const std::vector<std::string> before = LogFiles();
    Run r;
    auto p = Start();
    EXPECT_TRUE(p->WaitExit(30000, r.code)) << "the program did not end by itself";
    ended_ = std::time(nullptr);
    r.window = WindowMessages(p->WindowText());
    for (const std::string& l : LogFiles())
      if (std::find(before.begin(), before.end(), l) == before.end())
        r.log = Messages(harness::ReadBytes(Path(l)));
    return r;
  }

  bool hadLocale_ = false;
  std::string locale_;
};

// One job whose start folder, infobase and output prefix hold Cyrillic and a blank, and one that
// fails so that the notification's summary names its Cyrillic label; the three nights in three
// locales, each keeping one unload and one copy.
TEST_F(LinuxUtf8, ACyrillicJobRunsTheSameInEveryLocale) {
  const std::string server = harness::ArchivePath("") + "../notify-server/";
  std::map<std::string, std::string> ports;
  std::istringstream info(harness::ReadBytes(server + "info"));
  for (std::string line; std::getline(info, line);)
    ports[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  ASSERT_FALSE(ports["http"].empty()) << "the notify_server CTest fixture starts the server";
  const std::string id = "linux-utf8-" + std::to_string(std::time(nullptr)) + "-" +
                         std::to_string(getpid());

  const std::string bin = Path(kBin), ibcmd = bin + "/ibcmd", failing = Path(kZup) + "/ibcmd";
  const std::string db = Path(kBases + "/" + kBuh + " " + kAccount);
  const std::string zup = "/srv/1c/" + kZup + " " + kAccount;
  const std::string out = Path(kArchive) + "/", copies = Path(kCopies) + "/";
  harness::MakeFolder(Path(kBases));
  harness::MakeFolder(db);
  harness::MakeFolder(Path(kArchive));
  harness::MakeFolder(Path(kCopies));
  const std::string sound = harness::ReadBytes(harness::ArchivePath("sound.zip"));
  InstallStandIn(ibcmd, "unload=" + harness::ArchivePath("sound.zip") + "\n");
  InstallStandIn(failing, "exit=1\n");
  WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Keep]\r\nUnloads=1\r\n"
           "[Copy]\r\nTo=" + Path(kCopies) + "\r\nKeep=1\r\nSameDisk=Y\r\n"
           "[Notify]\r\nFailure=http://127.0.0.1:" + ports["http"] + "/" + id + "/200\r\n"
           "FailureBody={summary}\r\n[Params]\r\n" +
           kBuh + "=" + ibcmd + ";infobase dump --db-path=\"" + db + "\";" + bin + ";" + out +
           kBuh + "_;N\r\n" +
           kZup + "=" + failing + ";infobase dump --db-path=\"" + zup + "\";" + Path(kZup) +
           ";" + out + kZup + "_;N\r\n");

  std::string previous;  // the last night's unload, in full
  std::size_t night = 0;
  for (const char* locale : {"C", "C.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(locale);
    ++night;
    const Run r = RunIn(locale);
    EXPECT_EQ(r.code, 1) << "one job failed";

    // ibcmd was given the UTF-8 names, in its start folder, and wrote where they point.
    const std::vector<StandInRun> runs = StandInRuns(ibcmd);
    ASSERT_EQ(runs.size(), night);
    const StandInRun& ran = runs.back();
    ASSERT_EQ(ran.args.size(), 4u) << ran.cmdline;
    EXPECT_EQ(ran.args[2], "--db-path=" + db);
    EXPECT_EQ(ran.cwd, bin);
    const std::string made = ran.args[3];
    EXPECT_EQ(made.rfind(out + kBuh + "_", 0), 0u) << made;
    const std::string name = made.substr(out.size());
    EXPECT_EQ(harness::ReadBytes(made), sound);
    // The night before's unload and copy are gone: one of each stays, under the same name.
    EXPECT_EQ(harness::ListFolder(out), std::vector<std::string>{name});
    EXPECT_EQ(harness::ListFolder(copies), std::vector<std::string>{name});
    EXPECT_EQ(harness::ReadBytes(copies + name), sound);

    const std::string size = std::to_string(sound.size());
    // The failing job never had a good unload in the history [Keep] keeps.
    const std::string failed = " FAILED (exit): " + zup + ", exit code 1; no good unload on record";
    for (const std::string& line :
         {" Backuping: " + db, " Unloaded: " + db + ", " + size + " bytes",
          " Copied: " + db + ", " + copies + name, failed})
      EXPECT_TRUE(Has(r.window, line)) << line << "\n" << Joined(r.window);
    EXPECT_EQ(Has(r.window, " Deleted old unload: " + previous), night > 1) << Joined(r.window);
    for (const std::string& line :
         {Utf8Of1251(logtext::kUnloadStart) + db,
          Utf8Of1251(kLogOk) + db + ", " + size + Utf8Of1251(kLogBytes),
          Utf8Of1251(kLogCopied) + db + ", " + copies + name, Utf8Of1251(logtext::kUnloadEnd)})
      EXPECT_TRUE(Has(r.log, line)) << line << "\n" << Joined(r.log);
    EXPECT_EQ(Has(r.log, Utf8Of1251(kLogUnloadDeleted) + previous), night > 1) << Joined(r.log);

    json::Value st;
    ASSERT_TRUE(json::Parse(harness::ReadBytes(Path("LastRun.json")), st));
    EXPECT_EQ(st["jobs"][0]["label"].text, db);
    EXPECT_EQ(st["jobs"][0]["file"].text, made);
    EXPECT_EQ(st["jobs"][0]["result"].text, "ok");
    EXPECT_EQ(st["jobs"][1]["label"].text, zup);
    if (night > 1) {
      ASSERT_EQ(st["jobs"][0]["deleted"].items.size(), 1u);
      EXPECT_EQ(st["jobs"][0]["deleted"].items[0].text, previous);
    }
    previous = made;
  }

  // Each night's failure notice, its summary naming the failed job as the window does.
  std::vector<std::string> bodies;
  std::istringstream requests(harness::ReadBytes(server + "requests.jsonl"));
  for (std::string line; std::getline(requests, line);) {
    json::Value v;
    if (json::Parse(line, v) && v["path"].text.rfind("/" + id + "/", 0) == 0)
      bodies.push_back(v["body"].text);
  }
  const std::string summary = platform::ComputerName() +
                              ": 1 of 2 unloads failed: FAILED (exit) " + zup +
                              ", exit code 1; no good unload on record";
  EXPECT_EQ(bodies, std::vector<std::string>(3, summary));
}

// A settings file from a Russian Windows (Windows-1251, no mark) is read and converted, and the
// run says so once at its start; a file saved as UTF-8 and damaged since is refused where the
// broken bytes stand, as ever.
TEST_F(LinuxUtf8, AWindows1251FileIsReadAndSaidOnceAndADamagedOneRefused) {
  const std::string bin = Path("bin"), ibcmd = bin + "/ibcmd";
  InstallStandIn(ibcmd, "unload=" + harness::ArchivePath("sound.zip") + "\n");
  harness::MakeFolder(Path(kArchive));
  // Бух=...;--db-path=/srv/1c/Бух;...;<folder>/Архив 1С/Бух_ in Windows-1251
  const std::string buh1251 = "\xc1\xf3\xf5";
  const std::string out1251 = Path("\xc0\xf0\xf5\xe8\xe2 1\xd1/");
  const std::string job1251 = buh1251 + "=" + ibcmd + ";infobase dump --db-path=/srv/1c/" +
                              buh1251 + ";" + bin + ";" + out1251 + buh1251 + "_;N\r\n";
  WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Params]\r\n" + job1251);

  const Run r = RunIn("C");
  EXPECT_EQ(r.code, 0);
  const std::string label = "/srv/1c/" + kBuh;
  ASSERT_FALSE(r.window.empty());
  EXPECT_EQ(r.window[0], " Dovrek.ini is not UTF-8: read as Windows-1251");
  EXPECT_EQ(std::count(r.window.begin(), r.window.end(), r.window[0]), 1);
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log[0], Utf8Of1251(kLogReadAs1251));
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), r.log[0]), 1);
  EXPECT_TRUE(Has(r.log, Utf8Of1251(logtext::kUnloadStart) + label)) << Joined(r.log);
  const std::vector<StandInRun> runs = StandInRuns(ibcmd);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].args.size(), 4u);
  EXPECT_EQ(runs[0].args[2], "--db-path=" + label);
  EXPECT_EQ(runs[0].args[3].rfind(Path(kArchive) + "/" + kBuh + "_", 0), 0u) << runs[0].args[3];
  EXPECT_TRUE(harness::FileExists(runs[0].args[3]));

  // The same job in UTF-8 with a mark, and one byte of its prefix broken.
  std::string damaged = Utf8Of1251(job1251);
  damaged.replace(damaged.rfind(kBuh + "_"), 2, "\xd0\x2d");
  WriteIni("\xef\xbb\xbf[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Params]\r\n" + damaged);
  const Run broken = RunIn("ru_RU.UTF-8");
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(StandInRuns(ibcmd).size(), 1u) << "a damaged job was started";
  EXPECT_FALSE(Has(broken.window, " Dovrek.ini is not UTF-8: read as Windows-1251"));
  EXPECT_TRUE(Has(broken.window,
                  " Not started: " + label + " (U+FFFD is not in the system's code page)"))
      << Joined(broken.window);
  // "символа U+FFFD нет в кодовой странице системы"
  const std::string note =
      "\xf1\xe8\xec\xe2\xee\xeb\xe0 U+FFFD \xed\xe5\xf2 \xe2 \xea\xee\xe4\xee\xe2\xee\xe9 "
      "\xf1\xf2\xf0\xe0\xed\xe8\xf6\xe5 \xf1\xe8\xf1\xf2\xe5\xec\xfb";
  EXPECT_TRUE(Has(broken.log, Utf8Of1251(kLogNotStarted) + label + " (" + Utf8Of1251(note) + ")"))
      << Joined(broken.log);
}

}  // namespace

#endif
