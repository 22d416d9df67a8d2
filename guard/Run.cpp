#include "guard/Run.h"

#include "platform/platform.h"
#include "secret/Secret.h"

namespace guard {
namespace {

// The names of those who may change the file ("" when nobody may).
std::string Who(const std::string& path) {
  const platform::FileAccess access = platform::ReadAccess(path);
  std::string who;
  for (const std::string& one : ChangeableBy(access)) {
    std::string name = access.windows ? platform::AccountName(one) : one;
    if (name.empty()) name = secret::KnownName(one);
    who += (who.empty() ? "" : ", ") + name;
  }
  return who;
}

bool Warn(Place place, const std::string& path, const ReportFn& report,
          std::vector<std::string>& texts) {
  const std::string who = Who(path);
  if (who.empty()) return false;
  report(ChangeableWindow(place, path, who), ChangeableLog(place, path, who));
  texts.push_back(ChangeableText(place, path, who));
  return true;
}

bool IsSeparator(char c) { return c == platform::PathSeparator() || c == '/'; }

// A folder as the system reads it: without its last separator, unless that is the root's.
std::string FolderPath(const std::string& folder) {
  std::string f = folder;
  if (f.size() > 1 && IsSeparator(f.back()) && f[f.size() - 2] != ':') f.pop_back();
  return f;
}

}  // namespace

std::vector<std::string> WarnIfChangeable(const std::string& iniPath,
                                          const std::string& programFolder,
                                          const std::string& programPath,
                                          const ReportFn& report) {
  std::vector<std::string> texts;
  Warn(Place::Settings, iniPath, report, texts);
  if (!programFolder.empty()) Warn(Place::ProgramFolder, FolderPath(programFolder), report, texts);
  if (!programPath.empty()) Warn(Place::Program, programPath, report, texts);
  return texts;
}

std::vector<std::string> WarnIfBackupChangeable(const std::vector<std::string>& paths,
                                                const ReportFn& report) {
  std::vector<std::string> texts, seen;
  for (const std::string& path : paths) {
    std::size_t cut = path.size();
    while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
    if (cut == 0) continue;
    const std::string folder = FolderPath(path.substr(0, cut));
    if (folder.size() > 1 && IsSeparator(folder[0]) && IsSeparator(folder[1])) continue;
    bool said = false;
    for (const std::string& s : seen) said = said || s == folder;
    if (said) continue;
    seen.push_back(folder);
    Warn(Place::BackupFolder, folder, report, texts);
  }
  return texts;
}

std::string CheckUnload(const std::string& file, bool anyOwner) {
  return UnloadProblem(platform::IdentifyFile(file), anyOwner);
}

}  // namespace guard
