#include "myfunct/MyFunct.h"

#include <algorithm>
#include <utility>

namespace MyFunct {

std::string ReplaceAll(const std::string& text, const std::string& oldPart,
                       const std::string& newPart) {
  if (oldPart.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(oldPart, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += newPart;
    from = at + oldPart.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

namespace {

// A NUL ends the text; CR LF, a lone CR and a lone LF each end a line; a break at the very end
// starts no further line.
std::size_t TextEnd(const std::u16string& text) {
  const std::size_t end = text.find(u'\0');
  return end == std::u16string::npos ? text.size() : end;
}

// The line that begins at p: where it begins and ends, with p moved past its break.
std::pair<std::size_t, std::size_t> NextLine(const std::u16string& text, std::size_t end,
                                             std::size_t& p) {
  const std::size_t start = p;
  while (p < end && text[p] != u'\r' && text[p] != u'\n') ++p;
  const std::size_t stop = p;
  if (p < end && text[p] == u'\r') ++p;
  if (p < end && text[p] == u'\n') ++p;
  return {start, stop};
}

}  // namespace

std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  const std::size_t end = TextEnd(text);
  for (std::size_t p = 0; p < end;) {
    const auto line = NextLine(text, end, p);
    lines.emplace_back(text, line.first, line.second - line.first);
  }
  return lines;
}

std::u16string LineOf(const std::u16string& text, int lineNo) {
  // The lines of SplitLines walked up to the one asked for (or the last), the others not copied.
  const std::size_t end = TextEnd(text);
  if (lineNo < 1) lineNo = 1;
  std::pair<std::size_t, std::size_t> line{0, 0};
  std::size_t p = 0;
  for (int k = 0; k < lineNo && p < end; ++k) line = NextLine(text, end, p);
  return text.substr(line.first, line.second - line.first);
}

std::u16string LeftPart(const std::u16string& text, int count) {
  if (count <= 0) return std::u16string();
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), text.size());
  return text.substr(0, n);
}

std::u16string MidPart(const std::u16string& text, int start, int count) {
  const long long len = static_cast<long long>(text.size());
  const long long i = start;
  long long n = count;
  if (n > len - i) n = 0;
  if (n == 0) n = len - i + 1;
  if (i < 1 || i > len || n < 0) return std::u16string();
  return text.substr(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(n));
}

int Pos(const std::string& part, const std::string& text) {
  if (part.empty()) return 0;
  std::size_t at = text.find(part);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string LineOfA(const std::string& text, int lineNo) {
  return platform::FromWide(LineOf(platform::ToWide(text), lineNo));
}

std::string LeftPartA(const std::string& text, int count) {
  return platform::FromWide(LeftPart(platform::ToWide(text), count));
}

std::string MidPartA(const std::string& text, int start, int count) {
  return platform::FromWide(MidPart(platform::ToWide(text), start, count));
}

bool ReadFileStart(const std::string& path, std::size_t max, std::string& bytes, bool& whole) {
  platform::InputFile f;
  whole = false;
  if (!f.Open(path)) return false;
  const std::uint64_t size = f.Size();
  bytes.assign(static_cast<std::size_t>(std::min<std::uint64_t>(size, max)), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const long long n = f.ReadAt(got, &bytes[got], bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  whole = got == size;
  return true;
}

std::string Hex(std::uint32_t value, int digits) {
  std::string out;
  for (; value != 0 || digits > 0; value >>= 4, --digits)
    out.insert(out.begin(), "0123456789ABCDEF"[value & 15]);
  return out;
}

}  // namespace MyFunct
