// The settings reader against what the Windows profile reader (Wine 8.0) gives for the same
// bytes. Every expectation here was read off GetPrivateProfileStringA under Wine.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/common/profile_parse.h"

namespace {

using namespace std::string_literals;
namespace pp = platform::profile;

constexpr auto k1251 = pp::CodePage::Cyrillic1251;
constexpr auto k1252 = pp::CodePage::Western1252;

std::vector<std::string> Names(const std::string& file, std::size_t size, bool* truncated = nullptr,
                               const std::string& section = "Params",
                               pp::CodePage cp = k1251) {
  pp::KeyNamesResult r = pp::KeyNames(pp::Parse(file, cp), pp::Opened::Read, section, size, cp);
  if (truncated) *truncated = r.truncated;
  return r.names;
}

std::string Get(const std::string& file, const std::string& key, std::size_t size = 2048,
                pp::CodePage cp = k1251, const std::string& section = "Params") {
  return pp::Value(pp::Parse(file, cp), pp::Opened::Read, section, key, "", size, cp);
}

using Strings = std::vector<std::string>;

struct Lookup {
  std::string key;
  std::string value;
};

struct FileCase {
  const char* what;
  std::string file;
  Strings names;  // of section "Params", through a 16384-byte buffer
  std::vector<Lookup> lookups;  // through a 2048-byte buffer, default ""
};

const FileCase kFiles[] = {
    {"the first of repeated keys wins, even one without a value, and only the first section "
     "of a name counts",
     "[Params]\r\nfoo\r\nfoo=bar\r\nA=1\r\na=2\r\n[other]\r\nx=1\r\n[PARAMS]\r\nA=3\r\nnew=4\r\n",
     {"foo", "A", "a"},
     {{"foo", ""}, {"a", "1"}, {"A", "1"}, {"new", ""}, {"x", ""}}},
    {"CR, LF and mixed line breaks, no break at the end",
     "[Params]\rA=1\rB=2\nC=3\n\n\r\rD=4",
     {"A", "B", "C", "D"},
     {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
    {"blanks inside the brackets do not count", "[ \tParams ]\r\nA=1\r\n", {"A"}, {{"A", "1"}}},
    {"a header ends at the last ']' of its line", "[Params]x]\r\nB=2\r\n", {}, {{"B", ""}}},
    {"text after the header is ignored", "[Params] junk\r\nC=3\r\n", {"C"}, {{"C", "3"}}},
    {"keys before the first header belong to no section", "a=1\r\n[Params]\r\nb=2\r\n",
     {"b"},
     {{"a", ""}, {"b", "2"}}},
    {"blanks around names and values go, blanks inside stay; lines without '=' are not "
     "listed",
     "[Params]\r\n  spaced key  =  v a l  \r\nk=\r\nk2 =  \r\nplain\r\n",
     {"spaced key", "k", "k2"},
     {{"spaced key", "v a l"}, {" spaced key\t", "v a l"}, {"k", ""}, {"plain", ""}}},
    {"a pair of equal quotes around the whole value goes",
     "[Params]\r\nq1=\"x\"\r\nq2='y'\r\nq3=\"z'\r\nq4=\"\r\nq5=\"\"\r\nq6=\" a \"\r\n"
     "q7=x\"y\"\r\nq8=  \"b\"  \r\nq9='''\r\n",
     {"q1", "q2", "q3", "q4", "q5", "q6", "q7", "q8", "q9"},
     {{"q1", "x"}, {"q2", "y"}, {"q3", "\"z'"}, {"q4", "\""}, {"q5", ""}, {"q6", " a "},
      {"q7", "x\"y\""}, {"q8", "b"}, {"q9", "'"}}},
    {"lines starting with ';' are left out of the list but can still be read",
     "[Params]\r\n;c=1\r\n ; d=2\r\ne=3\r\n",
     {"e"},
     {{";c", "1"}, {"; d", "2"}}},
    {"a list starting with an empty name reads as empty", "[Params]\r\n=e\r\na=1\r\n", {},
     {{"", "e"}, {"a", "1"}}},
    {"the list ends at an empty name; of empty names in a row only the first is kept",
     "[Params]\r\na=1\r\n=e1\r\n=e2\r\nb=2\r\n",
     {"a"},
     {{"", "e1"}, {"b", "2"}}},
    {"a zero byte ends a name or a value",
     "[Params]\r\nk\0ey=va\0lue\r\nq = \"ab\0c\"\r\nz=3\r\n"s,
     {"k", "q", "z"},
     {{"k", "va"}, {"key", ""}, {"q", "\"ab"}, {"z", "3"}}},
    {"a zero byte at the start of a line makes an empty name", "[Params]\r\nkey=v\r\n\0z=3\r\n"s,
     {"key"},
     {{"z", ""}}},
    {"a zero byte ends a section name", "[Par\0ams]\r\nm=1\r\n[Params\0]x\r\nn=2\r\n"s, {"n"},
     {{"m", ""}, {"n", "2"}}},
    {"a zero byte before a header makes it a key", "\0[Params]\r\nkey=v\r\n"s, {}, {{"key", ""}}},
    {"only ASCII letters compare case-blind",
     "[params]\r\n\xca\xeb\xfe\xf7=1\r\n\xea\xeb\xfe\xf7=2\r\n\xc9T\xc9=3\r\n\xe9t\xe9=4\r\n"
     "KEY=5\r\nkey=6\r\n",
     {"\xca\xeb\xfe\xf7", "\xea\xeb\xfe\xf7", "\xc9T\xc9", "\xe9t\xe9", "KEY", "key"},
     {{"\xea\xeb\xfe\xf7", "2"}, {"\xe9T\xe9", "4"}, {"\xc9t\xc9", "3"}, {"key", "5"}}},
    {"every byte but the blanks and line breaks comes back as it was",
     "[Params]\r\nall=\x01\x02\x08\x0e\x1b\x1f\x7f\x80\x98\xa0\xad\xff\x85\r\n",
     {"all"},
     {{"all", "\x01\x02\x08\x0e\x1b\x1f\x7f\x80\x98\xa0\xad\xff\x85"}}},
    {"a plain file that starts like a UTF-16 byte-order mark reads as UTF-16",
     "\xff\xfe[Params]\r\nkey=1\r\n", {}, {{"key", ""}}},
    {"an empty file", "", {}, {{"key", ""}}},
};

TEST(ProfileReader, ReadsAwkwardFilesAsTheSystemDoes) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.what);
    bool truncated = true;
    EXPECT_EQ(Names(c.file, 16384, &truncated), c.names);
    EXPECT_FALSE(truncated);
    for (const Lookup& l : c.lookups) EXPECT_EQ(Get(c.file, l.key), l.value) << "key " << l.key;
  }
}

