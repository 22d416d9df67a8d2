#pragma once
// What others on this machine or the network could do to a run: who besides this account may
// change what decides what runs (the settings, the program and its folder) and where the
// unloads go; whether an unload's name is a file of its own; text from outside made safe for
// a line. Pure decisions; the system's side comes in from guard/Run.cpp.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace guard {

// Rights that let the holder change a file (in a folder: add or replace the names in it), or
// give itself that right: FILE_WRITE_DATA, GENERIC_WRITE, GENERIC_ALL, DELETE, WRITE_DAC,
// WRITE_OWNER.
bool GrantsWrite(std::uint32_t mask);

// Those whose rights never count: the account itself, SYSTEM, Administrators and the system's
// installer service (TrustedInstaller, which holds the system's own folders).
bool IsTrusted(const std::string& sid, const std::string& userSid);

// Who besides this account may change the file or folder: on Windows the SIDs (the SID
// "S-1-1-0" for a missing access list), in the order of the list, each once; on POSIX
// "group <name>" and "everyone" for the write bits, and "its owner <name>" when it belongs to
// another account than this one or root. Nobody: empty.
std::vector<std::string> ChangeableBy(const platform::FileAccess& access);

// What a warning is about.
enum class Place {
  Settings,       // Dovrek.ini
  ProgramFolder,  // the folder of the program and its settings
  Program,        // the executable
  BackupFolder,   // a job's output folder, [Copy] To
};

// The warning, once the names are known (joined with ", "): window and status text, log text.
std::string ChangeableText(Place place, const std::string& path, const std::string& who);
std::string ChangeableWindow(Place place, const std::string& path, const std::string& who);
std::string ChangeableLog(Place place, const std::string& path, const std::string& who);

// Why an unload's name is not a file of its own written by this account ("" when it is): a
// link or reparse point, not a plain file, a file of several names, or another's file (not
// asked when `anyOwner`: a job whose unload another service's account writes).
std::string UnloadProblem(const platform::FileIdentity& file, bool anyOwner);

// Text that came from outside (a server's answer, a listing's names, a program's messages)
// as a line may show it: control characters and those that turn the direction of the text
// each become "?"; in UTF-8 text (`utf8`) the C1 controls and the bidirectional marks and
// overrides too. Printable text is left as it is.
std::string Outside(const std::string& text, bool utf8);

}  // namespace guard
