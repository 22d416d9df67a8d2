#pragma once
// Whether the stamps of the unload file names can repeat: a date format without leading zeros
// (M/d/yyyy) writes 1/12 and 11/2 alike once the separators are gone. Pure: the formats in, the
// answer out.

#include "platform/platform.h"

namespace check {

// True when two different moments of the years 2000 to 2099 give the same stamp under these
// formats.
bool StampsCanRepeat(const platform::LocaleFormats& formats);

}  // namespace check