TEST(ProfileReader, BlanksAreTabVtFfCrSpaceAndCtrlZ) {
  for (int b = 1; b < 256; ++b) {
    if (b == '\n' || b == '\r' || b == '"' || b == '\'') continue;
    const std::string c(1, static_cast<char>(b));
    SCOPED_TRACE(b);
    const bool blank = b == 0x09 || b == 0x0b || b == 0x0c || b == 0x1a || b == 0x20;
    EXPECT_EQ(Get("[Params]\r\nv=" + c + "x" + c + "\r\n", "v"), blank ? "x" : c + "x" + c);
  }
}

TEST(ProfileReader, CutsValuesToTheBuffer) {
  const std::string a(2047, 'a'), b(2048, 'b'), q(2047, 'q'), r(2046, 'r');
  const std::string file = "[Params]\r\nl2047=" + a + "\r\nl2048=" + b + "\r\nq2047=\"" + q +
                           "\"\r\nq2046=\"" + r + "\"\r\nshort=\"abc\"\r\n";
  struct {
    const char* key;
    std::size_t size;
    std::string value;
  } const cases[] = {
      {"l2047", 2048, a},
      {"l2048", 2048, std::string(2047, 'b')},
      // The closing quote is dropped before the cut, so a quoted value that only just fits
      // loses one real character.
      {"q2047", 2048, std::string(2046, 'q')},
      {"q2046", 2048, r},
      {"short", 6, "abc"},
      {"short", 5, "abc"},
      {"short", 4, "ab"},  // "abc" would just fit, but loses its "c" all the same
      {"short", 3, "ab"},
      {"short", 2, "a"},
      {"short", 1, ""},
      {"short", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " through " + std::to_string(c.size));
    EXPECT_EQ(Get(file, c.key, c.size), c.value);
  }
}

