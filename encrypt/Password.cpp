#include "encrypt/Password.h"

namespace encrypt {

const char kPasswordUnusable[] = "the password setting cannot be used";

std::string PasswordProblem(const std::string& plain) {
  if (plain.empty()) return "it is empty";
  for (const char c : plain)
    if (c < 0x20 || c > 0x7e)
      return "only printable ASCII characters can be used: archivers disagree on others";
  return "";
}

}  // namespace encrypt
