// DovrekProtect: makes a protected value for Dovrek.ini. It asks for the secret twice without
// showing it and prints "dpapi:" and the base64 text of the blob the Windows data protection
// API made of it: for this account alone (/user) or for any account of this computer
// (/machine). With /new it makes a random password for encrypted copies and uploads itself and
// prints it with its protected value. Nothing is written anywhere but to standard output.

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "secret/Secret.h"

namespace {

const char kUsage[] =
    "Usage: DovrekProtect /user | /machine | /new [/machine]\n"
    "  Asks for a password (twice, not shown) and prints the value to write in Dovrek.ini\n"
    "  in its place, such as /Pdpapi:AQAAANCM...\n"
    "  /user     only this account on this computer can read it: run it as the account that\n"
    "            runs Dovrek (runas /user:ACCOUNT cmd)\n"
    "  /machine  any account of this computer can read it\n"
    "  /new      makes a random password of 24 characters for encrypted copies and uploads,\n"
    "            prints it (keep it outside this server) and its protected value (this\n"
    "            account alone, or with /machine any account of this computer)\n";

// Letters and digits that cannot be taken for one another when read off paper.
const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
const std::size_t kNewLength = 24;

// A password from the system's generator, each character equally likely.
bool NewPassword(std::string& password) {
  const unsigned size = sizeof kAlphabet - 1;
  const unsigned limit = 256 / size * size;  // bytes above it would favour the first letters
  while (password.size() < kNewLength) {
    unsigned char bytes[64];
    if (!platform::RandomBytes(bytes, sizeof bytes)) return false;
    for (unsigned char& b : bytes) {
      if (b < limit && password.size() < kNewLength) password += kAlphabet[b % size];
      b = 0;
    }
  }
  return true;
}

int Fail(const char* text, int code) {
  std::fputs(text, stderr);
  return code;
}

bool Is(const std::string& arg, const char* name) {
  if (arg.size() != std::string(name).size() + 1 || (arg[0] != '/' && arg[0] != '-')) return false;
  for (std::size_t i = 1; i < arg.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i - 1]) return false;
  }
  return true;
}

}  // namespace

// Protects `secretText`; the value, or "" after saying why not on standard error.
std::string Protected(const std::string& secretText, bool machine) {
  std::string blob;
  bool available = true;
  if (!platform::ProtectData(secretText, machine, blob, available)) {
    Fail(available ? "The system could not protect the password; nothing was made.\n"
                   : "This system has no Windows data protection: protected values are "
                     "made and read on Windows only.\n",
         3);
    return "";
  }
  return secret::kPrefix + secret::EncodeBase64(blob);
}

int New(bool machine) {
  std::string password;
  if (!NewPassword(password))
    return Fail("The system's random generator failed; nothing was made.\n", 3);
  const std::string value = Protected(password, machine);
  if (value.empty()) {
    secret::Wipe(password);
    return 3;
  }
  // The value is the same whichever key it goes to; a notification's is protected whole.
  const std::string text =
      "New password (keep it outside this server): " + password + "\nProtected value: " + value +
      "\nIn Dovrek.ini it stands in place of the password, in [Copy] and [Upload] alike:\n"
      "  Password=" + value + "\n"
      "A [Notify] value is protected whole: put the password into its URL or body and protect\n"
      "that line with DovrekProtect " + (machine ? "/machine" : "/user") + ".\n";
  std::fputs(text.c_str(), stdout);
  secret::Wipe(password);
  return 0;
}

int main(int argc, char** argv) {
  if ((argc == 2 || argc == 3) && Is(argv[1], "new") && (argc == 2 || Is(argv[2], "machine")))
    return New(argc == 3);
  if (argc != 2 || !(Is(argv[1], "user") || Is(argv[1], "machine"))) return Fail(kUsage, 1);
  const bool machine = Is(argv[1], "machine");

  std::string first, second;
  const bool read = platform::ReadHiddenLine("Password: ", first) &&
                    platform::ReadHiddenLine("Password again: ", second);
  const bool same = first == second;
  const bool empty = first.empty();
  secret::Wipe(second);
  if (!read || empty) {
    secret::Wipe(first);
    return Fail("No password was given; nothing was made.\n", 2);
  }
  if (!same) {
    secret::Wipe(first);
    return Fail("The two entries differ; nothing was made.\n", 2);
  }

  std::string blob;
  bool available = true;
  const bool made = platform::ProtectData(first, machine, blob, available);
  secret::Wipe(first);
  if (!made)
    return Fail(available ? "The system could not protect the password; nothing was made.\n"
                          : "This system has no Windows data protection: protected values are "
                            "made and read on Windows only.\n",
                3);
  const std::string value = secret::kPrefix + secret::EncodeBase64(blob) + "\n";
  std::fputs(value.c_str(), stdout);
  return 0;
}
