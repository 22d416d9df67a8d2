#pragma once
// The ANSI code page the POSIX backend stands in for.

#include "platform/common/profile_parse.h"

namespace platform {

// Like Wine, taken from the locale the process runs under: 1251 for the Cyrillic languages,
// 1252 for every other.
profile::CodePage AnsiCodePage();

}  // namespace platform
