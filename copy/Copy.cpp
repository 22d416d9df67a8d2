#include "copy/Copy.h"

#include "keep/Keep.h"

#include <string>

namespace copy {

const char kDiffers[] = "copy differs from the unload";
const char kUnreadable[] = "the unload could not be read";
const char kNotReadBack[] = "the copy could not be read back";
const char kNoHistory[] = "the history file could not be written";
const char kNoRandom[] = "the system's random generator failed";
const char kOwnDisk[] = "the copy would be on the unload's own disk";

std::optional<unsigned> ParseKeep(const std::string& text) { return keep::ParseWhole(text); }

std::string FolderOf(const std::string& to, char separator) {
  if (to.empty() || to.back() == '\\' || to.back() == '/') return to;
  return to + separator;
}

std::string NameOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

Names NamesOf(const std::string& folder, const std::string& unload, const std::string& prefix,
              const std::string& suffix) {
  Names n;
  n.final = folder + NameOf(unload) + suffix;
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

std::string CannotReach(const std::string& folder, const std::string& why) {
  return "cannot reach " + folder + (why.empty() ? std::string() : " (" + why + ")");
}

std::string Exists(const std::string& path) { return "exists: " + path; }

std::string WriteFailed(const std::string& systemText) { return "write failed: " + systemText; }

std::string PathTooLong(std::size_t characters) {
  return "path too long: " + std::to_string(characters) + " characters";
}

}  // namespace copy
