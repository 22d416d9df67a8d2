#include "settings/Repeats.h"

#include <map>
#include <set>

namespace settings {
namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(const std::string& s) {
  std::string out;
  for (char c : s) out += Fold(c);
  return out;
}

std::string KeyOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// "раз" or "раза", as the count asks.
std::string Times(int n) {
  const bool few = n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14);
  return std::to_string(n) + (few ? " \xf0\xe0\xe7\xe0" : " \xf0\xe0\xe7");
}

}  // namespace

std::vector<std::string> RepeatedEntries(const std::vector<std::string>& keys,
                                         const std::vector<std::string>& entries, bool on) {
  std::vector<std::string> out(keys.size());
  if (!on) return out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].compare(0, 2, "//") == 0 || seen.insert(Folded(keys[i])).second) continue;
    // The key list and the lines agree unless the system read the file otherwise; then the
    // key alone is known.
    out[i] = entries.size() == keys.size() && Folded(KeyOf(entries[i])) == Folded(keys[i])
                 ? entries[i]
                 : keys[i] + "=";
  }
  return out;
}

std::string RepeatedKeyNote(const std::string& key) {
  return "the key " + key + " appears more than once; only its first line is read";
}

std::string RepeatedKeyLogNote(const std::string& key) {
  // "ключ <key> встречается не один раз; читается только его первая строка"
  return "\xea\xeb\xfe\xf7 " + key +
         " \xe2\xf1\xf2\xf0\xe5\xf7\xe0\xe5\xf2\xf1\xff \xed\xe5 \xee\xe4\xe8\xed \xf0\xe0\xe7; "
         "\xf7\xe8\xf2\xe0\xe5\xf2\xf1\xff \xf2\xee\xeb\xfc\xea\xee \xe5\xe3\xee "
         "\xef\xe5\xf0\xe2\xe0\xff \xf1\xf2\xf0\xee\xea\xe0";
}

namespace {

std::string RepeatedText(const std::string& section, int times) {
  return "[" + section + "] appears " + std::to_string(times) +
         " times in Dovrek.ini; only the first counts";
}

}  // namespace

std::string RepeatedCapability(const Reader& reader) {
  for (const auto& section : reader.RepeatedSections()) {
    const std::string name = Folded(section.first);
    if (name != "logs" && name != "kill1cproc" && name != "params")
      return RepeatedText(section.first, section.second);
  }
  return std::string();
}

std::vector<std::string> WarnRepeats(
    const Reader& reader, const std::vector<std::string>& repeats,
    const std::function<void(const std::string& window, const std::string& log)>& report) {
  std::vector<std::string> texts;
  if (reader.HasNewerSections()) {
    for (const auto& section : reader.RepeatedSections()) {
      const std::string text = RepeatedText(section.first, section.second);
      // " внимание: раздел [X] встречается в Dovrek.ini N раз(а); действует только первый"
      report(" Warning: " + text,
             " \xe2\xed\xe8\xec\xe0\xed\xe8\xe5: \xf0\xe0\xe7\xe4\xe5\xeb [" + section.first +
                 "] \xe2\xf1\xf2\xf0\xe5\xf7\xe0\xe5\xf2\xf1\xff \xe2 Dovrek.ini " +
                 Times(section.second) +
                 "; \xe4\xe5\xe9\xf1\xf2\xe2\xf3\xe5\xf2 \xf2\xee\xeb\xfc\xea\xee "
                 "\xef\xe5\xf0\xe2\xfb\xe9");
      texts.push_back(text);
    }
  }
  // Each repeated key once, under the name its first repeat is written with, and how often.
  std::map<std::string, int> times;
  for (const std::string& r : repeats)
    if (!r.empty()) ++times[Folded(KeyOf(r))];
  for (const std::string& r : repeats) {
    if (r.empty()) continue;
    const auto it = times.find(Folded(KeyOf(r)));
    if (it == times.end()) continue;
    const int n = it->second + 1;
    times.erase(it);
    const std::string key = KeyOf(r);
    const std::string text = "the key " + key + " of [Params] appears " + std::to_string(n) +
                             " times in Dovrek.ini; only its first line is read";
    // " внимание: ключ K раздела [Params] встречается в Dovrek.ini N раз(а); читается только
    // его первая строка"
    report(" Warning: " + text,
           " \xe2\xed\xe8\xec\xe0\xed\xe8\xe5: \xea\xeb\xfe\xf7 " + key +
               " \xf0\xe0\xe7\xe4\xe5\xeb\xe0 [Params] \xe2\xf1\xf2\xf0\xe5\xf7\xe0\xe5\xf2\xf1\xff "
               "\xe2 Dovrek.ini " +
               Times(n) +
               "; \xf7\xe8\xf2\xe0\xe5\xf2\xf1\xff \xf2\xee\xeb\xfc\xea\xee \xe5\xe3\xee "
               "\xef\xe5\xf0\xe2\xe0\xff \xf1\xf2\xf0\xee\xea\xe0");
    texts.push_back(text);
  }
  return texts;
}

}  // namespace settings
