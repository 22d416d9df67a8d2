// Jobs through ibcmd: which programs are ibcmd, the command each job is started with, the label
// that names its infobase, and its passwords kept out of what describes the entry.

#include <gtest/gtest.h>

#include "form/Jobs.h"

namespace {

TEST(Ibcmd, TheProgramsFileNameInAnyCaseMakesTheJobAnIbcmdOne) {
  const struct {
    const char* program;
    bool ibcmd, v77;
  } cases[] = {
      {"/opt/1cv8/x86_64/8.3.24.1467/ibcmd", true, false},
      {"C:\\Program Files\\1cv8\\8.3.24.1467\\bin\\ibcmd.exe", true, false},
      {"C:\\1C\\IBCMD.EXE", true, false},
      {"/usr/local/bin/IbCmd", true, false},
      {"ibcmd", true, false},
      // Under a folder that holds "1cv7" it is still 8.x.
      {"D:\\1cv77\\ibcmd.exe", true, false},
      // Only the file name counts, and the whole of it.
      {"/opt/ibcmd/1cv8", false, false},
      {"C:\\bin\\ibcmd2.exe", false, false},
      {"C:\\bin\\ibcmd.exe.bak", false, false},
      {"C:\\bin\\myibcmd.exe", false, false},
      {"C:\\bin\\ibcmd.com", false, false},
      {"C:\\1cv77\\bin\\1cv7s.exe", false, true},
  };
  for (const auto& c : cases) {
    const JobCommand job = BuildJob(std::string("k=") + c.program + ";infobase dump;w;o_;N", "F\\",
                                    "STAMP");
    EXPECT_EQ(job.ibcmd, c.ibcmd) << c.program;
    EXPECT_EQ(job.v77, c.v77) << c.program;
    EXPECT_TRUE(job.parameterLines.empty() || c.v77) << c.program;
  }
}

TEST(Ibcmd, TheFileIsTheLastArgumentAndTheInfobaseTheLabel) {
  const struct {
    const char* arguments;
    const char* prefix;
    const char* label;
    const char* started;
  } cases[] = {
      // A file infobase; the output file with a blank quoted.
      {"infobase dump --db-path=/var/1c/trade --user=Admin --password=Secret", "/srv/My Arc/T_",
       "/var/1c/trade",
       "infobase dump --db-path=/var/1c/trade --user=Admin --password=Secret "
       "\"/srv/My Arc/T_STAMP.dt\""},
      // PostgreSQL: the database's name; no DumpIB is added, whatever the arguments hold.
      {"infobase dump --dbms=PostgreSQL --db-server=pg1 --db-name=zup --db-user=postgres "
       "--db-pwd=Pg -P Secret",
       "/srv/Zup_", "zup",
       "infobase dump --dbms=PostgreSQL --db-server=pg1 --db-name=zup --db-user=postgres "
       "--db-pwd=Pg -P Secret /srv/Zup_STAMP.dt"},
      // --db-path wins over --db-name; its value quoted, or as the next word.
      {"infobase dump --db-name=x --db-path=\"D:\\1C Bases\\Trade\" /DumpIB", "D:\\Arc\\T_",
       "D:\\1C Bases\\Trade",
       "infobase dump --db-name=x --db-path=\"D:\\1C Bases\\Trade\" /DumpIB D:\\Arc\\T_STAMP.dt"},
      {"infobase dump --db-path   /var/1c/buh --data /tmp", "o_", "/var/1c/buh",
       "infobase dump --db-path   /var/1c/buh --data /tmp o_STAMP.dt"},
      // Options that only begin alike name nothing, nor does the /D.../N of the 1C programs.
      {"infobase dump --db-paths=/x --my--db-name=y /DC:\\B /NAdmin", "o_", "",
       "infobase dump --db-paths=/x --my--db-name=y /DC:\\B /NAdmin o_STAMP.dt"},
      // No arguments at all: the file alone.
      {"", "o_", "", "o_STAMP.dt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const JobCommand job = BuildJob(std::string("Trade=/opt/1cv8/ibcmd;") + c.arguments + ";/w;" +
                                        c.prefix + ";N",
                                    "F/", "STAMP");
    EXPECT_EQ(job.label, c.label);
    EXPECT_EQ(job.arguments, c.started);
    EXPECT_EQ(job.outputFile, std::string(c.prefix) + "STAMP.dt");
    EXPECT_EQ(job.key, "Trade");
    EXPECT_EQ(job.prefix, c.prefix);
  }
}

// ibcmd's password options are left out as /P is, in each of the ways they are written; words
// that merely hold the letters are not.
TEST(Ibcmd, PasswordOptionsAreLeftOut) {
  const struct {
    const char* entry;
    const char* open;
    const char* passwords;
  } cases[] = {
      {"k=ibcmd;infobase dump --password=S1 --db-pwd=\"P g\" --user=A;w;o",
       "k=ibcmd;infobase dump --password= --db-pwd= --user=A;w;o", "S1\"P g\""},
      {"k=ibcmd;dump --password S1 --db-pwd  S2;w", "k=ibcmd;dump --password  --db-pwd  ;w",
       "S1S2"},
      {"k=ibcmd;dump -P S1 -u A;w", "k=ibcmd;dump -P  -u A;w", "S1"},
      {"k=ibcmd;dump -PS1;w", "k=ibcmd;dump -P;w", "S1"},
      {"k=ibcmd;-P;w", "k=ibcmd;-P;w", ""},
      {"k=ibcmd;dump --password=;w", "k=ibcmd;dump --password=;w", ""},
      // Not at the start of a word, or another option, or the lower-case short one.
      {"k=ibcmd;--db-path=/a-PX --passwords=1 --db-pwdx=2 -p 3;w",
       "k=ibcmd;--db-path=/a-PX --passwords=1 --db-pwdx=2 -p 3;w", ""},
      // Only an ibcmd job has them: to the 1C programs they are other text.
      {"k=C:\\1cv8\\1cv8.exe;DESIGNER --password=x -Py /DumpIB;w",
       "k=C:\\1cv8\\1cv8.exe;DESIGNER --password=x -Py /DumpIB;w", ""},
  };
  for (const auto& c : cases) {
    std::string passwords = "stale";
    EXPECT_EQ(WithoutPasswords(c.entry, passwords), c.open) << c.entry;
    EXPECT_EQ(passwords, c.passwords) << c.entry;
  }
}

}  // namespace
