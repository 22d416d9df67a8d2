// Who may read a file (its mode and group); there is no data protection API here.

#include <grp.h>
#include <termios.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace platform {

FileAccess ReadAccess(const std::string& path) {
  FileAccess a;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return a;
  a.known = true;
  a.mode = static_cast<unsigned>(st.st_mode & 07777);
  const group* g = getgrgid(st.st_gid);
  a.groupName = g ? g->gr_name : std::to_string(st.st_gid);
  return a;
}

std::string AccountName(const std::string&) { return std::string(); }

bool UnprotectData(const std::string&, std::string& plain, bool& available) {
  plain.clear();
  available = false;
  return false;
}

bool ProtectData(const std::string&, bool, std::string& blob, bool& available) {
  blob.clear();
  available = false;
  return false;
}

bool ReadHiddenLine(const std::string& prompt, std::string& utf8) {
  utf8.clear();
  termios old{};
  const bool terminal = tcgetattr(STDIN_FILENO, &old) == 0;
  if (terminal) {
    std::fputs(prompt.c_str(), stderr);
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool any = false;
  char c = 0;
  while (read(STDIN_FILENO, &c, 1) == 1) {
    any = true;
    if (c == '\n') break;
    utf8 += c;
  }
  if (!utf8.empty() && utf8.back() == '\r') utf8.pop_back();
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
  }
  return any;
}

}  // namespace platform
