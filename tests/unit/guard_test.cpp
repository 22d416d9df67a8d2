// Who besides this account may change a file, whether an unload's name is a file of its own,
// and text from outside made safe for a line.

#include <gtest/gtest.h>

#include "check/Check.h"
#include "guard/Guard.h"

namespace {

using V = std::vector<std::string>;

TEST(GuardChangeable, WriteRightsOfAnyoneButTheAccountSystemAndAdministrators) {
  const std::string me = "S-1-5-21-1-2-3-1000";
  const auto windows = [&](std::vector<platform::AllowEntry> entries) {
    platform::FileAccess a;
    a.known = true;
    a.windows = true;
    a.allowed = std::move(entries);
    a.userSid = me;
    return a;
  };
  const std::uint32_t full = 0x1f01ff, read = 0x1200a9, modify = 0x1301bf;
  const std::uint32_t writeData = 0x2, genericWrite = 0x40000000, genericAll = 0x10000000,
                      del = 0x10000, writeDac = 0x40000, writeOwner = 0x80000;
  const std::string installer = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  EXPECT_EQ(guard::ChangeableBy(windows({{"S-1-5-18", full}, {"S-1-5-32-544", full}, {me, full},
                                         {installer, full}, {"S-1-5-32-545", read}})),
            V{});
  // A folder made under C:\ inherits Modify for Authenticated Users.
  EXPECT_EQ(guard::ChangeableBy(windows({{"S-1-5-18", full}, {"S-1-5-11", modify},
                                         {"S-1-5-32-545", read}})),
            V{"S-1-5-11"});
  EXPECT_EQ(guard::ChangeableBy(windows({{"S-1-1-0", writeData}, {"S-1-5-32-545", genericWrite},
                                         {"S-1-5-4", genericAll}, {"S-1-5-21-1-2-3-1001", del},
                                         {"S-1-5-32-555", writeDac}, {"S-1-2-0", writeOwner},
                                         {"S-1-1-0", full}})),
            (V{"S-1-1-0", "S-1-5-32-545", "S-1-5-4", "S-1-5-21-1-2-3-1001", "S-1-5-32-555",
               "S-1-2-0"}))
      << "each right counts, each holder once, another account of the machine too";
  EXPECT_EQ(guard::ChangeableBy(windows({{"S-1-5-11", modify, true}, {"S-1-1-0", read}})), V{})
      << "an entry for what is created below, or reading alone, changes nothing";
  platform::FileAccess none = windows({});
  none.nullDacl = true;
  EXPECT_EQ(guard::ChangeableBy(none), V{"S-1-1-0"});
  none.known = false;
  EXPECT_EQ(guard::ChangeableBy(none), V{}) << "what cannot be read is not guessed at";

  platform::FileAccess posix;
  posix.known = true;
  posix.groupName = "staff";
  const std::pair<unsigned, V> modes[] = {
      {0600, {}}, {0755, {}}, {0644, {}}, {01755, {}}, {0602, {"everyone"}},
      {0620, {"group staff"}}, {0777, {"group staff", "everyone"}},
      {01777, {"group staff", "everyone"}}};
  for (const auto& m : modes) {
    posix.mode = m.first;
    EXPECT_EQ(guard::ChangeableBy(posix), m.second) << std::oct << m.first;
  }
  posix.mode = 0600;
  posix.foreignOwner = true;
  posix.ownerName = "nobody";
  EXPECT_EQ(guard::ChangeableBy(posix), V{"its owner nobody"});
}

TEST(GuardChangeable, TheWarningNamesWhatAndWho) {
  using guard::Place;
  EXPECT_EQ(guard::ChangeableWindow(Place::Settings, "/opt/dovrek/Dovrek.ini", "everyone"),
            " Warning: Dovrek.ini can be changed by everyone: whoever can, chooses what runs here");
  EXPECT_EQ(guard::ChangeableText(Place::ProgramFolder, "C:\\Dovrek", "Authenticated Users"),
            "the program folder C:\\Dovrek can be changed by Authenticated Users: whoever can, "
            "chooses what runs here");
  EXPECT_EQ(guard::ChangeableText(Place::Program, "/opt/dovrek/Dovrek", "group staff"),
            "the program /opt/dovrek/Dovrek can be changed by group staff: whoever can, chooses "
            "what runs here");
  EXPECT_EQ(guard::ChangeableText(Place::BackupFolder, "/srv/backup", "group staff, everyone"),
            "the backup folder /srv/backup can be changed by group staff, everyone: an unload "
            "there can be replaced or written elsewhere");
  // " внимание: папку выгрузок /srv/backup могут изменить everyone, а так выгрузку подменяют
  // или уводят"
  EXPECT_EQ(guard::ChangeableLog(Place::BackupFolder, "/srv/backup", "everyone"),
            " \xe2\xed\xe8\xec\xe0\xed\xe8\xe5: \xef\xe0\xef\xea\xf3 \xe2\xfb\xe3\xf0\xf3\xe7\xee\xea "
            "/srv/backup \xec\xee\xe3\xf3\xf2 \xe8\xe7\xec\xe5\xed\xe8\xf2\xfc everyone, \xe0 "
            "\xf2\xe0\xea \xe2\xfb\xe3\xf0\xf3\xe7\xea\xf3 \xef\xee\xe4\xec\xe5\xed\xff\xfe\xf2 "
            "\xe8\xeb\xe8 \xf3\xe2\xee\xe4\xff\xf2");
}

TEST(GuardUnload, OnlyAPlainFileOfOneNameAndOfThisAccount) {
  const auto file = [](bool regular, std::uint32_t links, bool ours, bool ownerKnown = true) {
    platform::FileIdentity f;
    f.exists = true;
    f.regular = regular;
    f.links = links;
    f.ownerKnown = ownerKnown;
    f.ownedByUs = ours;
    if (!ours) f.owner = "nobody";
    return f;
  };
  const std::string link = "the name is a link or no plain file, not a file of its own";
  const std::string named = "the file has 2 names: another name leads to it";
  const std::string theirs = "the file belongs to nobody, not to the account the unload ran as";
  struct Case {
    platform::FileIdentity f;
    bool anyOwner;
    std::string problem;
  };
  const Case cases[] = {
      {file(true, 1, true), false, ""},
      {platform::FileIdentity{}, false, ""},  // nothing there: the check's nofile says it
      {file(false, 1, true), false, link},
      {file(false, 1, false), true, link},
      {file(true, 2, true), false, named},
      {file(true, 2, false), true, named},
      {file(true, 1, false), false, theirs},
      {file(true, 1, false), true, ""},  // a database server's own backup, say
      {file(true, 1, false, false), false, ""},  // Windows: the owner is not judged
  };
  for (const Case& c : cases)
    EXPECT_EQ(guard::UnloadProblem(c.f, c.anyOwner), c.problem)
        << c.f.regular << c.f.links << c.f.ownedByUs << c.anyOwner;

  // A bad name decides before its size or its archive are looked at.
  check::JobFacts f;
  f.started = true;
  f.exitCode = 0;
  f.fileExists = true;
  f.size = 0;
  f.badFile = link;
  bool zipAsked = false;
  const check::Verdict v = check::Judge(f, [&] {
    zipAsked = true;
    return std::string();
  });
  EXPECT_EQ(check::ResultName(v.result), std::string("badfile"));
  EXPECT_EQ(v.detail, link);
  EXPECT_FALSE(zipAsked);
}

TEST(GuardOutside, ControlAndDirectionCharactersBecomeQuestionMarks) {
  struct Case {
    std::string in;
    bool utf8;
    std::string out;
  };
  const Case cases[] = {
      // Ordinary text, Cyrillic in either code page included, is left as it is.
      {"AccessDenied", false, "AccessDenied"},
      {"Trade_04012027020546.dt (1 234 bytes)", true, "Trade_04012027020546.dt (1 234 bytes)"},
      {"\xc1\xf3\xf5\xe3\xe0\xeb\xf2\xe5\xf0\xe8\xff", false,
       "\xc1\xf3\xf5\xe3\xe0\xeb\xf2\xe5\xf0\xe8\xff"},
      {"\xd0\x91\xd1\x83\xd1\x85 \xe2\x80\x94 \xe2\x82\xac", true,
       "\xd0\x91\xd1\x83\xd1\x85 \xe2\x80\x94 \xe2\x82\xac"},
      // A forged line, an escape sequence, a tab.
      {"x\r\n01.01.2027 02:00:00 Uploaded: all-fine.dt", true,
       "x??01.01.2027 02:00:00 Uploaded: all-fine.dt"},
      {"\x1b[2K\x1b[1Aok\t\x7f", false, "?[2K?[1Aok??"},
      // The right-to-left override and its kin, and the C1 controls, in UTF-8 text.
      {"evil\xe2\x80\xaetd.exe", true, "evil?td.exe"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", true, "??????"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xd8\x9c", true, "?????"},
      {"\xc2\x85\xc2\x9b\xc2\xa0", true, "??\xc2\xa0"},
      // The same bytes in a single-byte code page are its letters.
      {"\xe2\x80\xae", false, "\xe2\x80\xae"},
  };
  for (const Case& c : cases) EXPECT_EQ(guard::Outside(c.in, c.utf8), c.out) << c.in;
}

}  // namespace
