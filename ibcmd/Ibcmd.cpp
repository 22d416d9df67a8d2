#include "ibcmd/Ibcmd.h"

namespace ibcmd {
namespace {

const std::size_t npos = std::string::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// An option is a word of its own: at the start of the text or behind a blank or a field's ";".
bool WordStart(const std::string& text, std::size_t at) {
  return at == 0 || IsBlank(text[at - 1]) || text[at - 1] == ';';
}

// `name` at `at` as a long option: followed by "=" (the value right behind it) or by blanks
// (the value the next word). Where the value begins, or npos.
std::size_t LongOptionValue(const std::string& text, std::size_t at, const std::string& name) {
  if (!WordStart(text, at) || text.compare(at, name.size(), name) != 0) return npos;
  std::size_t i = at + name.size();
  if (i == text.size()) return i;
  if (text[i] == '=') return i + 1;
  if (!IsBlank(text[i])) return npos;  // some other option that begins alike
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// A value runs to the next blank outside quotes, or to the end of its field.
std::size_t ValueEnd(const std::string& text, std::size_t from) {
  bool quoted = false;
  std::size_t end = from;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '"') quoted = !quoted;
    if (c == ';' || (IsBlank(c) && !quoted)) break;
  }
  return end;
}

std::string OptionValue(const std::string& arguments, const std::string& name) {
  for (std::size_t at = arguments.find(name); at != npos; at = arguments.find(name, at + 1)) {
    const std::size_t value = LongOptionValue(arguments, at, name);
    if (value == npos) continue;
    std::string out;
    for (std::size_t i = value, end = ValueEnd(arguments, value); i < end; ++i)
      if (arguments[i] != '"') out += arguments[i];
    return out;
  }
  return "";
}

}  // namespace

bool IsIbcmd(const std::string& program) {
  const std::size_t slash = program.find_last_of("\\/");
  const std::string name = slash == npos ? program : program.substr(slash + 1);
  return EqualIgnoreCase(name, "ibcmd") || EqualIgnoreCase(name, "ibcmd.exe");
}

std::string DumpArguments(const std::string& arguments, const std::string& file) {
  std::size_t end = arguments.size();
  while (end > 0 && static_cast<unsigned char>(arguments[end - 1]) <= ' ') --end;
  return end == 0 ? file : arguments.substr(0, end) + " " + file;
}

std::string Label(const std::string& arguments) {
  const std::string path = OptionValue(arguments, "--db-path");
  return path.empty() ? OptionValue(arguments, "--db-name") : path;
}

std::size_t PasswordValueAt(const std::string& text, std::size_t at) {
  for (const char* name : {"--password", "--db-pwd"}) {
    const std::size_t value = LongOptionValue(text, at, name);
    if (value != npos) return value;
  }
  // The short form takes its value right behind it or as the next word.
  if (!WordStart(text, at) || text.compare(at, 2, "-P") != 0) return npos;
  std::size_t i = at + 2;
  if (i < text.size() && text[i] == '=') return i + 1;
  if (i < text.size() && !IsBlank(text[i])) return i;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

}  // namespace ibcmd