TEST(ProfileReader, ReportsAFullNamesBufferAsTruncated) {
  // The names take 2, 3 and 4 characters with their zeros: 9 in all, 10 with the final zero.
  const std::string file = "[Params]\r\nA=1\r\nbb=2\r\nccc=3\r\n";
  struct {
    std::size_t size;
    Strings names;
    bool truncated;
  } const cases[] = {
      {16384, {"A", "bb", "ccc"}, false},
      {12, {"A", "bb", "ccc"}, false},
      // Everything fits with the final zero, and still the buffer reads as full: the reader
      // wants two characters to spare.
      {11, {"A", "bb", "ccc"}, true},
      {10, {"A", "bb", "ccc"}, true},
      {9, {"A", "bb", "cc"}, true},
      {8, {"A", "bb", "c"}, true},
      {7, {"A", "bb"}, true},
      {6, {"A", "bb"}, true},
      {5, {"A", "b"}, true},
      {4, {"A"}, true},
      {3, {"A"}, true},
      {2, {}, false},  // too small to hold any name, so nothing was cut
      {1, {}, false},
      {0, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    bool truncated = !c.truncated;
    EXPECT_EQ(Names(file, c.size, &truncated), c.names);
    EXPECT_EQ(truncated, c.truncated);
  }
}

TEST(ProfileReader, UsesTheDefaultAsTheOpeningAllows) {
  const pp::Profile none = pp::Parse("", k1251);
  struct {
    pp::Opened opened;
    const char* deflt;
    std::size_t size;
    std::string value;
  } const cases[] = {
      // A missing file: trailing spaces and a pair of quotes go.
      {pp::Opened::Read, "'dd'  ", 32, "dd"},
      {pp::Opened::Read, "'dd'  ", 3, "d"},
      {pp::Opened::Read, "  ", 32, " "},
      // A folder, or a folder on the way missing: only the trailing spaces go.
      {pp::Opened::Failed, "'dd'  ", 32, "'dd'"},
      {pp::Opened::Failed, "'dd'", 3, "'d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.deflt) + " through " + std::to_string(c.size));
    EXPECT_EQ(pp::Value(none, c.opened, "Params", "key", c.deflt, c.size, k1251), c.value);
  }
  for (pp::Opened opened : {pp::Opened::Read, pp::Opened::Failed}) {
    const pp::KeyNamesResult r = pp::KeyNames(none, opened, "Params", 16384, k1251);
    EXPECT_TRUE(r.names.empty());
    EXPECT_FALSE(r.truncated);
  }
}

TEST(ProfileReader, BringsMarkedUnicodeFilesDownToTheAnsiCodePage) {
  // П р é ā €: Cyrillic only in 1251, é only in 1252, ā written as its look-alike 'a' in both.
  const std::u16string text = u"[Params]\r\nkey=\u041f\u0440\u00e9\u0101\u20ac\r\n";
  std::string le = "\xff\xfe", be = "\xfe\xff";
  for (char16_t c : text) {
    le += {static_cast<char>(c & 0xff), static_cast<char>(c >> 8)};
    be += {static_cast<char>(c >> 8), static_cast<char>(c & 0xff)};
  }
  const std::string utf8 =
      "\xef\xbb\xbf[Params]\r\nkey=\xd0\x9f\xd1\x80\xc3\xa9\xc4\x81\xe2\x82\xac\r\n";
  for (const std::string& file : {utf8, le, be}) {
    EXPECT_EQ(Get(file, "key", 2048, k1251), "\xcf\xf0" "ea\x88");
    EXPECT_EQ(Get(file, "key", 2048, k1252), "??\xe9" "a\x80");
  }
}

}  // namespace

// The conversions go through tables made once; they give what a search of the code page and of
// its look-alikes, character by character, gives, for every byte and every UTF-16 unit.
namespace {

std::u16string WidenBySearch(const std::string& bytes, pp::CodePage cp) {
  const char16_t* upper = cp == k1251 ? pp::kUpper1251 : pp::kUpper1252;
  std::u16string out;
  for (unsigned char c : bytes) out += c < 0x80 ? static_cast<char16_t>(c) : upper[c - 0x80];
  return out;
}

std::string NarrowBySearch(const std::u16string& text, pp::CodePage cp) {
  const char16_t* upper = cp == k1251 ? pp::kUpper1251 : pp::kUpper1252;
  const pp::BestFit* fit = cp == k1251 ? pp::kBestFit1251 : pp::kBestFit1252;
  const std::size_t fitCount = cp == k1251 ? sizeof pp::kBestFit1251 / sizeof *pp::kBestFit1251
                                           : sizeof pp::kBestFit1252 / sizeof *pp::kBestFit1252;
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const char16_t* exact = std::find(upper, upper + 128, c);
    if (exact != upper + 128) {
      out += static_cast<char>(0x80 + (exact - upper));
      continue;
    }
    const pp::BestFit* f = std::lower_bound(
        fit, fit + fitCount, c, [](const pp::BestFit& e, char16_t v) { return e.from < v; });
    out += f != fit + fitCount && f->from == c ? static_cast<char>(f->to) : '?';
  }
  return out;
}

}  // namespace

TEST(ProfileReader, ConvertsEveryByteAndEveryUnitAsASearchOfTheCodePageWould) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  std::u16string units;
  for (int u = 0; u < 0x10000; ++u) units += static_cast<char16_t>(u);
  for (pp::CodePage cp : {k1251, k1252}) {
    SCOPED_TRACE(cp == k1251 ? "1251" : "1252");
    EXPECT_EQ(pp::Widen(bytes, cp), WidenBySearch(bytes, cp));
    const std::string narrow = pp::Narrow(units, cp);
    EXPECT_EQ(narrow, NarrowBySearch(units, cp));
    // Every byte of the code page comes back from its own character.
    EXPECT_EQ(pp::Narrow(pp::Widen(bytes, cp), cp), bytes);
    EXPECT_EQ(pp::Widen("", cp), u"");
    EXPECT_EQ(pp::Narrow(u"", cp), "");
  }
}
