#pragma once
// How a settings file is encoded, and its text brought to the ANSI code page the run works in.
// A character the code page cannot hold becomes a marker byte, so that the job holding it can
// be refused instead of reaching a 1C program as a "?" or a look-alike.

#include <functional>
#include <string>
#include <vector>

namespace settings {

enum class Encoding {
  Ansi,     // no byte-order mark and not UTF-8: read by the system's reader, as ever
  Utf8Bom,  // EF BB BF
  Utf8,     // no mark, a byte of 0x80 or above, and valid UTF-8 throughout
  Utf16LE,  // FF FE
  Utf16BE,  // FE FF
  // Never detected: an Ansi file read where the code page is UTF-8 (the Linux package), as the
  // usual file copied from a Russian Windows.
  Windows1251,
};

Encoding DetectEncoding(const std::string& bytes);

// True when the bytes are UTF-8 with no overlong form, surrogate or value past U+10FFFF.
bool IsValidUtf8(const std::string& bytes);

// The characters of a file of that encoding, its byte-order mark left out; a broken sequence
// (or an odd last byte, or a lone surrogate) is U+FFFD. For Ansi, each byte as it is; for
// Windows1251, each byte's character of that code page.
std::u32string DecodeText(const std::string& bytes, Encoding encoding);

// One character in the ANSI code page: false when the code page cannot hold it.
using Narrower = std::function<bool(char32_t, std::string&)>;

// A marker byte of converted text and the character it stands for.
struct Unmapped {
  char marker;
  char32_t codePoint;  // kSeveral: one of the characters past the last marker of its own
};
inline constexpr char32_t kSeveral = 0xffffffff;
using UnmappedTable = std::vector<Unmapped>;

struct AnsiText {
  std::string bytes;
  UnmappedTable unmapped;
};

// The text in the ANSI code page. Each character it cannot hold becomes a control byte that no
// other character of this text became (distinct characters, distinct bytes while they last);
// never a blank or a zero, so the reader's trimming and cutting leave it in place.
AnsiText ToAnsi(const std::u32string& text, const Narrower& narrow);

// Why an entry (key=value, as read) cannot be run: "" when every character came through,
// else, e.g., "U+4E2D is not in the system's code page". A password's characters are never
// named: `entry` comes without its passwords, and `inPassword` says whether one of them held
// such a character ("a character of the password is not in the system's code page").
std::string UnrepresentableNote(const std::string& entry, bool inPassword,
                                const UnmappedTable& table);
// The same reason for the log, Windows-1251 bytes.
std::string UnrepresentableLogNote(const std::string& entry, bool inPassword,
                                   const UnmappedTable& table);
// True when the text holds a character the code page could not hold.
bool HasUnmapped(const std::string& text, const UnmappedTable& table);

// The text with each marker shown as "?", for the window and the log.
std::string Visible(const std::string& text, const UnmappedTable& table);

// True when a file of these bytes holds one of 0x80 or above.
bool HasHighByte(const std::string& bytes);

// A log line where the code page is UTF-8: the Russian texts, Windows-1251 bytes in the source,
// become UTF-8, and the settings' text, UTF-8 already, stays as it is. This holds because the
// texts keep to ASCII and the letters А-я (bytes C0-FF): such a letter is never followed by a
// byte of 80-BF, so none reads as UTF-8. A text with Ё, ё, № or « » would break that rule.
std::string LogLineInUtf8(const std::string& line);

// The window's line at the start when Dovrek.ini was read as Windows-1251.
inline const char kReadAs1251[] = " Dovrek.ini is not UTF-8: read as Windows-1251";

namespace LogText {
// " выгрузка не начата "
inline const std::string kNotStarted =
    "\x20\xe2\xfb\xe3\xf0\xf3\xe7\xea\xe0\x20\xed\xe5\x20\xed\xe0\xf7\xe0\xf2\xe0\x20";
// " Dovrek.ini не в UTF-8: прочитан как Windows-1251"
inline const std::string kReadAs1251 =
    " Dovrek.ini \xed\xe5 \xe2 UTF-8: \xef\xf0\xee\xf7\xe8\xf2\xe0\xed \xea\xe0\xea "
    "Windows-1251";
}  // namespace LogText

}  // namespace settings
