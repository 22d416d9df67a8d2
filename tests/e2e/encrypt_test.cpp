// Encrypted copies end to end: the copy of an unload is <name>.zip, which 7-Zip opens with the
// password to the unload's bytes and refuses with another, whose directory Python's zipfile
// reads; the password in no line, status, history or archive; the settings that cannot be used.

#include <algorithm>
#include <cstdlib>
#include <set>

#include "e2e/fixture.h"
#include "e2e/host_tools.h"
#include "e2e/protect.h"
#include "e2e/standin.h"
#include "support/json.h"

namespace {

using namespace hosttools;

const char kPassword[] = "Kx7-pQ2!vRt9_mWz4#LsYb";

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct Night {
  int code = -1;
  std::vector<std::string> made;
  std::vector<std::string> logLines, windowLines;
  std::string logBytes, windowBytes, statusBytes;
  json::Value status;
  const json::Value& Job(std::size_t i) const { return status["jobs"][i]; }
  std::string Made(const std::string& prefix) const {
    for (const std::string& m : made)
      if (NameOf(m).rfind(prefix, 0) == 0) return m;
    ADD_FAILURE() << "no unload " << prefix;
    return "";
  }
};

class EncryptedCopy : public ProgramFolder {
 protected:
  void SetUp() override {
    ProgramFolder::SetUp();
    out_ = folder_ + "out" + harness::Sep();
    dest_ = folder_ + "dest" + harness::Sep();
    harness::MakeFolder(folder_ + "out");
    harness::MakeFolder(folder_ + "dest");
  }

  std::string Job(const std::string& key, bool v77, const std::string& prefix) {
    const std::string p = Bin(key, v77 ? "1cv7" : "1cv8");
    InstallStandIn(p, "unload=" + harness::ArchivePath("sound.zip") + "\n");
    programs_.insert(p);
    return key + "=" + p +
           (v77 ? ";CONFIG /DC:\\" + key + " /NAdmin;"
                : ";DESIGNER /FC:\\" + key + " /NAdmin /DumpIB;") +
           folder_ + key + ";" + out_ + prefix + ";N\r\n";
  }
  void Settings(const std::string& copy) {
    WriteIni("[Logs]\r\nLog=Y\r\n[Check]\r\nVerify=Y\r\n[Copy]\r\nTo=" +
             dest_.substr(0, dest_.size() - 1) + "\r\nSameDisk=Y\r\n" + copy + "[Params]\r\n" +
             Job("Buh", true, "Buh_") + Job("Trade", false, "Trade_"));
  }
  std::set<std::string> Dest() const {
    const std::vector<std::string> n = harness::ListFolder(dest_);
    return {n.begin(), n.end()};
  }

  Night Run() {
    if (ended_ != 0)
      while (std::time(nullptr) <= ended_) harness::SleepMs(20);
    const std::vector<std::string> before = harness::ListFolder(out_), logs = LogFiles();
    Night n;
    auto p = Start();
    EXPECT_TRUE(p->WaitExit(30000, n.code)) << "the program did not end by itself";
    ended_ = std::time(nullptr);
    for (const std::string& f : harness::ListFolder(out_))
      if (std::find(before.begin(), before.end(), f) == before.end()) n.made.push_back(out_ + f);
    for (const std::string& l : LogFiles())
      if (std::find(logs.begin(), logs.end(), l) == logs.end()) {
        n.logBytes += harness::ReadBytes(Path(l));
        for (const std::string& line : LogLines(harness::ReadBytes(Path(l))))
          n.logLines.push_back(MessageOf(line));
      }
    n.windowBytes = LastWindowOf(programs_, *p);
    for (const std::string& l : LogLines(n.windowBytes)) n.windowLines.push_back(MessageOf(l));
    n.statusBytes = harness::ReadBytes(Path("LastRun.json"));
    EXPECT_TRUE(json::Parse(n.statusBytes, n.status)) << n.statusBytes;
    return n;
  }

