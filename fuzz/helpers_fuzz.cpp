// The text helpers: results are always pieces of their input within the clamping rules, and
// the line splitting loses nothing but the breaks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "myfunct/MyFunct.h"

namespace {

int TakeInt(const uint8_t*& data, size_t& size) {
  int32_t v = 0;
  if (size >= 4) {
    std::memcpy(&v, data, 4);
    data += 4;
    size -= 4;
  }
  // Mostly small numbers near the text's length, sometimes extremes.
  if ((v & 0xF0000000) != 0x70000000) v = static_cast<int16_t>(v & 0xFFFF) % 64;
  return v;
}

bool IsPieceAt(const std::u16string& text, const std::u16string& piece, size_t at) {
  return at <= text.size() && text.compare(at, piece.size(), piece) == 0 &&
         at + piece.size() <= text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int a = TakeInt(data, size), b = TakeInt(data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string text = platform::ToWide(bytes);
  if (platform::FromWide(text) != bytes) std::abort();
  const long long len = static_cast<long long>(text.size());

  // LeftPart: the first min(count, length) characters, nothing for a count of 0 or below.
  std::u16string left = MyFunct::LeftPart(text, a);
  long long wantLeft = a <= 0 ? 0 : (a > len ? len : a);
  if (static_cast<long long>(left.size()) != wantLeft || !IsPieceAt(text, left, 0)) std::abort();

  // MidPart: from the start position on; a count of 0 or past the end means the rest.
  if (a >= 1) {
    std::u16string mid = MyFunct::MidPart(text, a, b);
    if (a > len || b < 0) {
      if (!mid.empty()) std::abort();
    } else {
      long long want = (b == 0 || b > len - a) ? len - a + 1 : b;
      if (static_cast<long long>(mid.size()) != want) std::abort();
      if (!IsPieceAt(text, mid, static_cast<size_t>(a - 1))) std::abort();
    }
  }

  // LineOf: a line of the text, holding no break; joining all lines back loses only breaks.
  std::u16string line = MyFunct::LineOf(text, a);
  if (line.find(u'\r') != std::u16string::npos || line.find(u'\n') != std::u16string::npos ||
      line.find(u'\0') != std::u16string::npos)
    std::abort();
  if (!line.empty() && text.find(line) == std::u16string::npos) std::abort();
  // It is the line of that number in the line list, the first below 1 and the last past the end.
  const std::vector<std::u16string> lines = MyFunct::SplitLines(text);
  const std::size_t k = a < 1 ? 1 : static_cast<std::size_t>(a);
  if (line != (lines.empty() ? std::u16string() : lines[std::min(k, lines.size()) - 1]))
    std::abort();
  std::u16string kept;
  for (const std::u16string& l : lines) kept += l;
  std::u16string visible;
  for (char16_t c : text) {
    if (c == u'\0') break;
    if (c != u'\r' && c != u'\n') visible += c;
  }
  if (kept != visible) std::abort();

  // ReplaceAll: with a part absent from the replacement, none is left behind, and putting the
  // part back where the replacement stands gives the text again.
  std::string replaced = MyFunct::ReplaceAll(bytes, ";", "\r\n");
  if (bytes.find("\r\n") == std::string::npos) {
    if (replaced.find(';') != std::string::npos) std::abort();
    if (MyFunct::ReplaceAll(replaced, "\r\n", ";") != bytes) std::abort();
  }
  return 0;
}
