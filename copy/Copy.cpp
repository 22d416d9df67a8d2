#include "copy/Copy.h"

#include <limits>

namespace copy {

const char kDiffers[] = "copy differs from the unload";
const char kUnreadable[] = "the unload could not be read";
const char kNotReadBack[] = "the copy could not be read back";
const char kNoHistory[] = "the history file could not be written";

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<unsigned> ParseKeep(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && Blank(text[b])) ++b;
  while (e > b && Blank(text[e - 1])) --e;
  if (b == e) return std::nullopt;
  unsigned long long n = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(text[i] - '0');
    if (n > std::numeric_limits<unsigned>::max()) return std::nullopt;
  }
  return static_cast<unsigned>(n);
}

std::string FolderOf(const std::string& to, char separator) {
  if (to.empty() || to.back() == '\\' || to.back() == '/') return to;
  return to + separator;
}

std::string NameOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

Names NamesOf(const std::string& folder, const std::string& unload, const std::string& prefix) {
  Names n;
  n.final = folder + NameOf(unload);
  n.part = n.final + ".part";
  // A prefix that ends in a separator has no name part: the copies are the folder's unloads.
  const bool bare = !prefix.empty() && (prefix.back() == '\\' || prefix.back() == '/');
  n.prefix = folder + (bare ? std::string() : NameOf(prefix));
  return n;
}

std::string SpaceProblem(std::uint64_t free, std::uint64_t needed) {
  if (free >= needed) return "";
  return "not enough space: " + std::to_string(free) + " bytes free, " + std::to_string(needed) +
         " needed";
}

std::string CannotReach(const std::string& folder) { return "cannot reach " + folder; }

std::string Exists(const std::string& path) { return "exists: " + path; }

std::string WriteFailed(const std::string& systemText) { return "write failed: " + systemText; }

}  // namespace copy
