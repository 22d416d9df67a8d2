// Prints what the settings reader sees in a profile file: the key names of one section and the
// value of every key, in an escaped form, so that the Windows build (run under Wine) and the
// POSIX build can be compared byte for byte.
//
//   inidump [-s] [-n NAMES_SIZE] [-v VALUE_SIZE] [-d DEFAULT] FILE SECTION [KEY...]
//   inidump [-s] [-n NAMES_SIZE] [-v VALUE_SIZE] [-d DEFAULT] --many LISTFILE SECTION [KEY...]
//
// The buffer sizes default to the ones the program reads with, the default value to "".
// With -s the file is read as the run reads it (settings::Reader: UTF-8 and UTF-16 files in
// memory, the rest by the system's reader), and each key's line says what keeps its entry from
// running, if anything.
// With --many, LISTFILE names one file per line and each is dumped after a header line, so one
// process start serves many files.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include "platform/platform.h"
#endif
#include "settings/Reader.h"

namespace {

std::size_t namesSize = 16384;
std::size_t valueSize = 2048;
std::string deflt;
bool runReader = false;
settings::Reader reader;

std::vector<std::string> KeyNames(const std::string& file, const std::string& section,
                                  bool& truncated) {
  if (runReader) return reader.KeyNames(section, namesSize, truncated);
#ifdef _WIN32
  // Zero-filled, and one byte longer than declared, so that the walk below always ends on a
  // terminator even where the reader left the tail of a truncated buffer unwritten.
  std::vector<char> buf(namesSize + 1, '\0');
  DWORD got = GetPrivateProfileStringA(section.c_str(), nullptr, "", buf.data(),
                                       static_cast<DWORD>(namesSize), file.c_str());
  truncated = namesSize > 2 && got == namesSize - 2;
  std::vector<std::string> names;
  for (std::size_t p = 0; p < namesSize && buf[p] != '\0';) {
    std::string name(buf.data() + p);
    p += name.size() + 1;
    names.push_back(name);
  }
  return names;
#else
  return platform::ProfileKeyNames(file, section, namesSize, truncated);
#endif
}

std::string Value(const std::string& file, const std::string& section, const std::string& key) {
  if (runReader) return reader.Value(section, key, deflt, valueSize);
#ifdef _WIN32
  std::vector<char> buf(valueSize + 1, '\0');
  DWORD got = GetPrivateProfileStringA(section.c_str(), key.c_str(), deflt.c_str(), buf.data(),
                                       static_cast<DWORD>(valueSize), file.c_str());
  return std::string(buf.data(), got);
#else
  return platform::ProfileString(file, section, key, deflt, valueSize);
#endif
}

// Quoted, with every byte outside the printable ASCII range (and the quote and backslash
// themselves) as \xNN, so that no two different texts print alike.
std::string Escaped(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c <= 0x7e && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

void Dump(const std::string& file, const std::string& section,
          const std::vector<std::string>& extraKeys) {
  if (runReader) reader.Open(file);
  bool truncated = false;
  std::vector<std::string> names = KeyNames(file, section, truncated);
  std::printf("names %zu truncated %d\n", names.size(), truncated ? 1 : 0);
  for (const std::string& n : names) std::printf("  %s\n", Escaped(n).c_str());
  for (const std::string& n : names)
    std::printf("value %s = %s\n", Escaped(n).c_str(), Escaped(Value(file, section, n)).c_str());
  for (const std::string& k : extraKeys)
    std::printf("extra %s = %s\n", Escaped(k).c_str(), Escaped(Value(file, section, k)).c_str());
  if (!runReader) return;
  for (const std::string& n : names)
    std::printf("note %s = %s\n", Escaped(n).c_str(),
                Escaped(settings::UnrepresentableNote(n + "=" + Value(file, section, n), false,
                                                      reader.Unmapped()))
                    .c_str());
}

int Usage() {
  std::fprintf(stderr,
               "usage: inidump [-s] [-n NAMES_SIZE] [-v VALUE_SIZE] [-d DEFAULT] FILE SECTION"
               " [KEY...]\n"
               "       inidump [-s] [-n NAMES_SIZE] [-v VALUE_SIZE] [-d DEFAULT] --many LISTFILE"
               " SECTION"
               " [KEY...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Line ends as on POSIX, so that the two outputs compare byte for byte.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  int i = 1;
  bool many = false;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-n" || a == "-v") && i + 1 < argc) {
      (a == "-n" ? namesSize : valueSize) = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "-d" && i + 1 < argc) {
      deflt = argv[++i];
    } else if (a == "-s") {
      runReader = true;
    } else if (a == "--many") {
      many = true;
    } else {
      break;
    }
  }
  if (argc - i < 2) return Usage();
  std::string target = argv[i], section = argv[i + 1];
  std::vector<std::string> extraKeys(argv + i + 2, argv + argc);

  if (!many) {
    Dump(target, section, extraKeys);
  } else {
    std::ifstream list(target, std::ios::binary);
    if (!list) {
      std::fprintf(stderr, "inidump: cannot read %s\n", target.c_str());
      return 1;
    }
    std::string file;
    while (std::getline(list, file)) {
      if (!file.empty() && file.back() == '\r') file.pop_back();
      if (file.empty()) continue;
      std::printf("== %s\n", Escaped(file).c_str());
      Dump(file, section, extraKeys);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
