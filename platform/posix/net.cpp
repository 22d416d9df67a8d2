// The computer's name and HTTP requests through libcurl.

#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace platform {

std::string ComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

}  // namespace platform