  // The copy opens with the password to the unload's bytes and with no other; zipfile sees one
  // entry, the unload's name, stored inside AES-256.
  void ExpectOpens(const std::string& zip, const std::string& unload, const std::string& pw) {
    const std::string bytes = harness::ReadBytes(unload);
    EXPECT_NE(SevenZipTest(zip, pw).find("Everything is Ok"), std::string::npos) << zip;
    EXPECT_TRUE(SevenZipExtract(zip, pw) == bytes) << zip;
    const std::string wrong = SevenZipTest(zip, pw + "x");
    EXPECT_NE(wrong.find("Wrong password"), std::string::npos) << wrong;
    EXPECT_EQ(ZipfileListing(zip), NameOf(unload) + "|" + std::to_string(bytes.size()) + "|" +
                                       std::to_string(bytes.size() + 28) + "|99|2049|AE-2 AE 3 0\n");
    EXPECT_EQ(harness::ReadBytes(zip).find(pw), std::string::npos);
  }

  std::string out_, dest_;
  std::set<std::string> programs_;
};

// A plain night, then two encrypted nights with Keep=1: each encrypted copy opens to its
// unload; the second prunes the first encrypted copy and never the plain one; names in the
// lines and the status are the archives'; the password is nowhere.
TEST_F(EncryptedCopy, OpensWithThePasswordAndKeepsItsOwnKind) {
  Settings("Keep=1\r\n");
  const Night plain = Run();
  ASSERT_EQ(plain.code, 0) << Joined(plain.windowLines);
  Settings("Keep=1\r\nPassword=" + std::string(kPassword) + "\r\n");
  // Each night's copies, looked at before the next night.
  const auto night = [&] {
    const Night n = Run();
    EXPECT_EQ(n.code, 0) << Joined(n.windowLines);
    for (std::size_t j : {0u, 1u}) {
      const std::string unload = n.Made(j == 0 ? "Buh_" : "Trade_");
      const std::string zip = dest_ + NameOf(unload) + ".zip";
      EXPECT_EQ(n.Job(j)["result"].text, "ok");
      EXPECT_EQ(n.Job(j)["copy"].text, zip);
      // " копия сделана: "
      EXPECT_TRUE(Has(n.logLines, " \xea\xee\xef\xe8\xff \xf1\xe4\xe5\xeb\xe0\xed\xe0: C:\\" +
                                      std::string(j == 0 ? "Buh" : "Trade /NAdmin") + ", " + zip))
          << Joined(n.logLines);
      ExpectOpens(zip, unload, kPassword);
    }
    for (const std::string* text : {&n.logBytes, &n.windowBytes, &n.statusBytes})
      EXPECT_EQ(text->find(kPassword), std::string::npos) << *text;
    return n;
  };
  const Night n1 = night(), n2 = night();
  EXPECT_EQ(NameOf(n1.Made("Buh_")).substr(NameOf(n1.Made("Buh_")).size() - 4), ".zip");
  std::set<std::string> want;
  for (const std::string& m : plain.made) want.insert(NameOf(m));
  for (const std::string& m : n2.made) want.insert(NameOf(m) + ".zip");
  EXPECT_EQ(Dest(), want);
  EXPECT_EQ(n2.Job(0)["copyDeleted"].items.size(), 1u);
  EXPECT_EQ(harness::ReadBytes(Path("Dovrek.history")).find(kPassword), std::string::npos);

  // The password off again: a plain night prunes the plain copies only.
  Settings("Keep=1\r\n");
  const Night back = Run();
  EXPECT_EQ(back.code, 0) << Joined(back.windowLines);
  want.clear();
  for (const std::string& m : n2.made) want.insert(NameOf(m) + ".zip");
  for (const std::string& m : back.made) want.insert(NameOf(m));
  EXPECT_EQ(Dest(), want);
}

// A password that cannot be used: named by its key, and every job nocopy, nothing at the
// destination, never a copy in the clear. A short one is used, with its warning.
TEST_F(EncryptedCopy, APasswordThatCannotBeUsedMakesNoCopy) {
  const struct {
    std::string value, reason;
  } cases[] = {
      {"", "it is empty"},
#ifdef _WIN32
      {"dpapi:AQAAANCMnd8BFdERjHoAwE", "the protected password cannot be read by this account on this computer"},
#else
      {"dpapi:AQAAANCMnd8BFdERjHoAwE", "this system has no Windows data protection to read the protected password"},
#endif
      {"\xcf\xe0\xf0\xee\xeb\xfc-long-enough-1",
       "only printable ASCII characters can be used: archivers disagree on others"},
  };
  for (const auto& c : cases) {
    Settings("Password=" + c.value + "\r\n");
    const Night n = Run();
    EXPECT_EQ(n.code, 2) << c.value;  // every job failed
    EXPECT_TRUE(Has(n.windowLines, " Setting ignored: [Copy] Password (" + c.reason + ")"))
        << Joined(n.windowLines);
    EXPECT_TRUE(Has(n.logLines, " \xed\xe5\xe2\xe5\xf0\xed\xe0\xff \xed\xe0\xf1\xf2\xf0\xee\xe9"
                                "\xea\xe0, \xed\xe5 \xf3\xf7\xe8\xf2\xfb\xe2\xe0\xe5\xf2\xf1\xff: "
                                "[Copy] Password"))
        << Joined(n.logLines);
    for (std::size_t j : {0u, 1u}) {
      EXPECT_EQ(n.Job(j)["result"].text, "nocopy");
      EXPECT_EQ(n.Job(j)["detail"].text,
                "the copy to " + dest_ + " failed: the password setting cannot be used");
    }
    EXPECT_TRUE(Dest().empty());
    if (!c.value.empty()) {
      for (const std::string* text : {&n.logBytes, &n.windowBytes, &n.statusBytes})
        EXPECT_EQ(text->find(c.value), std::string::npos) << *text;
    }
  }
  Settings("Password=short-1\r\n");
  const Night n = Run();
  EXPECT_EQ(n.code, 0) << Joined(n.windowLines);
  const std::string warning =
      " Warning: [Copy] Password is shorter than 12 characters: a short password is soon guessed";
  EXPECT_TRUE(Has(n.windowLines, warning)) << Joined(n.windowLines);
  ExpectOpens(dest_ + NameOf(n.Made("Trade_")) + ".zip", n.Made("Trade_"), "short-1");
}

// DovrekProtect /new: 24 characters from the system's generator, fresh each time; under Windows
// the password it prints opens the copies made with the protected value it prints.
TEST_F(EncryptedCopy, TheNewPasswordOfTheMakerOpensTheCopies) {
  std::string exe = harness::DovrekExe();
  exe = exe.substr(0, exe.find_last_of("/\\") + 1) + "DovrekProtect";
#ifdef _WIN32
  exe += ".exe";
  std::string passwords[2], value;
  for (std::string& password : passwords) {
    std::string out, err;
    ASSERT_EQ(harness::RunConsole(exe, {"/new"}, "", out, err), 0) << err;
    const std::string first = "New password (keep it outside this server): ";
    const std::string second = "\r\nProtected value: ";  // a console's lines
    ASSERT_EQ(out.compare(0, first.size(), first), 0) << out;
    const std::size_t cut = out.find(second);
    ASSERT_NE(cut, std::string::npos) << out;
    password = out.substr(first.size(), cut - first.size());
    value = out.substr(cut + second.size());
    value.erase(value.find("\r\n"));
    // Not a value for [Copy] alone: the same for [Upload], and how a notification takes it.
    EXPECT_EQ(out.substr(cut + second.size() + value.size()),
              "\r\nIn Dovrek.ini it stands in place of the password, in [Copy] and [Upload] "
              "alike:\r\n  Password=" + value + "\r\nA [Notify] value is protected whole: put "
              "the password into its URL or body and protect\r\nthat line with DovrekProtect "
              "/user.\r\n");
    EXPECT_EQ(password.size(), 24u);
    EXPECT_EQ(password.find_first_not_of(
                  "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"),
              std::string::npos) << password;
    EXPECT_EQ(value.compare(0, 6, "dpapi:"), 0) << value;
  }
  EXPECT_NE(passwords[0], passwords[1]);
  Settings("Password=" + value + "\r\n");
  const Night n = Run();
  EXPECT_EQ(n.code, 0) << Joined(n.windowLines);
  EXPECT_TRUE(std::none_of(n.windowLines.begin(), n.windowLines.end(), [](const std::string& l) {
    return l.find("Warning: [Copy] Password") != std::string::npos;
  }));
  ExpectOpens(dest_ + NameOf(n.Made("Trade_")) + ".zip", n.Made("Trade_"), passwords[1]);
#else
  std::string out, err;
  EXPECT_EQ(harness::RunConsole(exe, {"/new"}, "", out, err), 3);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("no Windows data protection"), std::string::npos) << err;
#endif
}

