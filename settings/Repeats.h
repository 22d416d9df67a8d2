#pragma once
// A section or a job key written twice in the settings file. The system's reader takes the first
// section of a name and, for each key, the first line of its name; what comes after is lost
// without a word. The reading stays so; these say it.

#include <functional>
#include <string>
#include <vector>

#include "settings/Reader.h"

namespace settings {

// Per key of a section's key list: "" for the first of its name (A-Z and a-z alike, as the
// reader compares them) and for comments ("//"), else that key's own line from `entries` (the
// section's lines in the same order, as Reader::Entries gives them). All "" when `on` is false.
std::vector<std::string> RepeatedEntries(const std::vector<std::string>& keys,
                                         const std::vector<std::string>& entries, bool on);

// Why a repeated key's job is not started, for the window and the status, and for the log.
std::string RepeatedKeyNote(const std::string& key);
std::string RepeatedKeyLogNote(const std::string& key);

// Names, in a window line and a log line each, the sections read that the file holds more than
// once (when it holds any section newer than the first three: a file of those alone runs as
// ever), and each key of [Params] that `repeats` marks; the texts for the status.
// Of the sections read, the first that the file holds more than once and that belongs to a
// capability (any but [Logs], [Kill1CProc] and [Params]): its warning's text, "" when none. With
// the check on the night then fails: a destination or a check the administrator set up would
// be missing while the run said all is well.
std::string RepeatedCapability(const Reader& reader);

std::vector<std::string> WarnRepeats(
    const Reader& reader, const std::vector<std::string>& repeats,
    const std::function<void(const std::string& window, const std::string& log)>& report);

}  // namespace settings
