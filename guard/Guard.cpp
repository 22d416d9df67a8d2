#include "guard/Guard.h"

namespace guard {
namespace {

const std::uint32_t kWriteRights =
    0x00000002u | 0x40000000u | 0x10000000u | 0x00010000u | 0x00040000u | 0x00080000u;

const char kSystem[] = "S-1-5-18";
const char kAdministrators[] = "S-1-5-32-544";
const char kTrustedInstaller[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Log texts, Windows-1251 bytes.
// " внимание: "
const char kLogWarning[] = " \xe2\xed\xe8\xec\xe0\xed\xe8\xe5: ";
// " могут изменить "
const char kLogMayChange[] = " \xec\xee\xe3\xf3\xf2 \xe8\xe7\xec\xe5\xed\xe8\xf2\xfc ";
// ", а так выбирают, что здесь запускается"
const char kLogChoosesRun[] =
    ", \xe0 \xf2\xe0\xea \xe2\xfb\xe1\xe8\xf0\xe0\xfe\xf2, \xf7\xf2\xee \xe7\xe4\xe5\xf1\xfc "
    "\xe7\xe0\xef\xf3\xf1\xea\xe0\xe5\xf2\xf1\xff";
// ", а так выгрузку подменяют или уводят"
const char kLogReplacesUnload[] =
    ", \xe0 \xf2\xe0\xea \xe2\xfb\xe3\xf0\xf3\xe7\xea\xf3 \xef\xee\xe4\xec\xe5\xed\xff\xfe\xf2 "
    "\xe8\xeb\xe8 \xf3\xe2\xee\xe4\xff\xf2";
// "папку программы ", "программу ", "папку выгрузок "
const char kLogProgramFolder[] = "\xef\xe0\xef\xea\xf3 \xef\xf0\xee\xe3\xf0\xe0\xec\xec\xfb ";
const char kLogProgram[] = "\xef\xf0\xee\xe3\xf0\xe0\xec\xec\xf3 ";
const char kLogBackupFolder[] = "\xef\xe0\xef\xea\xf3 \xe2\xfb\xe3\xf0\xf3\xe7\xee\xea ";

std::string Named(Place place, const std::string& path) {
  switch (place) {
    case Place::Settings: return "Dovrek.ini";
    case Place::ProgramFolder: return "the program folder " + path;
    case Place::Program: return "the program " + path;
    case Place::BackupFolder: return "the backup folder " + path;
  }
  return path;
}

std::string LogNamed(Place place, const std::string& path) {
  switch (place) {
    case Place::Settings: return "Dovrek.ini";
    case Place::ProgramFolder: return kLogProgramFolder + path;
    case Place::Program: return kLogProgram + path;
    case Place::BackupFolder: return kLogBackupFolder + path;
  }
  return path;
}

// The length of a UTF-8 sequence that turns the text's direction or is a C1 control, at `i`;
// 0 for any other.
std::size_t UnsafeUtf8(const std::string& t, std::size_t i) {
  const auto at = [&](std::size_t k) {
    return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u;
  };
  const unsigned a = at(i), b = at(i + 1), c = at(i + 2);
  if (a == 0xC2 && b >= 0x80 && b <= 0x9F) return 2;  // U+0080..U+009F
  if (a == 0xD8 && b == 0x9C) return 2;               // U+061C ARABIC LETTER MARK
  if (a == 0xE2 && b == 0x80 && (c == 0x8E || c == 0x8F || (c >= 0xAA && c <= 0xAE)))
    return 3;  // U+200E, U+200F, U+202A..U+202E
  if (a == 0xE2 && b == 0x81 && c >= 0xA6 && c <= 0xA9) return 3;  // U+2066..U+2069
  return 0;
}

}  // namespace

bool GrantsWrite(std::uint32_t mask) { return (mask & kWriteRights) != 0; }

bool IsTrusted(const std::string& sid, const std::string& userSid) {
  return (!userSid.empty() && sid == userSid) || sid == kSystem || sid == kAdministrators ||
         sid == kTrustedInstaller;
}

std::vector<std::string> ChangeableBy(const platform::FileAccess& a) {
  std::vector<std::string> who;
  if (!a.known) return who;
  if (!a.windows) {
    if (a.foreignOwner) who.push_back("its owner " + a.ownerName);
    if (a.mode & 020) who.push_back("group " + a.groupName);
    if (a.mode & 002) who.push_back("everyone");
    return who;
  }
  if (a.nullDacl) return {"S-1-1-0"};
  for (const platform::AllowEntry& e : a.allowed) {
    if (e.inheritOnly || !GrantsWrite(e.mask) || IsTrusted(e.sid, a.userSid)) continue;
    bool seen = false;
    for (const std::string& w : who) seen = seen || w == e.sid;
    if (!seen) who.push_back(e.sid);
  }
  return who;
}

std::string ChangeableText(Place place, const std::string& path, const std::string& who) {
  const std::string tail = place == Place::BackupFolder
                               ? ": an unload there can be replaced or written elsewhere"
                               : ": whoever can, chooses what runs here";
  return Named(place, path) + " can be changed by " + who + tail;
}

std::string ChangeableWindow(Place place, const std::string& path, const std::string& who) {
  return " Warning: " + ChangeableText(place, path, who);
}

std::string ChangeableLog(Place place, const std::string& path, const std::string& who) {
  return kLogWarning + LogNamed(place, path) + kLogMayChange + who +
         (place == Place::BackupFolder ? kLogReplacesUnload : kLogChoosesRun);
}

std::string UnloadProblem(const platform::FileIdentity& f, bool anyOwner) {
  if (!f.exists) return "";
  if (!f.regular) return "the name is a link or no plain file, not a file of its own";
  if (f.links > 1)
    return "the file has " + std::to_string(f.links) + " names: another name leads to it";
  if (f.ownerKnown && !f.ownedByUs && !anyOwner)
    return "the file belongs to " + f.owner + ", not to the account the unload ran as";
  return "";
}

std::string Outside(const std::string& text, bool utf8) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '?';
      ++i;
    } else if (const std::size_t n = utf8 ? UnsafeUtf8(text, i) : 0) {
      out += '?';
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace guard