#ifdef _WIN32
// A protected password opens the copies; its dpapi: text and the password are nowhere.
TEST_F(EncryptedCopy, AProtectedPasswordOpensTheCopies) {
  const std::string value = SystemProtected(kPassword, false);
  ASSERT_FALSE(value.empty());
  Settings("Password=" + value + "\r\n");
  const Night n = Run();
  EXPECT_EQ(n.code, 0) << Joined(n.windowLines);
  ExpectOpens(dest_ + NameOf(n.Made("Buh_")) + ".zip", n.Made("Buh_"), kPassword);
  for (const std::string* text : {&n.logBytes, &n.windowBytes, &n.statusBytes})
    EXPECT_EQ(text->find(value.substr(6, 40)), std::string::npos) << *text;
}
#endif

}  // namespace

#ifndef _WIN32
namespace {

using namespace hosttools;

// An unload of 4.5 GB (sparse, so made at once): its encrypted copy is a Zip64 archive that
// 7-Zip tests good with the password and Python's zipfile lists with the full sizes. Slow (the
// copy, its read-back and 7-Zip each go through 4.5 GB), so it runs in a ctest entry of its
// own, once, with DOVREK_LARGE_COPY=1.
TEST_F(EncryptedCopy, AnUnloadOf4Point5GBGivesAZip64Archive) {
  if (std::getenv("DOVREK_LARGE_COPY") == nullptr) GTEST_SKIP() << "set DOVREK_LARGE_COPY=1";
  const unsigned long long size = 4500000000ULL;
  const std::string p = Bin("Big", "1cv8");
  InstallStandIn(p, "sparse=" + std::to_string(size) + "\n");
  programs_.insert(p);
  WriteIni("[Check]\r\nVerify=Y\r\n[Copy]\r\nTo=" + dest_.substr(0, dest_.size() - 1) +
           "\r\nSameDisk=Y\r\nPassword=" + kPassword + "\r\n[Params]\r\nBig=" + p +
           ";DESIGNER /FC:\\Big /NAdmin /DumpIB;" + folder_ + "Big;" + out_ + "Big_;N\r\n");
  auto run = Start();
  int code = -1;
  ASSERT_TRUE(run->WaitExit(600000, code));
  EXPECT_EQ(code, 0);
  const std::vector<std::string> made = harness::ListFolder(out_);
  ASSERT_EQ(made.size(), 1u);
  const std::string zip = dest_ + made[0] + ".zip";
  ASSERT_TRUE(harness::FileExists(zip));
  const std::string test = SevenZipTest(zip, kPassword);
  EXPECT_NE(test.find("Everything is Ok"), std::string::npos) << test;
  EXPECT_NE(test.find("Size:       " + std::to_string(size)), std::string::npos) << test;
  EXPECT_EQ(ZipfileListing(zip), made[0] + "|" + std::to_string(size) + "|" +
                                     std::to_string(size + 28) + "|99|2049|AE-2 AE 3 0\n");
  std::string zip64;
  Host("python3", {"-c",
                   "import sys;b=open(sys.argv[1],'rb').read(4096);"
                   "print(b[18:26].hex(), b[30+int.from_bytes(b[26:28],'little'):][:4].hex())",
                   zip},
       zip64);
  EXPECT_EQ(zip64, "ffffffffffffffff 01001000\n") << "sizes in the Zip64 field, first of the extra";
}

}  // namespace
#endif
