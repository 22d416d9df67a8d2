// Prints the elements of the user's date and time format as the program sees them, and the
// date-time text and stamp of this moment: for checking a machine's locale by hand.

#include <cstdio>

#include "myfunct/MyFunct.h"
#include "platform/platform.h"

int main() {
  platform::ApplicationInitialize("localeinfo");
  platform::LocaleFormats f = platform::UserLocaleFormats();
  std::printf("shortDate=%s\ndateSeparator=%s\ntimeSeparator=%s\nhourLeadingZero=%d\n"
              "clock24=%d\nam=%s\npm=%s\ndesignatorFirst=%d\n",
              f.shortDate.c_str(), f.dateSeparator.c_str(), f.timeSeparator.c_str(),
              f.hourLeadingZero, f.clock24, f.amDesignator.c_str(), f.pmDesignator.c_str(),
              f.designatorFirst);
  std::string now = MyFunct::DateTimeText(platform::Now(), f);
  std::printf("now=%s\nstamp=%s\n", now.c_str(), MyFunct::StampOf(now).c_str());
  return 0;
}
