#pragma once
// A section or key that nothing reads: a typo ([Uplaod], Too=) that would switch a capability
// off without a word. Named once each, at every run, in a file that holds any section besides
// the first three (a file of those alone runs as ever).

#include <functional>
#include <string>
#include <vector>

#include "settings/Reader.h"

namespace settings {

// Whether the key is one Dovrek knows in that section, though a run may leave it unread (one
// read only when another is set, such as [Copy] Keep without To).
bool KnownKey(const std::string& section, const std::string& key);

// Once every setting of the run has been read: a window line and a log line for each section
// and key that nothing read; the texts for the status.
std::vector<std::string> WarnUnread(
    const Reader& reader,
    const std::function<void(const std::string& window, const std::string& log)>& report);

}  // namespace settings
