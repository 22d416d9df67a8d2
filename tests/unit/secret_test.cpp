// Guarding the passwords, the pure part: base64, which values are protected and how they open
// into a job's arguments, and who counts as "readable by all".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/Status.h"
#include "form/Jobs.h"
#include "secret/Run.h"
#include "secret/Secret.h"
#include "support/json.h"

namespace {

using secret::Problem;

TEST(SecretBase64, KnownTextsBothWaysAndEverythingElseRefused) {
  // RFC 4648's own test vectors.
  const std::pair<const char*, const char*> known[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& k : known) {
    EXPECT_EQ(secret::EncodeBase64(k.first), k.second);
    std::string bytes;
    if (*k.first) {
      EXPECT_TRUE(secret::DecodeBase64(k.second, bytes)) << k.second;
      EXPECT_EQ(bytes, k.first);
    }
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string back;
  ASSERT_TRUE(secret::DecodeBase64(secret::EncodeBase64(all), back));
  EXPECT_EQ(back, all);

  for (const char* bad : {"", "Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm9v\r\n", "Zm 9v", "Zm9v!A==",
                          "Zh==", "Zm9=", "=Zm9", "Zm-_", "AQAAANCM..."}) {
    std::string bytes = "stale";
    EXPECT_FALSE(secret::DecodeBase64(bad, bytes)) << bad;
  }
}

// A stand-in for the system's protection: a blob is "OK:" and the secret.
bool FakeUnprotect(const std::string& blob, std::string& plain, bool& available) {
  available = true;
  if (blob.compare(0, 3, "OK:") != 0) return false;
  plain = blob.substr(3);
  return true;
}
bool NoProtection(const std::string&, std::string& plain, bool& available) {
  plain.clear();
  available = false;
  return false;
}
// Windows-1251 for Cyrillic, as the run's code page; nothing else beyond ASCII.
bool Narrow1251(char32_t c, std::string& bytes) {
  if (c < 0x80) bytes = std::string(1, static_cast<char>(c));
  else if (c >= 0x410 && c <= 0x44F) bytes = std::string(1, static_cast<char>(c - 0x410 + 0xC0));
  else return false;
  return true;
}
std::string Protected(const std::string& secretBytes) {
  return "dpapi:" + secret::EncodeBase64("OK:" + secretBytes);
}

TEST(SecretOpen, EachKindOfValue) {
  const struct {
    std::string value;
    bool available;
    Problem problem;
    std::string plain;
  } cases[] = {
      {"Secret", true, Problem::None, "Secret"},                      // not protected: as it is
      {"DPAPI:abc", true, Problem::None, "DPAPI:abc"},                // the prefix is lower case
      {Protected("Secret"), true, Problem::None, "Secret"},
      {Protected("\xd0\x9f\xd0\xb0\xd1\x80"), true, Problem::None, "\xcf\xe0\xf0"},  // UTF-8
      {Protected("\xcf\xe0\xf0"), true, Problem::None, "\xcf\xe0\xf0"},  // ANSI already
      {Protected("a\xe4\xb8\xad"), true, Problem::Unrepresentable, ""},  // U+4E2D
      {"dpapi:" + secret::EncodeBase64("XX:Secret"), true, Problem::Unreadable, ""},
      {"dpapi:not base64!", true, Problem::Unreadable, ""},
      {"dpapi:", true, Problem::Unreadable, ""},
      {Protected("Secret"), false, Problem::NoProtection, ""},
      {"dpapi:not base64!", false, Problem::NoProtection, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string plain = "stale";
    const secret::UnprotectFn open = c.available ? secret::UnprotectFn(FakeUnprotect)
                                                 : secret::UnprotectFn(NoProtection);
    EXPECT_EQ(secret::Open(c.value, open, Narrow1251, plain), c.problem);
    EXPECT_EQ(plain, c.plain);
  }
  EXPECT_EQ(secret::ReasonText(Problem::Unreadable),
            "the protected password cannot be read by this account on this computer");
  EXPECT_EQ(secret::ReasonText(Problem::Unrepresentable),
            "a character of the password is not in the system's code page");
  EXPECT_EQ(secret::ReasonText(Problem::None), "");
}

// The protected passwords of a job's arguments opened where the password finder finds them,
// every other byte as it was.
TEST(SecretReveal, ProtectedPasswordsOfArgumentsOpenInPlace) {
  const std::string s = Protected("Secret"), blank = Protected("two words"), bad = "dpapi:AAAA";
  const struct {
    std::string arguments, revealed;
    Problem problem;
    bool ibcmd = false;
  } cases[] = {
      {"CONFIG /DC:\\B /NAdmin /P" + s + " /@\"C:\\Dovrek\\Dovrek.prm\"",
       "CONFIG /DC:\\B /NAdmin /PSecret /@\"C:\\Dovrek\\Dovrek.prm\"", Problem::None},
      {"DESIGNER /FC:\\B /p" + s + " /DumpIB D:\\Pub\\x.dt", "DESIGNER /FC:\\B /pSecret /DumpIB D:\\Pub\\x.dt",
       Problem::None},
      {"DESIGNER /P\"" + s + "\" /DumpIB o.dt", "DESIGNER /P\"Secret\" /DumpIB o.dt", Problem::None},
      {"DESIGNER /P" + blank + " /DumpIB o.dt", "DESIGNER /P\"two words\" /DumpIB o.dt", Problem::None},
      // A quote or a backslash before a quote would end or swallow the option: escaped, and
      // the password quoted so that it stays one argument with what follows left alone.
      {"DESIGNER /P" + Protected("a\"b") + " /DumpIB o.dt", "DESIGNER /P\"a\\\"b\" /DumpIB o.dt",
       Problem::None},
      {"DESIGNER /P" + Protected("two words\\") + " /DumpIB o.dt",
       "DESIGNER /P\"two words\\\\\" /DumpIB o.dt", Problem::None},
      {"DESIGNER /P\"" + Protected("end\\") + "\" /DumpIB o.dt", "DESIGNER /P\"end\\\\\" /DumpIB o.dt",
       Problem::None},
      {"DESIGNER /P" + Protected("q\\\"x\\y") + " /DumpIB o.dt",
       "DESIGNER /P\"q\\\\\\\"x\\y\" /DumpIB o.dt", Problem::None},
      {"DESIGNER /P" + Protected("end\\") + " /DumpIB o.dt", "DESIGNER /Pend\\ /DumpIB o.dt",
       Problem::None},
      {"X /P" + Protected("") + " /N", "X /P\"\" /N", Problem::None},
      {"CONFIG /PSecret /NAdmin", "CONFIG /PSecret /NAdmin", Problem::None},
      {"CONFIG /P /Ndpapi:x", "CONFIG /P /Ndpapi:x", Problem::None},
      {"X /P" + s + " /P" + Protected("Other") + "\t/Pplain", "X /PSecret /POther\t/Pplain", Problem::None},
      {"X /P" + s + " /P" + bad, "", Problem::Unreadable},
      // ibcmd's own password options, in an ibcmd job only.
      {"infobase dump --db-path=/srv/zup --user=Admin --password=" + s + " --db-pwd " + blank +
           " -P" + s + " /backup/zup_1.dt",
       "infobase dump --db-path=/srv/zup --user=Admin --password=Secret --db-pwd \"two words\""
       " -PSecret /backup/zup_1.dt",
       Problem::None, true},
      {"infobase dump --password=" + s + " o.dt", "infobase dump --password=" + s + " o.dt",
       Problem::None, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string revealed = "stale";
    const Problem p = secret::RevealSpans(
        c.arguments, PasswordSpans(c.arguments, c.ibcmd),
        [](const std::string& v, std::string& plain) {
          return secret::Open(v, FakeUnprotect, Narrow1251, plain);
        },
        revealed);
    EXPECT_EQ(p, c.problem);
    EXPECT_EQ(revealed, c.revealed);
  }
}

TEST(SecretReadable, WhoCountsAsReadableByAll) {
  const std::string domain = "S-1-5-21-1-2-3";
  const std::uint32_t read = 0x1200a9, full = 0x1f01ff, genericRead = 0x80000000,
                      writeOnly = 0x00000116;
  const auto windows = [&](std::vector<platform::AllowEntry> entries, bool inDomain = true) {
    platform::FileAccess a;
    a.known = a.windows = true;
    a.allowed = std::move(entries);
    if (inDomain) a.domainSid = domain;
    return a;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(secret::OpenTo(windows({{"S-1-5-18", full}, {"S-1-5-32-544", full},
                                    {"S-1-5-21-1-2-3-1000", full}})),
            V{});
  EXPECT_EQ(secret::OpenTo(windows({{"S-1-5-18", full}, {"S-1-1-0", read}})), V{"S-1-1-0"});
  EXPECT_EQ(secret::OpenTo(windows({{"S-1-5-32-545", read}, {"S-1-5-11", 0x1301bf},
                                    {"S-1-5-32-546", genericRead}, {"S-1-5-32-545", full}})),
            (V{"S-1-5-32-545", "S-1-5-11", "S-1-5-32-546"}));
  EXPECT_EQ(secret::OpenTo(windows({{"S-1-1-0", writeOnly}, {"S-1-5-32-545", read, true}})), V{})
      << "writing without reading, or an entry for what is created below, reads nothing";
  EXPECT_EQ(secret::OpenTo(windows({{domain + "-513", read}, {domain + "-512", read}})),
            V{domain + "-513"});
  // In a workgroup the computer's own group of its users has the same RID.
  EXPECT_EQ(secret::OpenTo(windows({{domain + "-513", read}}, false)), V{domain + "-513"});
  // Groups every logged-on user is in, another domain's users, and rights that let a holder
  // give itself read.
  const std::uint32_t writeDac = 0x40000, writeOwner = 0x80000, genericAll = 0x10000000;
  EXPECT_EQ(secret::OpenTo(windows({{"S-1-5-4", read}, {"S-1-5-14", read}, {"S-1-2-0", read},
                                    {"S-1-5-32-555", read}, {"S-1-5-21-7-8-9-513", read},
                                    {"S-1-5-21-7-8-9-1513", read}, {"S-1-5-21-7-8-513", read},
                                    {"S-1-5-21-7-8-9-10-513", read}})),
            (V{"S-1-5-4", "S-1-5-14", "S-1-2-0", "S-1-5-32-555", "S-1-5-21-7-8-9-513"}));
  EXPECT_EQ(secret::OpenTo(windows({{"S-1-1-0", writeDac}, {"S-1-5-32-545", writeOwner},
                                    {"S-1-5-11", genericAll}})),
            (V{"S-1-1-0", "S-1-5-32-545", "S-1-5-11"}));
  platform::FileAccess none = windows({});
  none.nullDacl = true;
  EXPECT_EQ(secret::OpenTo(none), V{"S-1-1-0"});
  none.known = false;
  EXPECT_EQ(secret::OpenTo(none), V{}) << "what cannot be read is not guessed at";

  platform::FileAccess posix;
  posix.known = true;
  posix.groupName = "staff";
  const std::pair<unsigned, V> modes[] = {{0600, {}}, {0700, {}}, {0620, {}}, {0640, {"group staff"}},
                                          {0604, {"everyone"}}, {0644, {"group staff", "everyone"}}};
  for (const auto& m : modes) {
    posix.mode = m.first;
    EXPECT_EQ(secret::OpenTo(posix), m.second) << std::oct << m.first;
  }

  EXPECT_EQ(secret::WarningWindow("Everyone"),
            " Warning: Dovrek.ini can be read by Everyone; it holds passwords");
  EXPECT_EQ(secret::KnownName(domain + "-513"), "Domain Users");
  EXPECT_EQ(secret::KnownName("S-1-5-4"), "INTERACTIVE");
  EXPECT_EQ(secret::KnownName("S-1-5-32-555"), "Remote Desktop Users");
}

TEST(SecretStatus, RunWarningsOnlyWhenThereAreSome) {
  check::RunStatus st;
  st.started = "2026-12-22T02:05:45";
  const std::string plain = check::StatusJson(st);
  EXPECT_EQ(plain.find("warnings"), std::string::npos);
  st.warnings = {"Dovrek.ini can be read by Everyone; it holds passwords"};
  json::Value v;
  ASSERT_TRUE(json::Parse(check::StatusJson(st), v)) << check::StatusJson(st);
  ASSERT_EQ(v["warnings"].items.size(), 1u);
  EXPECT_EQ(v["warnings"][0].text, st.warnings[0]);
}

}  // namespace

namespace {

// The opening that other parts call (a notification's address, say), over the system's own
// protection: under Windows it opens what the system protected, in either scope; natively it
// refuses every protected value for want of the protection, and passes any other through.
TEST(SecretSystem, RevealOpensWhatTheSystemProtectedAndNothingElse) {
  std::string plain, reason = "stale";
  EXPECT_TRUE(secret::Reveal("http://127.0.0.1:8080/hook?token=abc", plain, reason));
  EXPECT_EQ(plain, "http://127.0.0.1:8080/hook?token=abc");
  EXPECT_EQ(reason, "");

  for (bool machine : {false, true}) {
    SCOPED_TRACE(machine);
    std::string blob;
    bool available = true;
    const bool made = platform::ProtectData("http://127.0.0.1/t?k=1", machine, blob, available);
#ifdef _WIN32
    ASSERT_TRUE(made && available);
    EXPECT_TRUE(secret::Reveal("dpapi:" + secret::EncodeBase64(blob), plain, reason)) << reason;
    EXPECT_EQ(plain, "http://127.0.0.1/t?k=1");
    EXPECT_FALSE(secret::Reveal("dpapi:" + secret::EncodeBase64(blob.substr(0, blob.size() - 6)),
                                plain, reason));
    EXPECT_EQ(reason, "the protected password cannot be read by this account on this computer");
    EXPECT_EQ(plain, "");
#else
    EXPECT_FALSE(made || available);
    EXPECT_FALSE(secret::Reveal("dpapi:AQAAANCM", plain, reason));
    EXPECT_EQ(reason, "this system has no Windows data protection to read the protected password");
#endif
  }
}

}  // namespace
