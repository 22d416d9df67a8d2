#include "settings/Unreadable.h"

namespace settings {

std::string UnreadableText(const std::string& path, int error) {
  std::string why = "system error " + std::to_string(error);
  if (error == 5) why += ": access denied";
  else if (error == 32) why += ": another program holds it open and shares it with nobody";
  return "Dovrek.ini cannot be read: " + path + " (" + why + ")";
}

}  // namespace settings
