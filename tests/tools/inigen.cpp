// Writes one awkward settings file for the reader parity check:
//
//   inigen SEED OUTFILE
//
// The same seed gives the same bytes on every platform. The files mix what real files carry and
// what they should not: letter case, blanks and quotes around names and values, comment lines,
// repeated sections and keys, lines without '=', every kind of line break, zero bytes,
// Windows-1251 text, values around the 2048-character read buffer, byte-order marks, UTF-8 with no
// mark (valid, or broken so that it reads as ANSI), and now and then a "Params" section of several
// thousand keys.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/unicode.h"

namespace {

// A small generator of our own: the standard distributions differ between libraries.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9e3779b97f4a7c15ULL + 1) {}
  std::uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<std::uint32_t>(s_ >> 16);
  }
  std::size_t Below(std::size_t n) { return n ? Next() % n : 0; }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  template <std::size_t N>
  const char* Pick(const char* const (&items)[N]) { return items[Below(N)]; }

 private:
  std::uint64_t s_;
};

const char* const kSections[] = {"Params", "params", "PARAMS", " Params ", "\tParams",
                                 "Logs", "LOGS", "Kill1CProc", "kill1cproc", "Other",
                                 "\xcf\xe0\xf0\xe0\xec\xe5\xf2\xf0\xfb", "Par\\ams", ""};
const char* const kNames[] = {"Log", "log", "LOG", "Kill7", "kill7", "Kill8", "KILL8", "Path",
                              "path", "a b", ";Log", "[Kill7", "\xca\xeb\xfe\xf7",
                              "\xea\xeb\xfe\xf7", "\xca\xcb\xde\xd7", "x", "X", "\xe9t\xe9",
                              "\xc9T\xc9", "Kill 7"};
const char* const kBlanks[] = {"", "", "", " ", "  ", "\t", " \t ", "\x0b", "\x0c", "\x1a"};
const char* const kBreaks[] = {"\r\n", "\r\n", "\r\n", "\n", "\n", "\r", "\n\r", "\r\r\n",
                               "\r\n\r\n"};

std::string Text(Rng& r, std::size_t len) {
  static const char kChars[] =
      "abcXYZ019 _-.,:\\/\"'=;[]\t"
      "\xc0\xe0\xc1\xe1\xdf\xff\xa8\xb8\x80\x98\xa0\xb9\xfe\xef";
  std::string s;
  for (std::size_t i = 0; i < len; ++i) {
    if (r.Chance(1)) {
      s += static_cast<char>(r.Below(256));
    } else {
      s += kChars[r.Below(sizeof kChars - 1)];
    }
  }
  return s;
}

std::size_t ValueLength(Rng& r) {
  switch (r.Below(20)) {
    case 0: return 2045 + r.Below(6);  // 2045..2050, around the read buffer
    case 1: return 2048 + r.Below(3000);
    case 2: return 0;
    default: return r.Below(40);
  }
}

std::string Value(Rng& r) {
  std::string v = Text(r, ValueLength(r));
  switch (r.Below(8)) {
    case 0: return "\"" + v + "\"";
    case 1: return "'" + v + "'";
    case 2: return "\"" + v;
    case 3: return "'" + v + "\"";
    default: return v;
  }
}

std::string Name(Rng& r) {
  if (r.Chance(70)) return r.Pick(kNames);
  return Text(r, 1 + r.Below(12));
}

std::string Line(Rng& r) {
  const std::string b1 = r.Pick(kBlanks), b2 = r.Pick(kBlanks), b3 = r.Pick(kBlanks),
                    b4 = r.Pick(kBlanks);
  switch (r.Below(14)) {
    case 0: {
      std::string h = b1 + "[" + b2 + r.Pick(kSections) + b3;
      if (!r.Chance(5)) h += "]";
      if (r.Chance(10)) h += r.Chance(50) ? " junk" : "x]";
      return h + b4;
    }
    case 1: return b1 + ";" + Text(r, r.Below(20));
    case 2: return b1 + Name(r) + b2;  // no '='
    case 3: return "";
    case 4: return b1 + "=" + b2 + Value(r);
    default: return b1 + Name(r) + b2 + "=" + b3 + Value(r) + b4;
  }
}

// Enough keys for the names of one section to overflow a 16384-byte buffer.
std::string ManyKeys(Rng& r) {
  std::string s = "[Params]\r\n";
  const std::size_t count = 2000 + r.Below(4000);
  for (std::size_t i = 0; i < count; ++i)
    s += "Key" + std::to_string(i) + std::string(r.Below(4), 'x') + "=" + Text(r, r.Below(6)) +
         "\r\n";
  return s;
}

// Single-byte text as UTF-8 or UTF-16; the upper half is spread over Cyrillic, Latin-1 and a few
// characters the ANSI code page lacks, some of which the system writes as a look-alike.
char32_t Widened(unsigned char c) {
  if (c < 0x80) return c;
  if (c >= 0xc0) return 0x0410 + (c - 0xc0);  // А..я
  static const char32_t kOthers[] = {0x00e9, 0x00c9, 0x0101, 0x2000, 0xff1d, 0x3000, 0x20ac,
                                     0x0451, 0x00a0, 0x1f600, 0x2116, 0x00ff, 0x4e2d, 0x0098};
  return kOthers[c % (sizeof kOthers / sizeof *kOthers)];
}

std::string Encode(Rng& r, const std::string& text) {
  // 0: UTF-8 with its mark, 1 and 2: UTF-16 LE and BE, 3: UTF-8 alone, 4: the same, broken.
  const std::size_t kind = r.Below(25);
  if (kind >= 5) return text;
  std::string out;
  if (kind == 0 || kind >= 3) {
    if (kind == 0) out = "\xef\xbb\xbf";
    for (unsigned char c : text) {
      char32_t u = Widened(c);
      // A broken sequence.
      if (kind != 3 && r.Chance(1)) out += static_cast<char>(0x80 + r.Below(0x80));
      out += testtext::Utf8(std::u32string(1, u));
    }
    return out;
  }
  std::u32string wide;
  for (unsigned char c : text) wide += Widened(c);
  return testtext::Utf16(wide, kind == 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: inigen SEED OUTFILE\n");
    return 2;
  }
  Rng r(std::strtoull(argv[1], nullptr, 10));
  std::string text;
  if (r.Chance(8)) text += ManyKeys(r);
  const std::size_t lines = r.Below(60);
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line = Line(r);
    if (r.Chance(3)) line.insert(r.Below(line.size() + 1), 1, '\0');
    text += line;
    if (i + 1 < lines || r.Chance(70)) text += r.Pick(kBreaks);
  }
  if (r.Chance(10)) text += ManyKeys(r);
  std::string bytes = Encode(r, text);
  // Plain text that happens to start like a UTF-16 byte-order mark would be read as UTF-16, and
  // an odd length would then make the reader look past the end of the file.
  if (bytes.size() >= 2 && bytes.size() % 2 == 1 &&
      ((bytes[0] == '\xff' && bytes[1] == '\xfe') || (bytes[0] == '\xfe' && bytes[1] == '\xff')))
    bytes += '\n';

  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "inigen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
