#pragma once
// Guarding the passwords: which values are protected and how they open, who besides the owner
// may read the settings file, and what the run says about either. Pure decisions; the system's
// side (the data protection API, the file's permissions) comes in from secret/Run.cpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace secret {

// A value written as this prefix and the base64 text of a blob of the Windows data protection
// API is a protected value.
inline const char kPrefix[] = "dpapi:";

bool IsProtected(const std::string& value);

// Strict base64 (the standard alphabet, "=" padding, nothing else); false for any other text.
bool DecodeBase64(const std::string& text, std::string& bytes);
std::string EncodeBase64(const std::string& bytes);

// Why a protected value does not open.
enum class Problem {
  None,
  Unreadable,       // made by another account or computer, damaged, or not base64
  NoProtection,     // this system has no data protection API
  Unrepresentable,  // it opened, but a character of it is not in the system's code page
};

// The reason in English (window, status) and for the log (Windows-1251 bytes).
std::string ReasonText(Problem p);
std::string ReasonLogText(Problem p);

// What opens a blob: true with its bytes; false, setting `available` to false where the system
// has no such protection at all.
using UnprotectFn =
    std::function<bool(const std::string& blob, std::string& plain, bool& available)>;

// The password's bytes as the blob holds them, brought to the ANSI code page the run works in:
// taken as UTF-8 when they are valid UTF-8, else as they are (already ANSI). False when a
// character has no place in the code page. `narrow` gives one character's ANSI bytes.
bool PlainToAnsi(const std::string& bytes,
                 const std::function<bool(char32_t, std::string&)>& narrow, std::string& ansi);

// Opens one value: a value without the prefix comes back as it is; a protected one opened and
// in the code page, or the problem.
Problem Open(const std::string& value, const UnprotectFn& unprotect,
             const std::function<bool(char32_t, std::string&)>& narrow, std::string& plain);

// A password option's value inside a text: its bytes from `begin` up to `end`.
struct Span {
  std::size_t begin = 0, end = 0;
};

// The text with the value of each span that is protected replaced by its plain text (in the
// value's own quotes, if it had them; in new ones when the plain text is empty or holds a blank
// or a quote; quotes and the backslashes before them escaped the way a command line is read). `open`
// opens one value (quotes taken off); the first problem stops it. Other spans stay as written.
using OpenFn = std::function<Problem(const std::string& value, std::string& plain)>;
Problem RevealSpans(const std::string& text, const std::vector<Span>& spans, const OpenFn& open,
                    std::string& revealed);

// Overwrites a text that held a secret before it is given back to the heap.
void Wipe(std::string& s);

// ---------------------------------------------------------------------------------------------
// Who besides its owner may read the settings file

// Everyone, Users, Authenticated Users, Guests, INTERACTIVE, REMOTE INTERACTIVE LOGON, LOCAL,
// Remote Desktop Users, and the Domain Users of any domain (the machine's, a trusted one's, or
// in a workgroup the computer's own group of its users), by their SIDs; others (the owner,
// SYSTEM, Administrators) do not count.
bool IsEveryoneSid(const std::string& sid, const std::string& domainSid);

// Reading the data, by any right that includes it or lets the holder grant it to itself
// (changing the access list or taking the file over).
bool GrantsRead(std::uint32_t mask);

// Who may read the file that should not: on Windows the SIDs (the SID "S-1-1-0" for a missing
// access list), in the order of the list, each once; on POSIX "group <name>" and "everyone".
// Nobody: empty.
std::vector<std::string> OpenTo(const platform::FileAccess& access);

// The English name of one of those SIDs, for when the system gives none.
std::string KnownName(const std::string& sid);

// The warning, once the names are known (joined with ", "): window and status text, log text.
std::string WarningText(const std::string& who);     // "Dovrek.ini can be read by ..."
std::string WarningWindow(const std::string& who);   // " Warning: " and the text
std::string WarningLog(const std::string& who);

}  // namespace secret
