#include "settings/Reader.h"

#include <cstdio>

#include "platform/platform.h"

namespace settings {
namespace {

namespace pp = platform::profile;

// The text is in the ANSI code page already: any single-byte table takes its bytes to UTF-16
// and back unchanged, so the choice of table does not show.
constexpr pp::CodePage kTable = pp::CodePage::Western1252;

}  // namespace

void Reader::Open(const std::string& path) {
  path_ = path;
  open_ = true;
  // A folder opens for reading on some systems and then fails to read: that is left to the
  // system's reader too.
  std::string bytes;
  bool read = false;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
    read = std::ferror(f) == 0;
    std::fclose(f);
  }
  encoding_ = read ? DetectEncoding(bytes) : Encoding::Ansi;
  system_ = encoding_ == Encoding::Ansi &&
            !(read && platform::AnsiIsUtf8() && HasHighByte(bytes));
  profile_.clear();
  unmapped_.clear();
  if (!system_) Load(bytes, platform::AnsiOfCharacter, platform::AnsiIsUtf8());
}

void Reader::Load(const std::string& bytes, const Narrower& narrow, bool utf8) {
  open_ = true;
  system_ = false;
  encoding_ = DetectEncoding(bytes);
  // Where the text is UTF-8, a file that is not is the usual one of a Russian Windows.
  if (utf8 && encoding_ == Encoding::Ansi && HasHighByte(bytes)) encoding_ = Encoding::Windows1251;
  AnsiText text;
  if (encoding_ == Encoding::Ansi)
    text.bytes = bytes;
  else
    text = ToAnsi(DecodeText(bytes, encoding_), narrow);
  profile_ = bytes.empty() ? pp::Profile() : pp::ParseText(pp::Widen(text.bytes, kTable));
  unmapped_ = std::move(text.unmapped);
}

std::string Reader::Value(const std::string& section, const std::string& key,
                          const std::string& deflt, std::size_t bufferSize) const {
  if (system_) return platform::ProfileString(path_, section, key, deflt, bufferSize);
  return pp::Value(profile_, pp::Opened::Read, section, key, deflt, bufferSize, kTable);
}

std::vector<std::string> Reader::KeyNames(const std::string& section, std::size_t bufferSize,
                                          bool& truncated) const {
  if (system_) return platform::ProfileKeyNames(path_, section, bufferSize, truncated);
  pp::KeyNamesResult r = pp::KeyNames(profile_, pp::Opened::Read, section, bufferSize, kTable);
  truncated = r.truncated;
  return std::move(r.names);
}

}  // namespace settings
