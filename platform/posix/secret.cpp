// Who may read a file (its mode and group); there is no data protection API here.

#include <grp.h>
#include <sys/stat.h>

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

}  // namespace platform

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool RandomBytes(void* data, std::size_t size) {
  unsigned char* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform
