#pragma once
// A second copy of each good unload: pure decisions over what the run found. Where the copy
// goes and under which names, whether it fits, and the reasons a copy was not made.

#include <cstdint>
#include <optional>
#include <string>

namespace copy {

// A [Copy] Keep count: digits only (blanks around them allowed); 0 keeps every copy.
std::optional<unsigned> ParseKeep(const std::string& text);

// The destination as a folder with its separator at the end ("" stays "").
std::string FolderOf(const std::string& to, char separator);

// The file name of a path (after its last separator of either kind).
std::string NameOf(const std::string& path);

// Where a job's copies go and how they are told apart from anything else there.
struct Names {
  std::string final;   // the copy: the folder and the unload's own name
  std::string part;    // written under this name until it is proven whole
  std::string prefix;  // the folder and the name part of the job's output prefix
};
// `suffix` follows the unload's name in the copy's (".zip" for an encrypted copy).
Names NamesOf(const std::string& folder, const std::string& unload, const std::string& prefix,
              const std::string& suffix = "");

// "" when `needed` bytes fit into `free`, else the reason.
std::string SpaceProblem(std::uint64_t free, std::uint64_t needed);

// The reasons of a copy not made, as the window, the log and the status give them.
std::string CannotReach(const std::string& folder, const std::string& why = std::string());
std::string Exists(const std::string& path);
std::string WriteFailed(const std::string& systemText);
std::string PathTooLong(std::size_t characters);
extern const char kDiffers[];
extern const char kUnreadable[];
extern const char kNotReadBack[];
extern const char kNoHistory[];
extern const char kNoRandom[];
extern const char kOwnDisk[];  // "the copy would be on the unload's own disk"

}  // namespace copy
