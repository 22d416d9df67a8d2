#include "settings/Unread.h"

namespace settings {
namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Same(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return i == a.size() && !b[i];
}

struct Known {
  const char* section;
  std::vector<const char*> keys;
};

const std::vector<Known>& KnownKeys() {
  static const std::vector<Known> known = {
      {"Logs", {"Log"}},
      {"Kill1CProc", {"Kill7", "Kill8", "Hours"}},
      {"Check", {"Verify", "Timeout", "MinSize"}},
      {"Keep", {"Unloads", "Logs"}},
      {"Copy", {"To", "Keep", "Password"}},
      {"Upload",
       {"To", "Endpoint", "Region", "Style", "KeyId", "User", "Secret", "Keep", "PartMB",
        "Timeout", "ReadBack", "Password"}},
      {"Notify",
       {"Start", "Success", "Failure", "StartBody", "SuccessBody", "FailureBody", "EventLog"}},
  };
  return known;
}

}  // namespace

bool KnownKey(const std::string& section, const std::string& key) {
  for (const Known& k : KnownKeys()) {
    if (!Same(section, k.section)) continue;
    for (const char* name : k.keys)
      if (Same(key, name)) return true;
  }
  return false;
}

std::vector<std::string> WarnUnread(
    const Reader& reader,
    const std::function<void(const std::string& window, const std::string& log)>& report) {
  std::vector<std::string> texts;
  if (!reader.HasNewerSections()) return texts;
  for (const std::string& name : reader.NotAskedFor(KnownKey)) {
    const bool section = name.back() == ']';
    const std::string text =
        std::string("Dovrek.ini has a ") + (section ? "section" : "key") + " nobody reads: " + name;
    // " внимание: в Dovrek.ini есть раздел (ключ), который никто не читает: "
    report(" Warning: " + text,
           std::string(" \xe2\xed\xe8\xec\xe0\xed\xe8\xe5: \xe2 Dovrek.ini \xe5\xf1\xf2\xfc ") +
               (section ? "\xf0\xe0\xe7\xe4\xe5\xeb" : "\xea\xeb\xfe\xf7") +
               ", \xea\xee\xf2\xee\xf0\xfb\xe9 \xed\xe8\xea\xf2\xee \xed\xe5 "
               "\xf7\xe8\xf2\xe0\xe5\xf2: " + name);
    texts.push_back(text);
  }
  return texts;
}

}  // namespace settings
