#include "secret/Run.h"

#include "platform/platform.h"

namespace secret {

namespace {

Problem OpenHere(const std::string& value, std::string& plain) {
  return Open(value, platform::UnprotectData, platform::AnsiOfCharacter, plain);
}

}  // namespace

std::string WarnIfReadable(const std::string& iniPath, const ReportFn& report) {
  const platform::FileAccess access = platform::ReadAccess(iniPath);
  std::string who;
  for (const std::string& one : OpenTo(access)) {
    std::string name = access.windows ? platform::AccountName(one) : one;
    if (name.empty()) name = KnownName(one);
    who += (who.empty() ? "" : ", ") + name;
  }
  if (who.empty()) return "";
  report(WarningWindow(who), WarningLog(who));
  return WarningText(who);
}

bool Reveal(const std::string& value, std::string& plain, std::string& reason) {
  const Problem p = OpenHere(value, plain);
  reason = ReasonText(p);
  return p == Problem::None;
}

Problem CheckArguments(const std::string& arguments, const std::vector<Span>& spans) {
  std::string revealed;
  const Problem p = RevealSpans(arguments, spans, OpenHere, revealed);
  Wipe(revealed);
  return p;
}

bool RevealArguments(const std::string& arguments, const std::vector<Span>& spans,
                     std::string& revealed) {
  return RevealSpans(arguments, spans, OpenHere, revealed) == Problem::None;
}

}  // namespace secret
