// Job entries cut into label and fields, and the command built for each: the worked examples
// of the settings reference and the awkward entries administrators actually write.

#include <gtest/gtest.h>

#include "form/Jobs.h"

namespace {

const char kFolder[] = "F\\";
const char kStamp[] = "STAMP";
const char kPrm[] = " /@\"F\\Dovrek.prm\"";

struct Case {
  const char* entry;
  const char* label;
  bool v77;
  std::string arguments;
  const char* output;
};

TEST(BuildJob, CutsLabelFieldsAndCommand) {
  const Case cases[] = {
      // The worked examples.
      {"1=C:\\1Cv77\\BIN\\1cv7s.exe;CONFIG /DC:\\Base /NAdmin;C:\\1Cv77\\BIN;D:\\Arc\\Base_;Y",
       "C:\\Base", true, std::string("CONFIG /DC:\\Base /NAdmin") + kPrm, "D:\\Arc\\Base_STAMP.zip"},
      {"2=C:\\1cv8\\bin\\1cv8.exe;DESIGNER /FC:\\Base8 /NAdmin /DumpIB;C:\\1cv8\\bin;D:\\Arc\\B8_;N",
       "C:\\Base8 /NAdmin", false, "DESIGNER /FC:\\Base8 /NAdmin /DumpIB D:\\Arc\\B8_STAMP.dt",
       "D:\\Arc\\B8_STAMP.dt"},
      {"3=C:\\1Cv77\\BIN\\1cv7.exe;CONFIG /NAdmin /DC:\\Zup;C:\\1Cv77\\BIN;D:\\Arc\\Zup_;y", "",
       true, std::string("CONFIG /NAdmin /DC:\\Zup") + kPrm, "D:\\Arc\\Zup_STAMP.zip"},
      {"4=C:\\1cv8\\bin\\1cv8.exe;DESIGNER /FC:\\Trade /NAdmin /DumpIB /OutC:\\Arc\\dump.log;"
       "C:\\1cv8\\bin;D:\\Arc\\Trade_;N",
       "C:\\Trade /NAdmin", false,
       "DESIGNER /FC:\\Trade /NAdmin /DumpIB D:\\Arc\\Trade_STAMP.dt /OutC:\\Arc\\dump.log",
       "D:\\Arc\\Trade_STAMP.dt"},
      {"6=C:\\1cv8\\bin\\1cv8.exe;DESIGNER /SSrv\\Trade /NAdmin /DumpIB;C:\\1cv8\\bin;D:\\Arc\\Srv_;N",
       "", false, "DESIGNER /SSrv\\Trade /NAdmin /DumpIB D:\\Arc\\Srv_STAMP.dt",
       "D:\\Arc\\Srv_STAMP.dt"},
      {"7=", "", false, "/DumpIB STAMP.dt", "STAMP.dt"},
      // Blanks and control characters around the entry and the fields go.
      {"  k = \t p\\1cv8.exe ; DESIGNER /DumpIB ; w ; o_ ; N \r\n", "", false,
       "DESIGNER /DumpIB o_STAMP.dt", "o_STAMP.dt"},
      // The label between "/N" directly behind "/D": the rest of the entry, cut at "/P".
      {"k=1cv7.exe;CONFIG /D/NAdmin /PSecret;w;o_;N", "/NAdmin", true,
       std::string("CONFIG /D/NAdmin /PSecret") + kPrm, "o_STAMP.zip"},
      // The password never reaches the label, in either letter case.
      {"k=C:\\1cv7\\1cv7.exe;CONFIG /DC:\\Base /PSecret /NAdmin;w;o_;N", "C:\\Base", true,
       std::string("CONFIG /DC:\\Base /PSecret /NAdmin") + kPrm, "o_STAMP.zip"},
      {"k=1cv8.exe;DESIGNER /FC:\\B8 /NAdmin /pSecret /DumpIB;w;o_;N", "C:\\B8 /NAdmin", false,
       "DESIGNER /FC:\\B8 /NAdmin /pSecret /DumpIB o_STAMP.dt", "o_STAMP.dt"},
      // "/F" with its "/D" missing, or before it: an empty label whatever "/D" gave.
      {"k=1cv8.exe;DESIGNER /DC:\\X /NAdmin /FC:\\Y /dumpib;w;o_;N", "", false,
       "DESIGNER /DC:\\X /NAdmin /FC:\\Y /DumpIB o_STAMP.dt", "o_STAMP.dt"},
      // A server infobase: the "/D" of /DumpIB, up to a later "/N".
      {"k=1cv8.exe;DESIGNER /SSrv\\T /DumpIB /NAdmin;w;o_;N", "umpIB", false,
       "DESIGNER /SSrv\\T /DumpIB o_STAMP.dt /NAdmin", "o_STAMP.dt"},
      // The keyword in other letter case is found; missing, it is added behind the options.
      {"k=1cv8.exe;DESIGNER /F\"C:\\B\" /dumpIB;w;o_;N", "", false,
       "DESIGNER /F\"C:\\B\" /DumpIB o_STAMP.dt", "o_STAMP.dt"},
      {"k=1cv8.exe;DESIGNER /FC:\\B /NAdmin ;w;o_;N", "", false,
       "DESIGNER /FC:\\B /NAdmin /DumpIB o_STAMP.dt", "o_STAMP.dt"},
      // An 8.x output file with a blank is quoted, unless the settings quote it already.
      {"k=1cv8.exe;DESIGNER /DumpIB;w;D:\\My Arc\\B_;N", "", false,
       "DESIGNER /DumpIB \"D:\\My Arc\\B_STAMP.dt\"", "D:\\My Arc\\B_STAMP.dt"},
      {"k=1cv8.exe;DESIGNER /DumpIB;w;\"D:\\My Arc\\B_;N", "", false,
       "DESIGNER /DumpIB \"D:\\My Arc\\B_STAMP.dt", "\"D:\\My Arc\\B_STAMP.dt"},
      // Options after the keyword follow the file, unseparated unless they begin with a blank.
      {"k=1cv8.exe;DESIGNER /DumpIB/Out x;w;o_;N", "", false, "DESIGNER /DumpIB o_STAMP.dt/Out x",
       "o_STAMP.dt"},
      // The version: "1cv7" anywhere in the path, any letter case; a Cyrillic "С" is no match.
      {"k=C:\\PROG\\1CV7\\BIN\\x.exe;CONFIG;w;o_;N", "", true, std::string("CONFIG") + kPrm,
       "o_STAMP.zip"},
      {"k=C:\\1\xD1v7\\1\xD1V7.EXE;/DumpIB;w;o_;N", "", false, "/DumpIB o_STAMP.dt", "o_STAMP.dt"},
      // Fewer than five fields repeat the last; more than five are ignored.
      {"k=1cv8.exe;/DumpIB;w", "", false, "/DumpIB wSTAMP.dt", "wSTAMP.dt"},
      {"k=1cv8.exe;/DumpIB;w;o_;N;extra;more", "", false, "/DumpIB o_STAMP.dt", "o_STAMP.dt"},
      // No "=": the whole entry is the value.
      {"1cv8.exe;/DumpIB;w;o_;N", "", false, "/DumpIB o_STAMP.dt", "o_STAMP.dt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    JobCommand job = BuildJob(c.entry, kFolder, kStamp);
    EXPECT_FALSE(job.comment);
    EXPECT_EQ(job.label, c.label);
    EXPECT_EQ(job.v77, c.v77);
    EXPECT_EQ(job.arguments, c.arguments);
    EXPECT_EQ(job.outputFile, c.output);
  }
}

TEST(BuildJob, FieldsAreProgramArgumentsFolderPrefixFlag) {
  JobCommand job = BuildJob("1=C:\\1Cv77\\BIN\\1cv7s.exe;CONFIG;C:\\1Cv77\\BIN;D:\\Arc\\B_;Y",
                            kFolder, kStamp);
  EXPECT_EQ(job.program, "C:\\1Cv77\\BIN\\1cv7s.exe");
  EXPECT_EQ(job.folder, "C:\\1Cv77\\BIN");

  JobCommand leading = BuildJob("k=;CONFIG;w;o_;N", kFolder, kStamp);
  EXPECT_EQ(leading.program, "");
  EXPECT_EQ(leading.folder, "w");

  JobCommand three = BuildJob("k=p\\1cv7.exe;CONFIG;C:\\W", kFolder, kStamp);
  EXPECT_EQ(three.outputFile, "C:\\WSTAMP.zip") << "prefix repeats the start folder";
}

TEST(BuildJob, ParameterFileHasReindexingOnlyForACapitalY) {
  const std::vector<std::string> full = {
      "[General]",        "Quit=Y",    "UnloadData=Y",
      "[CheckAndRepair]", "Reindex=Y", "[UnloadData]",
      "UnloadToFile=\"D:\\My Arc\\B_STAMP.zip\"", "IncludeUserDef=Y"};
  EXPECT_EQ(BuildJob("k=1cv7.exe;CONFIG;w;D:\\My Arc\\B_;Y", kFolder, kStamp).parameterLines, full);
  std::vector<std::string> plain = full;
  plain.erase(plain.begin() + 3, plain.begin() + 5);
  for (const char* flag : {"y", "N", "", "Yes", "YY"}) {
    std::string entry = std::string("k=1cv7.exe;CONFIG;w;D:\\My Arc\\B_;") + flag;
    EXPECT_EQ(BuildJob(entry, kFolder, kStamp).parameterLines, plain) << flag;
  }
  EXPECT_TRUE(BuildJob("k=1cv8.exe;/DumpIB;w;o;Y", kFolder, kStamp).parameterLines.empty());
}

TEST(BuildJob, CommentKeysGiveNothing) {
  for (const char* entry : {"//5=C:\\1cv7\\1cv7.exe;CONFIG /DC:\\B /NA;w;o;Y", "//=", "  //x=1",
                            "//"}) {
    EXPECT_TRUE(BuildJob(entry, kFolder, kStamp).comment) << entry;
  }
  EXPECT_FALSE(BuildJob("/x=1cv8.exe", kFolder, kStamp).comment);
}

// What describes an entry leaves every password out: up to the next blank outside quotes, or
// the end of its field.
TEST(WithoutPasswords, LeavesOutEachPasswordValue) {
  const struct {
    const char* entry;
    const char* open;
    const char* passwords;
  } cases[] = {
      {"k=1cv7.exe;CONFIG /DC:\\B /PSecret /NAdmin;w;o;N", "k=1cv7.exe;CONFIG /DC:\\B /P /NAdmin;w;o;N",
       "Secret"},
      {"k=1cv8.exe;DESIGNER /pa\"b c\"d /DumpIB;w;o", "k=1cv8.exe;DESIGNER /p /DumpIB;w;o", "a\"b c\"d"},
      {"k=x;/P1 /p2;w;o", "k=x;/P /p;w;o", "12"},
      {"k=x;/PSecret;w;o", "k=x;/P;w;o", "Secret"},
      {"k=x;/NAdmin /P", "k=x;/NAdmin /P", ""},
      {"k=x;/DC:\\B /NAdmin;w;o", "k=x;/DC:\\B /NAdmin;w;o", ""},
  };
  for (const auto& c : cases) {
    std::string passwords = "stale";
    EXPECT_EQ(WithoutPasswords(c.entry, passwords), c.open) << c.entry;
    EXPECT_EQ(passwords, c.passwords) << c.entry;
  }
}

}  // namespace
